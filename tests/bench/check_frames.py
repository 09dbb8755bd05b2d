#!/usr/bin/env python3
"""check_frames.py < FRAMES: the check of dulmex-crc --check, in Python with
crcmod's C extension, for comparison: prints ok or bad: expected XX XX."""
import sys

import crcmod.predefined

crc = crcmod.predefined.mkCrcFun("modbus")
out = sys.stdout.buffer
for line in sys.stdin.buffer:
    frame = bytes.fromhex(line.decode("ascii"))
    expected = crc(frame[:-2]).to_bytes(2, "little")
    if frame[-2:] == expected:
        out.write(b"ok\n")
    else:
        out.write(b"bad: expected " + expected.hex(" ").upper().encode() + b"\n")
