#!/usr/bin/env python3
"""Writes dulmex.ico: one 32 x 32 image in 16 colours (4 bits per pixel).

The picture is a serial line's square wave over a frame of bytes with a check
mark at its end: what the program is for. Run it again to remake the icon;
the output is the same byte for byte.
"""
import struct
import sys

# The 16-colour palette as blue, green, red, reserved.
PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0x80), (0x00, 0x80, 0x00), (0x00, 0x80, 0x80),
    (0x80, 0x00, 0x00), (0x80, 0x00, 0x80), (0x80, 0x80, 0x00), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0x00, 0x00, 0xFF), (0x00, 0xFF, 0x00), (0x00, 0xFF, 0xFF),
    (0xFF, 0x00, 0x00), (0xFF, 0x00, 0xFF), (0xFF, 0xFF, 0x00), (0xFF, 0xFF, 0xFF),
]
NAVY, GREY, WHITE, GREEN, YELLOW = 4, 8, 15, 10, 11  # indices (BGR order above)

SIZE = 32


def picture():
    px = [[None] * SIZE for _ in range(SIZE)]  # None: transparent
    for y in range(2, 30):
        for x in range(2, 30):
            edge = x in (2, 29) or y in (2, 29)
            px[y][x] = GREY if edge else NAVY
    # Square wave: high and low levels of a few bit cells.
    levels = [1, 0, 1, 1, 0, 0, 1, 0]
    high, low = 8, 15
    for cell, level in enumerate(levels):
        y = high if level else low
        for x in range(4 + cell * 3, 7 + cell * 3):
            px[y][x] = YELLOW
        if cell and levels[cell - 1] != level:
            for yy in range(high, low + 1):
                px[yy][4 + cell * 3] = YELLOW
    # Byte boxes along the bottom.
    for box in range(3):
        x0 = 5 + box * 7
        for x in range(x0, x0 + 6):
            px[20][x] = px[26][x] = WHITE
        for y in range(20, 27):
            px[y][x0] = px[y][x0 + 5] = WHITE
    # Check mark at the right.
    for x, y in [(22, 23), (23, 24), (24, 25), (25, 24), (26, 23), (27, 22), (27, 21)]:
        px[y][x] = GREEN
        px[y - 1][x] = GREEN
    return px


def ico(px):
    xor_rows, and_rows = [], []
    for y in reversed(range(SIZE)):  # bottom-up
        row = px[y]
        nibbles = [c if c is not None else 0 for c in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for x, c in enumerate(row):
            if c is None:
                mask |= 1 << (31 - x)
        and_rows.append(struct.pack(">I", mask))
    xor, andmask = b"".join(xor_rows), b"".join(and_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (b, g, r) in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(andmask), 0, 0, 16, 0)
    image = header + palette + xor + andmask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "dulmex.ico"
    with open(out, "wb") as f:
        f.write(ico(picture()))
