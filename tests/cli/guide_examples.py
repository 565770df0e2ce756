#!/usr/bin/env python3
"""Every example of docs/guide.md gives the output the guide shows.
A ```prompt block is a prompt session: the lines after ">> " and ".. " are
typed, everything else is what the prompt writes. A ```nuvik block is a
script (run as example.nuv) whose output, standard error included, is the
```output block after it; "[exit status N]" ends it when N is not 0."""
import os, re, subprocess, sys, tempfile
from clitest import Table

PROMPTS = ('>> ', '.. ')


def blocks(text):
    return re.findall(r'```(\w+)\n(.*?)```', text, re.S)


def run(exe, args, stdin, cwd):
    env = dict(os.environ, N2_SKIP_VIEW='1', HOME=cwd)
    p = subprocess.run([exe, '-q'] + args, input=stdin.encode('latin-1'), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60, cwd=cwd, env=env)
    return p.returncode, p.stdout.decode('latin-1')


def prompt_session(exe, body, cwd):
    """Types the session's lines and rebuilds the transcript from the output:
    each prompt the interpreter writes is followed by the line it read."""
    lines = [l for l in body.split('\n') if l.startswith(PROMPTS)]
    _, out = run(exe, [], ''.join(l[3:] + '\n' for l in lines), cwd)
    transcript, k, pos = '', 0, 0
    while True:
        m = re.compile(r'(>> |\.\. )').search(out, pos)
        if not m:
            transcript += out[pos:]
            break
        transcript += out[pos:m.end()]
        pos = m.end()
        if k < len(lines):
            transcript += lines[k][3:] + '\n'
            k += 1
    return transcript.rstrip() .removesuffix('>>').rstrip() + '\n'


def main():
    exe = os.path.abspath(sys.argv[1])
    guide = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs', 'guide.md')
    with open(guide) as f:
        found = blocks(f.read())
    t = Table()
    count = 0
    with tempfile.TemporaryDirectory() as d:
        for n, (kind, body) in enumerate(found):
            if kind == 'prompt':
                count += 1
                t.check(f'prompt example {n}', prompt_session(exe, body, d), body)
            elif kind == 'nuvik':
                count += 1
                expected = found[n + 1][1] if n + 1 < len(found) and found[n + 1][0] == 'output' else ''
                with open(os.path.join(d, 'example.nuv'), 'w') as f:
                    f.write(body)
                status, out = run(exe, ['example.nuv'], '', d)
                if status:
                    out += f'[exit status {status}]\n'
                t.check(f'script example {n}', out, expected)
    t.check('examples found', count >= 10, True)
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
