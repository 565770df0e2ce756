#!/usr/bin/env python3
"""read and load of an http URL whose status is 400 or above answer none
(the error page is not the content); N2_PORT_DEBUG prints the status. The
server is a small one of this test's own on 127.0.0.1."""
import http.server, os, sys, threading
from clitest import run, Table


class Handler(http.server.BaseHTTPRequestHandler):
    PAGES = {'/ok': (200, b'42'), '/missing': (404, b'<h1>Not Found</h1>'),
             '/broken': (500, b'oops'), '/teapot': (418, b'short and stout'),
             '/moved': (301, b'')}

    def do_GET(self):
        status, body = self.PAGES.get(self.path, (404, b'no page'))
        self.send_response(status)
        if status == 301:
            self.send_header('Location', '/ok')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


def main():
    exe = os.path.abspath(sys.argv[1])
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f'http://127.0.0.1:{server.server_address[1]}'
    t = Table()
    cases = [('/ok', '"42"', '42'), ('/moved', '"42"', '42'), ('/missing', 'none', 'none'),
             ('/broken', 'none', 'none'), ('/teapot', 'none', 'none')]
    for path, read_answer, load_answer in cases:
        code = f'probe read {base}{path} probe load {base}{path}'
        status, out, err = run(exe, ['-q', '--do', code])
        t.check(f'read/load {path}', (status, out), (0, [read_answer, load_answer]))
    status, out, err = run(exe, ['-q', '--do', f'probe read {base}/missing'], env={'N2_PORT_DEBUG': '1'})
    t.check('N2_PORT_DEBUG', (out, err), (['none'], [f'[http] status=404 {base}/missing']))
    server.shutdown()
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
