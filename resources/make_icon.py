#!/usr/bin/env python3
"""Draws the updater's icon, resources/vela.ico: a 32x32 and a 16x16 image of 16 colours each
(4 bits per pixel, the standard VGA palette), a blue disc with a white upward arrow. The icon is
committed; run this again only to change it: python3 resources/make_icon.py resources/vela.ico"""
import struct
import sys

# The 16 colours of the standard VGA palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT, DARK_BLUE, BLUE, WHITE = None, 4, 12, 15


def draw(size):
    """Rows top to bottom of palette indices, None where the icon is transparent."""
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d > r:
                row.append(TRANSPARENT)
            elif d > r - max(1, size // 16):
                row.append(DARK_BLUE)
            else:
                row.append(BLUE)
        rows.append(row)
    # The arrow: a triangular head in the upper half and a shaft below it.
    top = size * 3 // 16
    head_bottom = size // 2
    half_shaft = max(1, size // 10)
    for y in range(top, head_bottom + 1):
        half = (y - top) * (size * 5 // 16) // max(1, head_bottom - top)
        for x in range(int(c) - half, int(c + 1) + half + 1):
            rows[y][x] = WHITE
    for y in range(head_bottom, size - size * 3 // 16):
        for x in range(int(c) + 1 - half_shaft, int(c) + 1 + half_shaft):
            rows[y][x] = WHITE
    return rows


def image(size):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit colour bits and the 1-bit AND mask."""
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    colour_stride = (size * 4 + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray(colour_stride)
        bits = bytearray(mask_stride)
        for x, index in enumerate(row):
            if index is None:
                bits[x // 8] |= 0x80 >> (x % 8)
                index = 0
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        colour += line
        mask += bits
    return header + palette + bytes(colour) + bytes(mask)


def main(path):
    images = [(32, image(32)), (16, image(16))]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vela.ico")
