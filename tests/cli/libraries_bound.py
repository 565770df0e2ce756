#!/usr/bin/env python3
"""Which shared libraries a run binds (LD_DEBUG=libs): start-up binds only
the C runtime, and the libraries opened on first use (libffi for routines,
libz through a script's load/library, SDL2 for sound) arrive only when a
script asks."""
import os, re, sys
from clitest import run, Table

START_LIBS = {'ld-linux-x86-64.so.2', 'libc.so.6', 'libm.so.6'}
# the sanitizer build's runtimes
SANITIZER_LIBS = re.compile(r'lib(asan|ubsan|stdc\+\+|gcc_s)\.so')

CASES = [
    # (label, --do code, libraries that must be bound, libraries that must not)
    ('start-up', '', set(), {'libffi.so.8', 'libz.so.1', 'libSDL2-2.0.so.0'}),
    ('a struct needs no libffi', 's: make struct! [a [int]] none', set(), {'libffi.so.8'}),
    ('a library without routines', 'load/library "libz.so.1"', {'libz.so.1'}, {'libffi.so.8'}),
    ('the first routine', 'make routine! [return: [string]] load/library "libz.so.1" "zlibVersion"',
     {'libz.so.1', 'libffi.so.8'}, set()),
    ('a sound port that plays nothing', 'p: open sound:// insert p #{00} close p', set(), {'libSDL2-2.0.so.0'}),
    ('the first sound played', 'insert open sound:// make sound [rate: 8000 channels: 1 bits: 8 data: #{80}]',
     {'libSDL2-2.0.so.0'}, set()),
]


def bound(err_lines):
    libs = set()
    for line in err_lines:
        m = re.search(r'calling init: (\S+)', line)
        if m:
            libs.add(os.path.basename(m.group(1)))
    return libs


def main():
    exe = os.path.abspath(sys.argv[1])
    t = Table()
    _, _, err = run(exe, ['--do', ''], env={'LD_DEBUG': 'libs'})
    extra = {l for l in bound(err) - START_LIBS if not SANITIZER_LIBS.match(l)}
    t.check('start-up binds only the C runtime', extra, set())
    for label, code, present, absent in CASES:
        status, _, err = run(exe, ['--do', code], env={'LD_DEBUG': 'libs', 'SDL_AUDIODRIVER': 'dummy'})
        libs = bound(err)
        t.check(f'{label}: status', status, 0)
        t.check(f'{label}: bound', (present - libs, absent & libs), (set(), set()))
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
