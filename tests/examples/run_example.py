#!/usr/bin/env python3
"""Runs one program of examples/ and checks what it made.

  run_example.py NUVIK EXAMPLE [--expect FILE] [--png FILE WxH]
                 [--pixel X,Y,R,G,B ...] [--has R,G,B ...] [--replay FILE]

--expect   standard output (without the banner line) must equal FILE
--png      the program gets FILE as its argument; afterwards FILE must be a
           PNG of that size
--pixel    the PNG pixel at X,Y has that colour (opaque); NAME:X,Y,R,G,B
           checks the PNG NAME beside the --png file instead
--has      some opaque pixel of the PNG has that colour
--replay   the program runs with the headless window system replaying FILE,
           in which $PNG stands for the --png file (its window screenshot)
           and $DIR for the directory of that file (more screenshots)
Standard error must be empty and the exit status 0.
"""
import os, struct, subprocess, sys, tempfile, zlib


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f'{path}: not a PNG file')
    pos, idat = 8, b''
    w = h = 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if zlib.crc32(kind + body) != struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])[0]:
            raise SystemExit(f'{path}: bad CRC in {kind!r}')
        if kind == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
            if (depth, ctype) != (8, 6):
                raise SystemExit(f'{path}: expected 8-bit RGBA')
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows, stride, prev = [], w * 4, bytearray(w * 4)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows


def main():
    exe, example, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    expect, png, size, pixels, has, replay = None, None, None, [], [], None
    i = 0
    while i < len(args):
        a = args[i]
        if a == '--expect': expect = args[i + 1]; i += 2
        elif a == '--png': png, size = args[i + 1], args[i + 2]; i += 3
        elif a == '--pixel':
            name, _, spec = args[i + 1].rpartition(':')
            pixels.append([name] + [int(v) for v in spec.split(',')]); i += 2
        elif a == '--has': has.append(tuple(int(v) for v in args[i + 1].split(','))); i += 2
        elif a == '--replay': replay = args[i + 1]; i += 2
        else: raise SystemExit(f'unknown option {a}')
    argv = [exe, example]
    if png:
        if os.path.exists(png):
            os.remove(png)
        argv.append(png)
    env = dict(os.environ)
    # No real windows, whatever desktop runs the test.
    env.pop('DISPLAY', None)
    env.pop('WAYLAND_DISPLAY', None)
    if replay:
        shot = os.path.abspath(png or 'shot.png')
        events = open(replay, encoding='latin-1').read().replace('$PNG', shot)
        events = events.replace('$DIR', os.path.dirname(shot))
        f = tempfile.NamedTemporaryFile('w', suffix='.replay', delete=False, encoding='latin-1')
        f.write(events)
        f.close()
        env['N2_VIEW_BACKEND'] = 'headless'
        env['N2_VIEW_REPLAY'] = f.name
    try:
        p = subprocess.run(argv, capture_output=True, timeout=120, env=env)
    finally:
        if replay: os.remove(f.name)
    out = p.stdout.decode('latin-1').split('\n')[1:]   # the banner line goes
    errors = []
    if p.returncode != 0:
        errors.append(f'exit status {p.returncode}')
    if p.stderr:
        errors.append('standard error: ' + p.stderr.decode('latin-1'))
    if expect:
        want = open(expect, encoding='latin-1').read().rstrip('\n').split('\n')
        got = '\n'.join(out).rstrip('\n').split('\n')
        if [l.rstrip() for l in got] != [l.rstrip() for l in want]:
            errors.append('output differs:\n' + '\n'.join(got))
    if png:
        if not os.path.exists(png):
            errors.append(f'{png} was not written')
        else:
            w, h, rows = read_png(png)
            if f'{w}x{h}' != size:
                errors.append(f'PNG is {w}x{h}, expected {size}')
            for name, x, y, r, g, b in pixels:
                where = rows
                if name:
                    other = os.path.join(os.path.dirname(png), name)
                    if not os.path.exists(other):
                        errors.append(f'{other} was not written')
                        continue
                    where = read_png(other)[2]
                got = tuple(where[y][x * 4:x * 4 + 4])
                if got != (r, g, b, 255):
                    errors.append(f'pixel {x},{y} of {name or png} is {got}, expected {(r, g, b, 255)}')
            for c in has:
                if not any(tuple(row[k:k + 4]) == c + (255,) for row in rows for k in range(0, len(row), 4)):
                    errors.append(f'no pixel of colour {c}')
    if errors:
        print('\n'.join(errors))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
