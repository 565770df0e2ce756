#!/usr/bin/env python3
"""Starts and stops the real servers the network tests talk to, on 127.0.0.1.

  peer.py NAME start PORT DIR   starts NAME in the background, waits until it
                                accepts connections, prints its pid; the pid
                                goes to DIR/NAME.pid, its output to DIR/NAME.log
  peer.py NAME stop DIR         stops it (TERM, then KILL after 5 s)

NAME       server                              data in DIR
http       Python's http.server                www/ is served
https      http.server over TLS                www/ is served; cert.pem (made at
                                               the first start, for localhost and
                                               127.0.0.1) is the client's CA file
smtp       aiosmtpd, one file per message      maildir/new/
ftp        pyftpdlib, read and write           ftp/
pop3       dovecot                             maildir/ (INBOX; messages go in new/)
imap       dovecot                             maildir/ (INBOX)

ftp, pop3 and imap take the login PEER_USER / PEER_PASS (tester / secret when
unset). The Debian packages they need are installed by tools/setup.sh:
python3-aiosmtpd, python3-pyftpdlib, openssl, dovecot-core, dovecot-pop3d,
dovecot-imapd. Exit status 0 on success; otherwise the reason and the end of
the log go to standard error.
"""
import os, pwd, grp, signal, socket, stat, subprocess, sys, time

# The Debian python3-* modules live with the system's interpreter.
SYSTEM_PY = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable
USER = os.environ.get('PEER_USER', 'tester')
PASS = os.environ.get('PEER_PASS', 'secret')

HTTPS_SERVER = r'''
import functools, http.server, ssl, sys
port, d = int(sys.argv[1]), sys.argv[2]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(d + "/cert.pem", d + "/key.pem")
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=d + "/www")
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
'''


def fail(msg):
    sys.stderr.write(f'peer: {msg}\n')
    sys.exit(1)


def accepts(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=0.5):
            return True
    except OSError:
        return False


def alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except (OSError, IndexError):
        return False


def make_cert(d):
    if os.path.exists(f'{d}/cert.pem'):
        return
    r = subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '30',
                        '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
                        '-keyout', f'{d}/key.pem', '-out', f'{d}/cert.pem'], capture_output=True)
    if r.returncode != 0:
        fail('openssl could not make the certificate: ' + r.stderr.decode(errors='replace')[-300:])


def open_to_mail_user(d):
    """dovecot reads the maildir as nobody when run as root: DIR and the
    folders above it (inside the temporary directory) must let it through."""
    os.chmod(d, 0o755)
    uid, gid = pwd.getpwnam('nobody').pw_uid, grp.getgrnam('nogroup').gr_gid
    for root, dirs, files in os.walk(f'{d}/maildir'):
        os.chown(root, uid, gid)
        for f in files:
            os.chown(os.path.join(root, f), uid, gid)
    tmp = os.path.realpath(os.environ.get('TMPDIR', '/tmp'))
    up = os.path.dirname(os.path.realpath(d))
    while up != '/':
        mode = os.stat(up).st_mode
        if not mode & stat.S_IXOTH:
            if not (up + '/').startswith(tmp + '/') or up == tmp:
                fail(f'{up} cannot be searched by other users: dovecot cannot reach {d}')
            os.chmod(up, mode | stat.S_IXOTH)
        up = os.path.dirname(up)
    return 'nobody', 'nogroup'


def dovecot_command(proto, port, d):
    for sub in ('maildir/new', 'maildir/cur', 'maildir/tmp', f'{proto}-run', f'{proto}-state'):
        os.makedirs(f'{d}/{sub}', exist_ok=True)
    if os.geteuid() == 0:
        uid, gid = open_to_mail_user(d)
    else:
        uid, gid = str(os.getuid()), str(os.getgid())
    with open(f'{d}/users', 'w') as f:
        f.write(f'{USER}:{{PLAIN}}{PASS}\n')
    os.chmod(f'{d}/users', 0o644)
    conf = f'''protocols = {proto}
listen = 127.0.0.1
base_dir = {d}/{proto}-run
state_dir = {d}/{proto}-state
log_path = {d}/{proto}.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = 1
mail_location = maildir:{d}/maildir
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}
}}
service {proto}-login {{
  inet_listener {proto} {{
    port = {port}
  }}
  inet_listener {proto}s {{
    port = 0
  }}
}}
'''
    with open(f'{d}/{proto}.conf', 'w') as f:
        f.write(conf)
    return ['dovecot', '-F', '-c', f'{d}/{proto}.conf']


def command(name, port, d):
    if name == 'http':
        os.makedirs(f'{d}/www', exist_ok=True)
        return [SYSTEM_PY, '-m', 'http.server', str(port), '--bind', '127.0.0.1', '--directory', f'{d}/www']
    if name == 'https':
        os.makedirs(f'{d}/www', exist_ok=True)
        make_cert(d)
        return [SYSTEM_PY, '-c', HTTPS_SERVER, str(port), d]
    if name == 'smtp':
        for sub in ('new', 'cur', 'tmp'):
            os.makedirs(f'{d}/maildir/{sub}', exist_ok=True)
        return [SYSTEM_PY, '-m', 'aiosmtpd', '-n', '-l', f'127.0.0.1:{port}',
                '-c', 'aiosmtpd.handlers.Mailbox', f'{d}/maildir']
    if name == 'ftp':
        os.makedirs(f'{d}/ftp', exist_ok=True)
        return [SYSTEM_PY, '-m', 'pyftpdlib', '-i', '127.0.0.1', '-p', str(port), '-d', f'{d}/ftp', '-w',
                '-u', USER, '-P', PASS]
    if name in ('pop3', 'imap'):
        return dovecot_command(name, port, d)
    fail(f'no peer named {name}')


def start(name, port, d):
    os.makedirs(d, exist_ok=True)
    d = os.path.realpath(d)
    if accepts(port):
        fail(f'127.0.0.1:{port} is already in use')
    argv = command(name, port, d)
    log = open(f'{d}/{name}.log', 'ab')
    try:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    except OSError as e:
        fail(f'{argv[0]} cannot be run: {e}')
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        if accepts(port):
            with open(f'{d}/{name}.pid', 'w') as f:
                f.write(f'{proc.pid}\n')
            print(proc.pid)
            return
        time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
    log.close()
    with open(f'{d}/{name}.log', 'rb') as f:
        tail = f.read()[-1500:].decode(errors='replace')
    fail(f'{name} did not come up on 127.0.0.1:{port}; its log ends:\n{tail}')


def stop(name, d):
    pid_file = f'{d}/{name}.pid'
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        fail(f'no pid in {pid_file}')
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    for _ in range(100):
        if not alive(pid):
            break
        time.sleep(0.05)
    else:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os.remove(pid_file)


def main(argv):
    if len(argv) == 4 and argv[1] == 'start' and argv[2].isdigit():
        start(argv[0], int(argv[2]), argv[3])
    elif len(argv) == 3 and argv[1] == 'stop':
        stop(argv[0], argv[2])
    else:
        fail('usage: peer.py NAME start PORT DIR | peer.py NAME stop DIR')


if __name__ == '__main__':
    main(sys.argv[1:])
