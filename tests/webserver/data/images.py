#!/usr/bin/python3
"""Independent producer and decoder (Pillow) for the raster-image tests.

images.py make DIR                 writes the test images into DIR
images.py describe FILE X,Y ...    prints "FORMAT WIDTH HEIGHT MODE DPIX DPIY", then "R G B A" for each point
images.py compare FILE REFERENCE   prints the mean absolute difference per channel over all pixels (RGB)
"""
import sys

from PIL import Image

W, H = 64, 48


def alpha_image():
    # Left half opaque red, top right translucent blue, bottom right fully transparent with a green colour.
    im = Image.new('RGBA', (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            if x < W // 2:
                px[x, y] = (255, 0, 0, 255)
            elif y < H // 2:
                px[x, y] = (0, 0, 255, 128)
            else:
                px[x, y] = (0, 255, 0, 0)
    return im


def gradient():
    im = Image.new('RGB', (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 4) % 256, (y * 5) % 256, ((x + y) * 3) % 256)
    return im


def make(d):
    a, g = alpha_image(), gradient()
    a.save(f'{d}/alpha.png', dpi=(150, 150))
    g.save(f'{d}/rgb.png')
    g.save(f'{d}/rgb.bmp')
    g.save(f'{d}/rgb.jpg', quality=95, dpi=(72, 72))
    g.save(f'{d}/progressive.jpg', quality=95, progressive=True)
    g.save(f'{d}/rgb.tif', dpi=(300, 300))
    g.save(f'{d}/rgb_lzw.tif', compression='tiff_lzw')
    a.save(f'{d}/rgba.tif')
    a.save(f'{d}/rgba.bmp')
    g.convert('L').save(f'{d}/gray.jpg')
    g.convert('L').save(f'{d}/gray.png')
    Image.new('CMYK', (16, 16), (255, 0, 0, 0)).save(f'{d}/cmyk.jpg')
    Image.new('CMYK', (16, 16), (0, 255, 0, 0)).save(f'{d}/cmyk.tif')
    g.quantize(64).save(f'{d}/interlaced.gif', interlace=True)
    g.quantize(200).save(f'{d}/pal8.bmp')
    g.convert('1').save(f'{d}/mono.bmp')
    p = g.quantize(16)
    p.save(f'{d}/pal_trns.png', transparency=3)
    p.save(f'{d}/trns.gif', transparency=3)
    g16 = Image.new('I;16', (W, H))
    px = g16.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = x * 1000 + y * 10
    g16.save(f'{d}/gray16.png')


def describe(path, points):
    im = Image.open(path)
    im.load()
    dpi = im.info.get('dpi', (0, 0))
    print(im.format, im.size[0], im.size[1], im.mode, round(dpi[0]), round(dpi[1]))
    rgba = im.convert('RGBA')
    for p in points:
        x, y = map(int, p.split(','))
        print(*rgba.getpixel((x, y)))


def compare(path, reference):
    a = Image.open(path).convert('RGB')
    b = Image.open(reference).convert('RGB')
    assert a.size == b.size
    n = a.size[0] * a.size[1]
    sums = [0, 0, 0]
    for pa, pb in zip(a.getdata(), b.getdata()):
        for i in range(3):
            sums[i] += abs(pa[i] - pb[i])
    print(*[s / n for s in sums])


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    elif sys.argv[1] == 'describe':
        describe(sys.argv[2], sys.argv[3:])
    else:
        compare(sys.argv[2], sys.argv[3])
