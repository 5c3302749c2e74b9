#!/usr/bin/env python3
"""The shadow blur written out plainly, as a reference: box windows of radius r over rows, then columns, channel by
channel on premultiplied ARGB pixels, one pass for radius 1 and three otherwise.

    blur.py INPUT OUTPUT    INPUT: width, height, radius as three little-endian Int32, then the pixels (UInt32 LE)
"""
import math
import struct
import sys


def blur_line(line, r):
    n = len(line)
    out = []
    for x in range(n):
        lo, hi = max(0, x - r), min(n - 1, x + r)
        count = hi - lo + 1
        pixel = 0
        for c in range(4):
            total = sum((line[i] >> (8 * c)) & 0xFF for i in range(lo, hi + 1))
            pixel |= (total // count) << (8 * c)
        out.append(pixel)
    return out


def blur(pixels, width, height, radius):
    if radius < 1:
        return pixels
    radius = min(radius, 256)
    r = round(radius / math.sqrt(-2 * math.log(1 / 255)))  # round() takes halves to even
    passes = 3
    if radius == 1:
        passes, r = 1, 1
    for _ in range(passes):
        for y in range(height):
            pixels[y * width:(y + 1) * width] = blur_line(pixels[y * width:(y + 1) * width], r)
        for x in range(width):
            pixels[x::width] = blur_line(pixels[x::width], r)
    return pixels


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    width, height, radius = struct.unpack_from("<iii", data)
    pixels = list(struct.unpack_from("<%dI" % (width * height), data, 12))
    result = blur(pixels, width, height, radius)
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<%dI" % len(result), *result))


if __name__ == "__main__":
    main()
