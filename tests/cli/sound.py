#!/usr/bin/env python3
"""The sound port's traces and signals: a sound that cannot be played is
silent, with one "[sound]" line on standard error under N2_PORT_DEBUG and
none without; SDL2 (loaded by the first insert, see libraries_bound.py)
leaves Ctrl-C to the interpreter."""
import os, signal, subprocess, sys, time
from clitest import run, Table

PLAYABLE = 'make sound [rate: 8000 channels: 1 bits: 8 data: #{8080}]'
FLOAT_WAV = ('#{52494646240000005741564566' '6D74201000000003000100401F0000000000000400200064617461040000000000803F}')
CASES = [
    # (label, driver, debug, value inserted, expected [sound] lines)
    ('no such driver', 'nosuch', True, PLAYABLE, ['[sound] nothing played: audio init failed']),
    ('no such driver, quiet', 'nosuch', False, PLAYABLE, []),
    ('played', 'dummy', True, PLAYABLE, []),
    ('12-bit samples', 'dummy', True, PLAYABLE.replace('bits: 8', 'bits: 12'),
     ['[sound] nothing played: format not playable']),
    ('no whole frame', 'dummy', True, PLAYABLE.replace('bits: 8', 'bits: 16').replace('#{8080}', '#{80}'),
     ['[sound] nothing played: no whole frame']),
    ('samples in a string', 'dummy', True, PLAYABLE.replace('#{8080}', '"ab"'),
     ['[sound] nothing played: no sample bytes']),
    ('float WAV', 'dummy', True, FLOAT_WAV, ['[sound] nothing played: not a PCM WAV sound']),
    ('float WAV, quiet', 'dummy', False, FLOAT_WAV, []),
]


def main():
    exe = os.path.abspath(sys.argv[1])
    t = Table()
    for label, driver, debug, value, want in CASES:
        env = {'SDL_AUDIODRIVER': driver}
        if debug:
            env['N2_PORT_DEBUG'] = '1'
        code = f'p: open sound:// print same? p insert p {value} close p'
        status, out, err = run(exe, ['--do', code], env=env)
        # SDL's error text follows the first words of the trace.
        got = [l for l in err if l.startswith('[sound]')]
        got = [next((w for w in want if l.startswith(w)), l) for l in got]
        t.check(label, (status, out, got), (0, ['true'], want))
    # Ctrl-C ends a wait for a long sound (SDL installed no handler of its own).
    code = ('p: open sound:// insert p make sound [rate: 8000 channels: 1 bits: 8 data: '
            'head insert/dup copy #{} #{80} 800000] print p/state wait p print "after"')
    p = subprocess.Popen([exe, '--do', code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=dict(os.environ, N2_SKIP_VIEW='1', SDL_AUDIODRIVER='dummy'))
    time.sleep(1)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    t.check('Ctrl-C during wait', (p.returncode, out.decode().split('\n')[1:], err.decode().split('\n')),
            (130, ['100000', ''], ['** interrupted', '']))
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
