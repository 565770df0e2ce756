#!/usr/bin/env python3
"""Files keep their data and their owners' rules through write, save and file
ports, whatever goes wrong: hard links, read-only files, owners and modes,
links, pipes whose reader has gone, a file-size limit, a full disk, files too
large to hold and FIFOs.

Usage: file_safety.py NUVIK

Cases that depend on permissions run the interpreter as the unprivileged user
`nobody` when this runs as root (as the user itself otherwise). The full disk
is a small tmpfs mounted for the test when this runs as root; otherwise a
file-size limit stands in for it (the write fails part-way the same way).
A case that cannot be set up is skipped with a message, and fails under CI.
"""
import os, pwd, resource, shutil, signal, stat, subprocess, sys, tempfile, threading, time

NUVIK = os.path.abspath(sys.argv[1])
ROOT = os.geteuid() == 0
CI = bool(os.environ.get('CI'))
failures = []
skipped = []


def check(name, cond, detail=''):
    if not cond:
        failures.append(f'{name}: {detail}')
        print(f'FAIL {name}: {detail}')
    else:
        print(f'ok   {name}')


def skip(name, why):
    if CI:
        failures.append(f'{name}: cannot run under CI: {why}')
        print(f'FAIL {name}: cannot run under CI: {why}')
    else:
        skipped.append(name)
        print(f'SKIP {name}: {why}')


def nobody():
    try:
        pw = pwd.getpwnam('nobody')
        return pw.pw_uid, pw.pw_gid
    except KeyError:
        return None


def run(code, cwd, user=None, fsize=None, timeout=60):
    """Runs `code` with --do in cwd; answers (status, stdout, stderr)."""
    def pre():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if user is not None:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
    env = dict(os.environ, N2_SKIP_VIEW='1')
    p = subprocess.run([NUVIK, '--do', code], cwd=cwd, capture_output=True, timeout=timeout,
                       preexec_fn=pre, env=env)
    out = p.stdout.decode('latin-1').split('\n', 1)   # drop the banner
    return p.returncode, (out[1] if len(out) > 1 else ''), p.stderr.decode('latin-1')


def content(path):
    with open(path, 'rb') as f:
        return f.read()


def put(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def leftovers(d, keep):
    return sorted(n for n in os.listdir(d) if n not in keep)


def test_hard_link(d):
    put(f'{d}/h1', b'one')
    os.link(f'{d}/h1', f'{d}/h2')
    rc, out, err = run('print write %h1 "two" save %h2 "three" print read %h1', d)
    check('hard link: write and save keep both names on one file',
          content(f'{d}/h1') == b'three' and content(f'{d}/h2') == b'three' and
          os.stat(f'{d}/h1').st_ino == os.stat(f'{d}/h2').st_ino,
          f'h1={content(f"{d}/h1")!r} h2={content(f"{d}/h2")!r} {err}')


def test_symlink(d):
    os.mkdir(f'{d}/real')
    put(f'{d}/real/t.txt', b'old')
    os.symlink('real/t.txt', f'{d}/link.txt')
    rc, out, err = run('write %link.txt "new" save %link.txt "newer"', d)
    check('link: followed, the link stays a link',
          os.path.islink(f'{d}/link.txt') and content(f'{d}/real/t.txt') == b'newer' and
          leftovers(f'{d}/real', ['t.txt']) == [], f'{err}')


def test_read_only(d, user):
    """A read-only file in a directory the user may write is not replaced."""
    os.chmod(d, 0o777)
    put(f'{d}/ro.txt', b'keep')
    os.chmod(f'{d}/ro.txt', 0o444)
    if user:
        os.chown(f'{d}/ro.txt', *user)
    rc, out, err = run('print none? write %ro.txt "lost" print none? write/append %ro.txt "x" '
                       'print error? try [save %ro.txt "lost"]', d, user=user)
    check('read-only file: write, append and save fail, the file keeps its bytes and mode',
          out.split() == ['true', 'true', 'true'] and content(f'{d}/ro.txt') == b'keep' and
          stat.S_IMODE(os.stat(f'{d}/ro.txt').st_mode) == 0o444 and leftovers(d, ['ro.txt']) == [],
          f'out={out!r} content={content(f"{d}/ro.txt")!r} {err}')


def test_owner_kept(d, user):
    """A file of another owner that root replaces keeps owner, group and mode."""
    put(f'{d}/o.txt', b'old')
    os.chown(f'{d}/o.txt', *user)
    os.chmod(f'{d}/o.txt', 0o640)
    rc, out, err = run('write %o.txt "new" save %o.txt "newer"', d)
    st = os.stat(f'{d}/o.txt')
    check('owner, group and mode kept on replacement',
          content(f'{d}/o.txt') == b'newer' and (st.st_uid, st.st_gid) == user and
          stat.S_IMODE(st.st_mode) == 0o640, f'uid={st.st_uid} gid={st.st_gid} mode={oct(st.st_mode)} {err}')


def test_own_output(d):
    """A write to the file this process's output goes to keeps that file."""
    with open(f'{d}/out.txt', 'wb') as out:
        subprocess.run([NUVIK, '--do', 'write %/dev/stdout "abc" print "def"'], stdout=out,
                       stderr=subprocess.DEVNULL, env=dict(os.environ, N2_SKIP_VIEW='1'), timeout=60)
    got = content(f'{d}/out.txt')
    check('write to its own redirected output: later output still arrives', b'abc' in got and b'def' in got,
          repr(got))


def test_broken_pipe(d):
    """A write to a FIFO whose reader has gone answers none; the script goes on."""
    os.mkfifo(f'{d}/fifo')
    rfd = os.open(f'{d}/fifo', os.O_RDONLY | os.O_NONBLOCK)
    closer = threading.Timer(1.0, lambda: os.close(rfd))
    closer.start()
    # More than a pipe holds, so the write blocks until the reader goes.
    code = 's: copy "" loop 20000 [append s "0123456789"] print none? write %fifo s print "alive"'
    rc, out, err = run(code, d)
    closer.join()
    check('broken pipe: the write answers none and the process lives',
          rc == 0 and out.split() == ['true', 'alive'], f'status={rc} out={out!r} {err}')


def test_print_to_closed_pipe(d):
    """print into a pipeline whose reader has gone still ends the script."""
    p = subprocess.Popen([NUVIK, '--do', 'forever [print "x"]'], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=dict(os.environ, N2_SKIP_VIEW='1'))
    p.stdout.read(100)
    p.stdout.close()
    try:
        rc = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = 'still running'
    check('print to a closed pipe ends the process', rc == -signal.SIGPIPE, f'status={rc}')


BIG = 's: copy "" loop 2000 [append s "0123456789"] '   # 20,000 bytes


def faults_on_failed_writes(name, d, fsize=None):
    """Every failed write leaves no partial data and no temporary file."""
    put(f'{d}/log.txt', b'14 bytes here\n')
    put(f'{d}/old.txt', b'old content')
    put(f'{d}/port.txt', b'port content')
    code = (BIG +
            'print none? write/append %log.txt s '
            'print none? write %new.txt s '
            'print none? write %old.txt s '
            'print error? try [save %old.txt s] '
            'p: open/new %port.txt print none? insert p s close p '
            'q: open %log.txt print none? insert q s close q '
            'print "alive"')
    rc, out, err = run(code, d, fsize=fsize)
    check(f'{name}: every failed write answers none (save raises) and the process lives',
          rc == 0 and out.split() == ['true'] * 6 + ['alive'], f'status={rc} out={out!r} {err}')
    check(f'{name}: a failed append leaves the old length', content(f'{d}/log.txt') == b'14 bytes here\n',
          f'{len(content(f"{d}/log.txt"))} bytes')
    check(f'{name}: a failed new file is removed', not os.path.exists(f'{d}/new.txt'))
    check(f'{name}: a failed replacement keeps the old content', content(f'{d}/old.txt') == b'old content',
          repr(content(f'{d}/old.txt')[:40]))
    check(f'{name}: a failed port write over a file keeps the old content',
          content(f'{d}/port.txt') == b'port content', repr(content(f'{d}/port.txt')[:40]))
    check(f'{name}: no temporary file is left', leftovers(d, ['log.txt', 'old.txt', 'port.txt']) == [],
          str(leftovers(d, ['log.txt', 'old.txt', 'port.txt'])))


def test_size_limit(d):
    faults_on_failed_writes('file-size limit', d, fsize=4096)


def test_full_disk(d):
    if not ROOT:
        faults_on_failed_writes('full disk (size limit in its place)', d, fsize=8192)
        return
    mnt = f'{d}/mnt'
    os.mkdir(mnt)
    if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=16k', 'tmpfs', mnt],
                      capture_output=True).returncode != 0:
        faults_on_failed_writes('full disk (size limit in its place)', d, fsize=8192)
        return
    try:
        faults_on_failed_writes('full disk', mnt)
        # A port that succeeds replaces the file on close (given room).
        for n in ('log.txt', 'old.txt', 'port.txt'):
            os.remove(f'{mnt}/{n}')
        put(f'{mnt}/ok.txt', b'before')
        run('p: open/new %ok.txt insert p "af" insert p "ter" close p', mnt)
        check('full disk: a /new port that succeeds replaces the file', content(f'{mnt}/ok.txt') == b'after')
    finally:
        subprocess.run(['umount', mnt])


def test_new_port_unclosed(d):
    put(f'{d}/u.txt', b'before')
    run('p: open/new %u.txt insert p "after"', d)
    check('a /new port never closed still replaces the file at exit', content(f'{d}/u.txt') == b'after' and
          leftovers(d, ['u.txt']) == [], repr(content(f'{d}/u.txt')))


def test_huge_files(d):
    """Files over 2 GiB are refused before they are read (a sparse file)."""
    big = f'{d}/big.bin'
    with open(big, 'wb') as f:
        f.truncate(3 << 30)
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    code = ('foreach c [[load %big.bin] [open/seek %big.bin] [open/read %big.bin] [read %big.bin] '
            '[p: open/direct %big.bin copy p]] [e: disarm try c print e/id]')
    rc, out, err = run(code, d, timeout=120)
    peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    check('files over 2 GiB: load, open/seek, open/read, read and direct reads raise out-of-range',
          out.split() == ['out-of-range'] * 5, f'out={out!r} {err}')
    check('files over 2 GiB: nothing is read into memory', peak_kb < 400 * 1024 or peak_kb == before,
          f'peak {peak_kb} KB')


def test_fifo_read(d):
    os.mkfifo(f'{d}/in.fifo')

    def writer():
        try:
            with open(f'{d}/in.fifo', 'wb') as f:
                f.write(b'sent through the fifo')
        except BrokenPipeError:   # a reader that left early (the fault this case shows)
            pass
    t = threading.Thread(target=writer)
    t.start()
    rc, out, err = run('p: open/read %in.fifo print copy p close p', d)
    t.join()
    check('open/read of a FIFO reads what the writer sends', out.strip() == 'sent through the fifo',
          f'out={out!r} {err}')


def main():
    user = nobody() if ROOT else None
    cases = [
        ('hard link', test_hard_link, None),
        ('link', test_symlink, None),
        ('read-only', lambda d: test_read_only(d, user), None if (user or not ROOT) else 'no user nobody'),
        ('owner', lambda d: test_owner_kept(d, user), None if user else 'needs root and the user nobody'),
        ('own output', test_own_output, None),
        ('broken pipe', test_broken_pipe, None),
        ('print pipe', test_print_to_closed_pipe, None),
        ('size limit', test_size_limit, None),
        ('full disk', test_full_disk, None),
        ('unclosed port', test_new_port_unclosed, None),
        ('huge files', test_huge_files, None),
        ('fifo read', test_fifo_read, None),
    ]
    for name, fn, missing in cases:
        if missing:
            skip(name, missing)
            continue
        d = tempfile.mkdtemp(prefix='nuvik-safety-')
        try:
            fn(d)
        except Exception as e:   # a case that breaks is a failure, never a crash of the runner
            failures.append(f'{name}: {e!r}')
            print(f'FAIL {name}: {e!r}')
        finally:
            subprocess.run(['umount', f'{d}/mnt'], capture_output=True) if os.path.ismount(f'{d}/mnt') else None
            shutil.rmtree(d, ignore_errors=True)
    if skipped:
        print('skipped:', ', '.join(skipped))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
