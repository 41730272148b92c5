#!/usr/bin/env python3
"""Writes the application icon (.ico) from the 32 x 32 RGBA window icon.

Six images (16, 24, 32, 48, 64 and 256 pixels), each a 32-bit BMP entry,
scaled from the one source picture: box filter going down, nearest pixel
going up, so the picture stays the one the tray and the window show.

usage: make_icon.py <window-icon-32.rgba> <out.ico>
"""
import struct
import sys

SOURCE = 32
SIZES = (16, 24, 32, 48, 64, 256)


def scaled(rgba, size):
    out = bytearray()
    for y in range(size):
        for x in range(size):
            if size >= SOURCE:
                sx, sy = x * SOURCE // size, y * SOURCE // size
                i = (sy * SOURCE + sx) * 4
                out += rgba[i:i + 4]
                continue
            # Average the source pixels this one covers, weighted by alpha.
            x0, x1 = x * SOURCE // size, max(x * SOURCE // size + 1, (x + 1) * SOURCE // size)
            y0, y1 = y * SOURCE // size, max(y * SOURCE // size + 1, (y + 1) * SOURCE // size)
            total = [0, 0, 0, 0]
            count = 0
            for yy in range(y0, y1):
                for xx in range(x0, x1):
                    i = (yy * SOURCE + xx) * 4
                    a = rgba[i + 3]
                    for c in range(3):
                        total[c] += rgba[i + c] * a
                    total[3] += a
                    count += 1
            alpha = total[3]
            px = [(total[c] // alpha) if alpha else 0 for c in range(3)]
            out += bytes(px + [alpha // count])
    return bytes(out)


def bmp_entry(rgba, size):
    # BITMAPINFOHEADER with the height doubled (colour rows, then the mask).
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = bytes(((size + 31) // 32) * 4)  # alpha decides; the mask is all zero
    return header + b''.join(rows) + mask_row * size


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, 'rb') as f:
        rgba = f.read()
    if len(rgba) != SOURCE * SOURCE * 4:
        sys.exit(f'{src}: expected {SOURCE * SOURCE * 4} bytes, found {len(rgba)}')
    images = [bmp_entry(scaled(rgba, s), s) for s in SIZES]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    with open(dst + '.part', 'wb') as f:
        f.write(out)
    import os
    os.replace(dst + '.part', dst)


if __name__ == '__main__':
    main()
