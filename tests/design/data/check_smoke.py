#!/usr/bin/env python3
"""Checks the drawing smoke test's PNG with PIL: its size and the colours at sampled places. Prints one line per
failed check and exits 1 when any failed; prints OK otherwise.

    check_smoke.py FILE
"""
import sys

from PIL import Image


def main():
    image = Image.open(sys.argv[1])
    image.load()
    failures = []
    if image.size != (240, 140) or image.mode != "RGBA":
        failures.append("size or mode %r %r" % (image.size, image.mode))
    pixel = image.getpixel

    def check(name, ok, at):
        if not ok:
            failures.append("%s at %r: %r" % (name, at, pixel(at)))

    # The rounded box (10, 10, 140, 80, radii 16) with a gradient from red at the top left to blue at the bottom right.
    r, g, b, a = pixel((22, 22))
    check("red corner of the gradient", a == 255 and r > 180 and b < 90, (22, 22))
    r, g, b, a = pixel((138, 78))
    check("blue corner of the gradient", a == 255 and b > 180 and r < 90, (138, 78))
    r, g, b, a = pixel((80, 50))
    check("middle of the gradient", 70 < r < 190 and 70 < b < 190, (80, 50))
    # Outside the rounded corner: the white canvas.
    check("cut corner", pixel((11, 11)) == (255, 255, 255, 255), (11, 11))
    # The blurred shadow, offset by 8 to the bottom right: grey below the box, fading out.
    r, g, b, a = pixel((80, 93))
    check("shadow", 90 < r < 240 and r == g == b, (80, 93))
    r2 = pixel((80, 104))[0]
    check("shadow fades", r2 > r, (80, 104))
    check("beyond the shadow", pixel((80, 130)) == (255, 255, 255, 255), (80, 130))
    # The wrapped text in (160, 10, 70, 120): dark pixels on several lines, none beyond its width.
    rows = [y for y in range(10, 130) if any(pixel((x, y))[0] < 100 for x in range(160, 230))]
    check("text on several lines", rows and rows[-1] - rows[0] > 30, (160, 10))
    check("text stays in its column", not any(pixel((x, y))[0] < 250 for x in range(232, 240) for y in range(140)),
          (232, 0))
    for failure in failures:
        print(failure)
    print("OK" if not failures else "FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
