#!/usr/bin/env python3
"""make_frames.py COUNT OUT [short|long]: writes COUNT random Modbus frames,
one a line.

Each frame is a body and its CRC-16 low byte first, as a serial monitor
writes it (upper-case hex pairs with single spaces, CR LF line ends):
- long (the default): 4 to 256 bytes, evenly spread;
- short: what a bus carries, 4 to 64 bytes, most of them (six in ten) the
  8 bytes of a read or write request.
One frame in a hundred has a wrong CRC. The same arguments give the same file.
"""
import random
import sys

import crcmod.predefined

crc = crcmod.predefined.mkCrcFun("modbus")
count, out = int(sys.argv[1]), sys.argv[2]
profile = sys.argv[3] if len(sys.argv) > 3 else "long"
rng = random.Random(20261218)


def frame_length():
    if profile == "short":
        return 8 if rng.random() < 0.6 else rng.randint(4, 64)
    return rng.randint(4, 256)


with open(out, "wb") as f:
    lines = []
    for i in range(count):
        body = rng.randbytes(frame_length() - 2)
        value = crc(body)
        if i % 100 == 99:
            value ^= 1
        frame = body + value.to_bytes(2, "little")
        lines.append(frame.hex(" ").upper().encode() + b"\r\n")
        if len(lines) == 10000:
            f.write(b"".join(lines))
            lines.clear()
    f.write(b"".join(lines))
