#!/usr/bin/env python3
"""The prompt and Ctrl-C through a pseudo-terminal: continuation lines,
pasting a multi-line function, Ctrl-C dropping pending or typed lines and
stopping what runs (loops, wait, sort, parse), history kept across runs,
Tab completion of global words, the hint for exit, and a script stopped by
Ctrl-C ending with status 130."""
import os, pty, re, select, signal, sys, tempfile, time

EXE = None
HOME = None


class Session:
    def __init__(self, args=()):
        env = dict(os.environ, N2_SKIP_VIEW='1', HOME=HOME, TERM='xterm')
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(EXE, [EXE] + list(args), env)
        self.buf = b''

    def send(self, text):
        os.write(self.fd, text.encode() if isinstance(text, str) else text)

    def expect(self, pattern, timeout=30):
        """Reads until pattern (a regular expression) shows; answers the text
        up to its end and drops it from the buffer. None on timeout."""
        rx = re.compile(pattern.encode())
        end = time.time() + timeout
        while True:
            m = rx.search(self.buf)
            if m:
                got = self.buf[:m.end()]
                self.buf = self.buf[m.end():]
                return got.decode('latin-1')
            left = end - time.time()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b''
                if not data:
                    m = rx.search(self.buf)
                    return None if not m else self.buf[:m.end()].decode('latin-1')
                self.buf += data

    def finish(self, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            try:
                r, _, _ = select.select([self.fd], [], [], 0.1)
                if r:
                    os.read(self.fd, 4096)
            except OSError:
                time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


failures = 0


def check(label, ok, detail=''):
    global failures
    if not ok:
        failures += 1
        print(f'FAIL {label} {detail}')


def prompt_cases():
    s = Session()
    check('first prompt', s.expect(r'>> ') is not None)
    # A function pasted over several lines continues under ".. ".
    s.send('twice: func [x] [\r')
    check('continuation prompt', s.expect(r'\.\. ') is not None)
    s.send('    x * 2\r')
    s.expect(r'\.\. ')
    s.send(']\r')
    s.expect(r'>> ')
    s.send('twice 21\r')
    check('multi-line function', s.expect(r'== 42') is not None)
    s.expect(r'>> ')
    s.send('s: {one\r')
    s.expect(r'\.\. ')
    s.send('two}\r')
    s.expect(r'>> ')
    s.send('length? s\r')
    check('braced string across lines', s.expect(r'== 7') is not None)
    s.expect(r'>> ')
    # Ctrl-C drops the pending lines.
    s.send('dropped: [1\r')
    s.expect(r'\.\. ')
    time.sleep(0.5)   # the editor is reading
    s.send('2\x03')
    check('Ctrl-C at a continuation line', s.expect(r'>> ') is not None)
    s.send('value? \'dropped\r')
    check('pending lines dropped', s.expect(r'== false') is not None)
    s.expect(r'>> ')
    # Ctrl-C at the idle prompt clears the typed line, and is not kept.
    time.sleep(0.5)   # the editor is reading
    s.send('print 111\x03')
    s.expect(r'>> ')
    time.sleep(0.5)
    s.send('loop 3 [prin "x"] print "|"\r')
    out = s.expect(r'xxx\|')
    check('typed line cleared, Ctrl-C not kept', out is not None and '111' not in out, repr(out))
    s.expect(r'>> ')
    # Ctrl-C stops what runs.
    s.send('b: copy [] loop 1000000 [append b random 1000000] length? b\r')
    s.expect(r'== 1000000', timeout=120)
    s.expect(r'>> ')
    for label, code in [('empty loop', 'forever []'), ('while', 'while [true] []'),
                        ('wait on time', 'wait 60'), ('wait on a port', 'l: open tcp://:0 wait l close l'),
                        ('sort', 'loop 50 [sort b sort/reverse b]'),
                        ('parse', 't: head insert/dup copy "" "ab" 30000000 loop 100 [parse/all t [some ["a" | "b"]]]')]:
        s.send(code + '\r')
        time.sleep(1.0)
        s.send('\x03')
        got = s.expect(r'\*\* interrupted', timeout=60)
        check(f'Ctrl-C stops {label}', got is not None, repr(s.buf[-200:]))
        s.expect(r'>> ')
        s.send('print "alive"\r')
        check(f'prompt after {label}', s.expect(r'alive\r?\n') is not None)
        s.expect(r'>> ')
    # Tab completes words of the global context.
    s.send('my-long-word: 7\r')
    s.expect(r'>> ')
    s.send('my-long-w\t + 1\r')
    check('Tab completion', s.expect(r'== 8') is not None, repr(s.buf[-200:]))
    s.expect(r'>> ')
    s.send('exit\r')
    check('exit hint', s.expect(r'Type quit') is not None)
    s.expect(r'>> ')
    s.send('print 12345\r')
    s.expect(r'>> ')
    s.send('quit\r')
    check('quit', s.finish() == 0)
    # History from the last run: the up arrow brings its lines back.
    with open(os.path.join(HOME, '.nuvik_history'), 'rb') as f:
        check('history file', b'print 12345' in f.read().replace(b'\\040', b' '))
    s = Session()
    s.expect(r'>> ')
    s.send('\x1b[A\x1b[A\r')   # the line before quit
    check('history across runs', s.expect(r'\n12345\r?\n') is not None)
    s.expect(r'>> ')
    time.sleep(0.5)   # the editor is reading again
    s.send('\x04')
    check('Ctrl-D ends the prompt', s.finish(30) == 0)


def script_cases():
    path = os.path.join(HOME, 'spin.nuv')
    with open(path, 'w') as f:
        f.write('print "started"\nforever []\n')
    s = Session([path])
    s.expect(r'started')
    time.sleep(0.5)
    s.send('\x03')
    check('script stopped by Ctrl-C exits 130', s.finish() == 130)


def main():
    global EXE, HOME
    EXE = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        HOME = d
        prompt_cases()
        script_cases()
    print(f'{failures} case(s) failed' if failures else 'all cases passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
