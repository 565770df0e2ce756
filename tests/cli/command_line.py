#!/usr/bin/env python3
"""The command line: -q/--quiet, a script read from standard input ("-"),
a "#!" first line, an installed nuvik on the PATH running an executable
script, and the boot functions input and ask."""
import os, subprocess, sys, tempfile
from clitest import BANNER, Table


def run(exe, args, stdin=b'', cwd=None, env=None):
    e = dict(os.environ, N2_SKIP_VIEW='1')
    e.update(env or {})
    p = subprocess.run([exe] + args, input=stdin, capture_output=True, timeout=60, cwd=cwd, env=e)
    return p.returncode, p.stdout.decode('latin-1'), p.stderr.decode('latin-1')


def main():
    exe = os.path.abspath(sys.argv[1])
    build_dir = os.path.dirname(exe)
    t = Table()
    banner = f'{BANNER}2.7.8.3.1 (rivo23-2026-11-14)\n'
    # -q and --quiet leave out the banner, before a script, --do or -s.
    t.check('banner stays', run(exe, ['--do', 'print 1']), (0, banner + '1\n', ''))
    for args in (['-q', '--do', 'print 1'], ['--quiet', '--do', 'print 1'], ['-x', '-q', '--do', 'print 1']):
        t.check(f'quiet {args}', run(exe, args), (0, '1\n', ''))
    t.check('system/options/quiet', run(exe, ['-q', '--do', 'print system/options/quiet']), (0, 'true\n', ''))
    t.check('-q after the script is the script\'s', run(exe, ['--do', 'print system/options/quiet', '-q']),
            (0, banner + 'false\n', ''))
    # - reads the script from standard input, header, #! line and all.
    src = b'#!/usr/bin/env nuvik\nNUVIK [title: "piped"]\nprint system/script/title\nprint 1 / 0\n'
    status, out, err = run(exe, ['-q', '-'], stdin=src)
    t.check('script from stdin', (status, out, err.splitlines()[:1]),
            (1, 'piped\n', ['** Script error: divide-by-zero  ']))
    # The prompt is offered when the only options are -q/--quiet.
    t.check('quiet prompt', run(exe, ['-q'], stdin=b'1 + 2\n'), (0, '>> == 3\n>> ', ''))
    # input and ask
    status, out, _ = run(exe, ['-q', '--do', 'probe ask "Name? " probe input probe input probe input'],
                         stdin=b'Ann\r\nline two\n\n')
    t.check('input and ask', (status, out), (0, 'Name? "Ann"\n"line two"\n""\nnone\n'))
    status, out, _ = run(exe, ['-q', '--do', 'probe input'], stdin=b'no line break')
    t.check('input: last line without a break', out, '"no line break"\n')
    # An installed nuvik on the PATH runs an executable script with a #! line.
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run(['cmake', '--install', build_dir, '--prefix', d], capture_output=True, text=True)
        t.check('install', p.returncode, 0)
        script = os.path.join(d, 'hello')
        with open(script, 'w') as f:
            f.write('#!/usr/bin/env nuvik\nprint "hello from a script"\nquit/return 5\n')
        os.chmod(script, 0o755)
        env = dict(os.environ, PATH=os.path.join(d, 'bin') + os.pathsep + os.environ.get('PATH', ''),
                   N2_SKIP_VIEW='1')
        p = subprocess.run([script], capture_output=True, text=True, env=env, timeout=60)
        t.check('executable script', (p.returncode, p.stdout.splitlines()[-1:]), (5, ['hello from a script']))
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
