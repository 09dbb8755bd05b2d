#!/usr/bin/env python3
"""make_frames.py COUNT OUT: writes COUNT random Modbus frames, one a line.

Each frame is 4 to 256 bytes: a body and its CRC-16 low byte first, as a
serial monitor writes it (upper-case hex pairs with single spaces, CR LF line
ends). One frame in a hundred has a wrong CRC. The same COUNT gives the same
file.
"""
import random
import sys

import crcmod.predefined

crc = crcmod.predefined.mkCrcFun("modbus")
count, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20261218)
with open(out, "wb") as f:
    lines = []
    for i in range(count):
        body = rng.randbytes(rng.randint(2, 254))
        value = crc(body)
        if i % 100 == 99:
            value ^= 1
        frame = body + value.to_bytes(2, "little")
        lines.append(frame.hex(" ").upper().encode() + b"\r\n")
        if len(lines) == 10000:
            f.write(b"".join(lines))
            lines.clear()
    f.write(b"".join(lines))
