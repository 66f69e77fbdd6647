#!/usr/bin/env python3
"""Writes a 24-bit BMP (as window_watch takes the screen) as a PNG, and
prints how many of its pixels are lit (not near black).

    bmp_to_png.py IN.bmp OUT.png"""
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    if data[:2] != b"BM" or struct.unpack_from("<H", data, 28)[0] != 24:
        sys.exit("not a 24-bit BMP")
    stride = (width * 3 + 3) & ~3
    rows = abs(height)
    raw = bytearray()
    lit = 0
    for y in range(rows):
        # Bottom-up unless the height is negative.
        start = offset + ((rows - 1 - y) if height > 0 else y) * stride
        line = data[start:start + width * 3]
        raw.append(0)
        for x in range(0, width * 3, 3):
            b, g, r = line[x], line[x + 1], line[x + 2]
            raw += bytes((r, g, b))
            lit += r + g + b > 96
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, rows, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
    with open(sys.argv[2], "wb") as out:
        out.write(png)
    print(lit)


main()
