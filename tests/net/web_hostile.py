#!/usr/bin/env python3
"""The web client against hostile servers on 127.0.0.1, run by this test:
endless bodies (plain and chunked), bodies announced larger than the cap,
bodies cut short of their announced length, and a server trickling bytes.
Every failure answers none, quickly and in bounded memory, with the size cap
and the deadline turned down through N2_HTTP_MAX_SIZE / N2_HTTP_DEADLINE and
through system/schemes/http.

Usage: web_hostile.py NUVIK
"""
import os, resource, socket, subprocess, sys, threading, time

NUVIK = os.path.abspath(sys.argv[1])
failures = []


def head(extra=''):
    return ('HTTP/1.1 200 OK\r\n' + extra + '\r\n').encode()


def endless(conn):
    conn.sendall(head('Connection: close\r\n'))
    chunk = b'x' * 65536
    while True:
        conn.sendall(chunk)


def endless_chunked(conn):
    conn.sendall(head('Transfer-Encoding: chunked\r\n'))
    chunk = b'10000\r\n' + b'y' * 65536 + b'\r\n'
    while True:
        conn.sendall(chunk)


def announced_huge(conn):
    conn.sendall(head('Content-Length: 99999999999\r\n') + b'z' * 1000)
    time.sleep(5)


def short_close(conn):
    conn.sendall(head('Content-Length: 100\r\n') + b'only ten..')


def short_close_http10(conn):
    conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..')


def short_chunked(conn):
    conn.sendall(head('Transfer-Encoding: chunked\r\n') + b'64\r\nonly ten..')


def trickle(conn):
    conn.sendall(head('Content-Length: 1000\r\n'))
    for _ in range(1000):
        conn.sendall(b't')
        time.sleep(0.1)


def fine(conn):
    body = b'a fine body of 25 bytes.\n'
    conn.sendall(head('Content-Length: %d\r\n' % len(body)) + body)


def medium(conn):
    body = b'm' * 5000
    conn.sendall(head('Content-Length: %d\r\n' % len(body)) + body)


BEHAVIOURS = {
    'endless': endless, 'chunked': endless_chunked, 'huge': announced_huge, 'short': short_close,
    'short10': short_close_http10, 'shortchunk': short_chunked, 'trickle': trickle, 'fine': fine,
    'medium': medium,
}


def serve(listener):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def handle(conn):
    try:
        req = b''
        while b'\r\n\r\n' not in req:
            got = conn.recv(4096)
            if not got:
                return
            req += got
        path = req.split(b' ', 2)[1].decode().strip('/')
        BEHAVIOURS.get(path, fine)(conn)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def run(code, env_extra):
    env = dict(os.environ, N2_SKIP_VIEW='1', **env_extra)
    env.pop('NUVIK_HTTP_TIMEOUT_MS', None)
    start = time.monotonic()
    try:
        p = subprocess.run([NUVIK, '--do', code], capture_output=True, timeout=120, env=env)
    except subprocess.TimeoutExpired:
        return 'timeout', '', 'no answer within 120 s', time.monotonic() - start
    took = time.monotonic() - start
    out = p.stdout.decode('latin-1').split('\n', 1)
    return p.returncode, (out[1] if len(out) > 1 else ''), p.stderr.decode('latin-1'), took


def check(name, cond, detail=''):
    print(('ok   ' if cond else 'FAIL ') + name + ('' if cond else ': ' + detail))
    if not cond:
        failures.append(name)


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    url = f'http://127.0.0.1:{port}/'

    # Each hostile body answers none, through read and load alike; a fine body
    # still comes back whole. Cap 1 MB, deadline 3 s.
    names = ['endless', 'chunked', 'huge', 'short', 'short10', 'shortchunk', 'trickle']
    code = ''.join(f'print none? read {url}{n} print none? load {url}{n} ' for n in names)
    code += f'print read {url}fine'
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    rc, out, err, took = run(code, {'N2_HTTP_MAX_SIZE': '1000000', 'N2_HTTP_DEADLINE': '3'})
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    lines = out.split('\n')
    for k, n in enumerate(names):
        got = lines[2 * k:2 * k + 2]
        check(f'{n}: read and load answer none', got == ['true', 'true'], f'got {got} {err}')
    check('a fine body still comes back', lines[2 * len(names):2 * len(names) + 1] == ['a fine body of 25 bytes.'],
          repr(lines[2 * len(names):]))
    check('no error was raised', rc == 0 and 'Script error' not in err, err)
    # The trickle alone takes the deadline twice (read and load): 6 s; without
    # a deadline it would take 100 s each.
    check('the deadline ends the trickling server', took < 60, f'{took:.1f} s')
    check('memory stays bounded by the cap', peak < 300 * 1024 or peak == before, f'peak {peak} KB')

    # The same limits set from the script through system/schemes.
    code = (f'system/schemes/http/max-size: 4000 print none? read {url}medium '
            f'system/schemes/http/max-size: 6000 print length? read {url}medium '
            f'system/schemes/https/deadline: 0:0:1.5 print none? read {url}trickle')
    rc, out, err, took = run(code, {})
    check('system/schemes/http sets the cap and the deadline',
          out.split() == ['true', '5000', 'true'] and took < 60, f'out={out!r} {took:.1f} s {err}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
