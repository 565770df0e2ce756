"""Helpers of the command-line table tests: run the interpreter on scripts
written into a scratch directory and compare what comes back."""
import os, subprocess, sys, tempfile

BANNER = 'NUVIK 2 clone -- '


def run(exe, args, stdin=b'', files=None, env=None, timeout=60):
    """Runs exe with args in a fresh directory holding `files` (name -> text).
    Answers (status, stdout lines, stderr lines); the banner line is dropped."""
    with tempfile.TemporaryDirectory() as d:
        for name, text in (files or {}).items():
            path = os.path.join(d, name)
            with open(path, 'wb') as f:
                f.write(text.encode('latin-1') if isinstance(text, str) else text)
        e = dict(os.environ)
        e['N2_SKIP_VIEW'] = '1'
        e.update(env or {})
        p = subprocess.run([exe] + args, input=stdin, capture_output=True, timeout=timeout, cwd=d, env=e)
    out = p.stdout.decode('latin-1').split('\n')
    out = [l for l in out if not l.startswith(BANNER)]
    if out and out[-1] == '':
        out.pop()
    err = p.stderr.decode('latin-1').split('\n')
    if err and err[-1] == '':
        err.pop()
    return p.returncode, out, err


class Table:
    """Collects failures of a table of cases and reports them at the end."""

    def __init__(self):
        self.failures = 0

    def check(self, label, got, want):
        if got != want:
            self.failures += 1
            print(f'FAIL {label}\n  expected: {want!r}\n       got: {got!r}')

    def done(self):
        if self.failures:
            print(f'{self.failures} case(s) failed')
            return 1
        print('all cases passed')
        return 0
