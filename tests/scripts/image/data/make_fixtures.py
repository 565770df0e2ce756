#!/usr/bin/env python3
"""Makes the synthetic fixtures (sample.tga, sample.psd) with ImageMagick and
prints, for every fixture, its size and a few sample pixels as ImageMagick
decodes them (red, green, blue, alpha), for the table in codec_test.cpp.

The other fixtures are files shipped by Debian packages: icon16.png
(imagemagick-6-common), redhat.gif (libxslt1-dev), pilrcic.bmp (fp-compiler),
stripe.jpg (nodejs).
"""
import subprocess

W, H = 5, 4
def sample_rgba():
    out = bytearray()
    for y in range(H):
        for x in range(W):
            a = [255, 128, 0, 255, 64][x]
            out += bytes([x * 60, y * 80, 200 - x * 40, a])
    return bytes(out)

CONVERT = '/usr/bin/convert'
# TGA written here: uncompressed 32-bit, top-left origin (descriptor 28 hex),
# pixels stored blue, green, red, alpha.
rgba = sample_rgba()
with open('sample.tga', 'wb') as f:
    f.write(bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, W, 0, H, 0, 32, 0x28]))
    for k in range(0, len(rgba), 4):
        f.write(bytes([rgba[k + 2], rgba[k + 1], rgba[k], rgba[k + 3]]))
# PSD from ImageMagick, opaque: PSD keeps colours matted against white where
# alpha is partial, which decoders undo differently.
opaque = bytes(b if k % 4 != 3 else 255 for k, b in enumerate(rgba))
subprocess.run([CONVERT, '-size', f'{W}x{H}', '-depth', '8', 'rgba:-', 'sample.psd'],
               input=opaque, check=True)

def pixels(path):
    txt = subprocess.run([CONVERT, path + '[0]', '-depth', '8', 'txt:-'],
                         capture_output=True).stdout.decode().splitlines()
    w, h = map(int, txt[0].split(':')[1].split(',')[:2])
    px = {}
    for line in txt[1:]:
        pos, rest = line.split(':', 1)
        x, y = map(int, pos.split(','))
        hexcol = rest.split('#')[1].split()[0]
        vals = [int(hexcol[i:i + 2], 16) for i in range(0, len(hexcol), 2)]
        if len(vals) == 3:
            vals.append(255)
        px[y * w + x] = vals
    return w, h, px

for name in ('icon16.png', 'redhat.gif', 'pilrcic.bmp', 'stripe.jpg', 'sample.tga', 'sample.psd'):
    w, h, px = pixels(name)
    # A spread of distinct colours (the first pixel, then each new colour met),
    # two partly transparent pixels when there are any, and the last pixel.
    seen, picks = set(), []
    for i in range(w * h):
        key = tuple(px[i])
        if key not in seen:
            seen.add(key)
            picks.append(i)
    partial = [i for i in range(w * h) if 0 < px[i][3] < 255][:2]
    picks = sorted(set(picks[:8] + partial + [w * h - 1]))
    cells = ', '.join('{%d, %d, %d, %d, %d}' % (i, *px[i]) for i in picks)
    print(f'{{"{name}", {w}, {h}, {{{cells}}}}},')
