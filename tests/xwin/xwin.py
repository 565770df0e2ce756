#!/usr/bin/env python3
"""Tests in real windows: each case starts its own Xvfb on a free display
number, runs a NUVIK program with the SDL window system, finds its window by
title, drives it with xdotool (clicks, keys, typing, resizing), takes
screenshots (xwd, read here) and asks windows to close as a window manager
would (wm_close.py).

  xwin.py NUVIK CASE        CASE: a row of EXAMPLES or of SPECIAL below

With XWIN_SHOTS=DIR set, an example row also saves what the real window
showed at each of its shots as DIR/ROW.png (DIR/ROW-2.png and on for later
shots) and, at an alert step, the screen around the window and its message
box as DIR/ROW-box.png: the pictures in docs/images are taken this way.

Waits poll with generous limits (the machine may be loaded); nothing sleeps
for a fixed time to wait for readiness. When Xvfb or xdotool is missing the
case is skipped (exit 77), except with CI set, where it fails.
"""
import os, re, select, shutil, signal, struct, subprocess, sys, tempfile, time, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(ROOT, 'examples')
sys.path.insert(0, os.path.join(ROOT, 'tests', 'examples'))
from run_example import read_png  # noqa: E402

FAKE_CHOOSER = os.path.join(ROOT, 'tests', 'scripts', 'view', 'fake-chooser.py')
LIMIT = 30.0          # seconds any one wait may take before the case fails


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def wait_until(what, pred, limit=LIMIT, step=0.05):
    end = time.monotonic() + limit
    while True:
        got = pred()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure(f'timed out waiting for {what}')
        time.sleep(step)


def suppress_library_leaks(env):
    """Sanitizer builds: what the desktop libraries keep until exit is no
    leak of ours."""
    supp = 'suppressions=' + os.path.join(HERE, 'lsan.supp') + ':print_suppressions=0'
    env['LSAN_OPTIONS'] = (env['LSAN_OPTIONS'] + ':' if env.get('LSAN_OPTIONS') else '') + supp


# ---- the X server -----------------------------------------------------------

class XServer:
    """An Xvfb of its own; Xvfb picks a free display number (-displayfd)."""

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ['Xvfb', '-displayfd', str(w), '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b''
        end = time.monotonic() + LIMIT
        while not number.endswith(b'\n'):
            left = end - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                self.__exit__()
                raise Failure('Xvfb did not start')
            chunk = os.read(r, 16)
            if not chunk:
                self.__exit__()
                raise Failure('Xvfb ended at start')
            number += chunk
        os.close(r)
        self.display = ':' + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def env(self, extra=None):
        env = dict(os.environ)
        for k in ('WAYLAND_DISPLAY', 'N2_VIEW_BACKEND', 'N2_VIEW_REPLAY', 'N2_VIEW_CHOOSER'):
            env.pop(k, None)
        env['DISPLAY'] = self.display
        # The desktop module runs, as for a user (layouts need it).
        env.pop('N2_SKIP_VIEW', None)
        suppress_library_leaks(env)
        # GTK keeps its settings in memory (no session bus here).
        env['GSETTINGS_BACKEND'] = 'memory'
        env.update(extra or {})
        return env

    def tool(self, *argv, check=True):
        p = subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=LIMIT)
        if check and p.returncode != 0:
            raise Failure(f'{argv[0]} failed: {p.stderr.strip()}')
        return p.stdout

    def windows(self, title_regex):
        """Mapped windows whose title matches: xdotool's search, and the
        window tree for titles xdotool cannot read (SDL's message box sets
        its WM_NAME as UTF8_STRING)."""
        p = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title_regex], env=self.env(),
                           capture_output=True, text=True, timeout=LIMIT)
        found = [int(w) for w in p.stdout.split()]
        if not found:
            tree = subprocess.run(['xwininfo', '-root', '-tree'], env=self.env(), capture_output=True,
                                  text=True, timeout=LIMIT).stdout
            for m in re.finditer(r'^\s*(0x[0-9a-f]+) "(.*)": \(', tree, re.M):
                if re.search(title_regex, m.group(2)) and 'IsViewable' in subprocess.run(
                        ['xwininfo', '-id', m.group(1)], env=self.env(), capture_output=True, text=True,
                        timeout=LIMIT).stdout:
                    found.append(int(m.group(1), 16))
        return found

    def find_window(self, title_regex, proc=None):
        def found():
            if proc is not None and proc.poll() is not None:
                raise Failure(f'the program ended before a window titled {title_regex} showed')
            w = self.windows(title_regex)
            return w[0] if w else None
        return wait_until(f'a window titled {title_regex}', found)

    def click(self, wid, x, y):
        self.tool('xdotool', 'mousemove', '--window', str(wid), str(x), str(y), 'click', '1')

    def dclick(self, wid, x, y):
        # Both presses well inside the double-click time.
        self.tool('xdotool', 'mousemove', '--window', str(wid), str(x), str(y),
                  'click', '--repeat', '2', '--delay', '60', '1')

    def wheel(self, wid, x, y, notches):
        # Button 4 turns the wheel up, button 5 down.
        self.tool('xdotool', 'mousemove', '--window', str(wid), str(x), str(y),
                  'click', '--repeat', str(abs(notches)), '--delay', '30', '5' if notches > 0 else '4')

    def key(self, wid, *keys):
        self.tool('xdotool', 'windowfocus', '--sync', str(wid))
        self.tool('xdotool', 'key', '--clearmodifiers', *keys)

    def type(self, wid, text):
        self.tool('xdotool', 'windowfocus', '--sync', str(wid))
        self.tool('xdotool', 'type', '--delay', '20', text)

    def resize(self, wid, w, h):
        self.tool('xdotool', 'windowsize', str(wid), str(w), str(h))

    def close(self, wid):
        self.tool(sys.executable, os.path.join(HERE, 'wm_close.py'), str(wid))

    def shot(self, wid):
        """The window's pixels (the screen's for 'root') as (width, height,
        rows of RGB bytes)."""
        which = ['-root'] if wid == 'root' else ['-id', str(wid)]
        data = subprocess.run(['xwd', '-silent'] + which, env=self.env(), capture_output=True,
                              timeout=LIMIT).stdout
        return read_xwd(data)

    def geometry(self, wid):
        """The window's rectangle on the screen: (x0, y0, x1, y1)."""
        g = dict(line.split('=', 1) for line in
                 self.tool('xdotool', 'getwindowgeometry', '--shell', str(wid)).split())
        x, y = int(g['X']), int(g['Y'])
        return x, y, x + int(g['WIDTH']), y + int(g['HEIGHT'])

    def screen_around(self, wids, margin=20):
        """The screen's pixels around some windows, as shot() gives them."""
        w, h, rows = self.shot('root')
        boxes = [self.geometry(wid) for wid in wids]
        x0 = max(0, min(b[0] for b in boxes) - margin)
        y0 = max(0, min(b[1] for b in boxes) - margin)
        x1 = min(w, max(b[2] for b in boxes) + margin)
        y1 = min(h, max(b[3] for b in boxes) + margin)
        return x1 - x0, y1 - y0, [r[x0 * 3:x1 * 3] for r in rows[y0:y1]]


def read_xwd(data):
    if len(data) < 100:
        raise Failure('xwd gave no picture')
    for order in ('>', '<'):
        head = struct.unpack(order + '25I', data[:100])
        if head[1] == 7:
            break
    else:
        raise Failure('not an XWD picture')
    (header_size, _, fmt, _, width, height, _, byte_order, _, _, _, bpp, line, _,
     rmask, gmask, bmask, _, _, ncolors) = head[:20]
    if fmt != 2 or bpp not in (24, 32):
        raise Failure(f'XWD format {fmt} at {bpp} bits is not read here')
    pos = header_size + ncolors * 12
    pix = '<' if byte_order == 0 else '>'

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s
    rs, gs, bs = shift(rmask), shift(gmask), shift(bmask)
    rows = []
    for y in range(height):
        if bpp == 32:
            words = struct.unpack_from(f'{pix}{width}I', data, pos + y * line)
        else:
            start = pos + y * line
            words = [int.from_bytes(data[start + 3 * k:start + 3 * k + 3], 'little' if byte_order == 0 else 'big')
                     for k in range(width)]
        rows.append(bytes(b for v in words for b in ((v & rmask) >> rs, (v & gmask) >> gs, (v & bmask) >> bs)))
    return width, height, rows


def rgb_rows(png):
    """RGB rows of a PNG read by read_png (which gives RGBA)."""
    w, h, rows = png
    return w, h, [bytes(b for i, b in enumerate(r) if i % 4 != 3) for r in rows]


def differences(a, b, masks):
    """Pixels that differ between two RGB pictures outside the mask rectangles."""
    (aw, ah, ar), (bw, bh, br) = a, b
    if (aw, ah) != (bw, bh):
        return aw * ah + bw * bh
    n = 0
    for y in range(ah):
        if ar[y] == br[y]:
            continue
        for x in range(aw):
            if ar[y][x * 3:x * 3 + 3] != br[y][x * 3:x * 3 + 3] and \
                    not any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in masks):
                n += 1
    return n


# ---- the program under test ---------------------------------------------------

class Program:
    def __init__(self, exe, argv, env, cwd):
        self.proc = subprocess.Popen([exe, '-q'] + argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.out = b''
        self.err = b''

    def _read(self, limit):
        fds = [f for f in (self.proc.stdout, self.proc.stderr) if not f.closed]
        ready = select.select(fds, [], [], limit)[0] if fds else []
        for f in ready:
            chunk = os.read(f.fileno(), 65536)
            if not chunk:
                f.close()
            elif f is self.proc.stdout:
                self.out += chunk
            else:
                self.err += chunk

    def wait_output(self, regex, limit=LIMIT):
        """Waits for a line of standard output matching regex; its match."""
        end = time.monotonic() + limit
        while True:
            m = re.search(regex, self.out.decode('latin-1'), re.M)
            if m:
                return m
            if time.monotonic() > end or (self.proc.poll() is not None and self.proc.stdout.closed):
                raise Failure(f'no output line matching {regex!r}; output: {self.out!r} errors: {self.err!r}')
            self._read(0.1)

    def finish(self, limit=LIMIT):
        end = time.monotonic() + limit
        while not (self.proc.stdout.closed and self.proc.stderr.closed):
            if time.monotonic() > end:
                self.kill()
                raise Failure(f'the program did not end; output: {self.out!r}')
            self._read(0.1)
        self.proc.wait(max(0.1, end - time.monotonic()))
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def headless_run(exe, argv, replay_lines, env, cwd):
    """The same program on the headless window system with a replay."""
    fd, path = tempfile.mkstemp(suffix='.replay')
    with os.fdopen(fd, 'w', encoding='latin-1') as f:
        f.write('\n'.join(replay_lines) + '\n')
    env = dict(env)
    env.pop('DISPLAY', None)
    env.update({'N2_VIEW_BACKEND': 'headless', 'N2_VIEW_REPLAY': path})
    try:
        p = subprocess.run([exe, '-q'] + argv, env=env, cwd=cwd, capture_output=True, timeout=120)
    finally:
        os.unlink(path)
    return p


def save_rgb(path, picture):
    w, h, rows = picture
    write_png(path, w, h, lambda x, y: rows[y][x * 3:x * 3 + 3])


def write_png(path, w, h, pixel):
    raw = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    chunk = lambda kind, body: struct.pack('>I', len(body)) + kind + body + \
        struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


# ---- example rows ---------------------------------------------------------------
#
# A row runs an example (or a program of tests/xwin) in a real window and
# the same steps on the headless window system. Steps: ('move', x, y),
# ('click', x, y), ('dclick', x, y) a double click, ('wheel', x, y, N) N
# notches of the wheel (positive: down), ('key', XDOTOOL-NAME, REPLAY-NAME), ('type', TEXT),
# ('shot',) the window must come to equal the headless screenshot taken at
# that point outside the row's `mask` rectangles (text: fonts may differ),
# ('alert',) a message box must open and close with Return, ('close',) the
# window is asked to close, ('window', TITLE) later steps go to the window
# with that title (headless: the newest visible window), ('tick',) the
# headless run moves its clock (nothing in real windows). `expect`:
# 'headless' (the same standard output as the headless run) or a list of
# regular expressions, one per output line.

PICK_W, PICK_H = 120, 75


def pick_pixel(x, y):
    # Colour gradients across and down, a white disc in the middle.
    if (x - 60) ** 2 + (y - 37) ** 2 <= 22 ** 2:
        return 250, 250, 250
    return x * 255 // (PICK_W - 1), 40 + y * 200 // (PICK_H - 1), 160 - x * 60 // (PICK_W - 1)


def png_fixture(tmp):
    write_png(os.path.join(tmp, 'pick.png'), PICK_W, PICK_H, pick_pixel)
    return {'N2_VIEW_CHOOSER': FAKE_CHOOSER, 'FAKE_CHOOSER_ANSWER': os.path.join(tmp, 'pick.png')}


def grey_copy_check(tmp):
    w, h, rows = read_png(os.path.join(tmp, 'pick-grey.png'))
    for x, y in ((0, 0), (PICK_W - 1, PICK_H - 1), (60, 37)):
        r, g, b = pick_pixel(x, y)
        px = rows[y][x * 4:x * 4 + 4]
        if (w, h) != (PICK_W, PICK_H) or not (px[0] == px[1] == px[2]) or px[0] != (30 * r + 59 * g + 11 * b) // 100:
            raise Failure(f'the grey copy is {w}x{h} with {tuple(px)} at {x},{y}')


EXAMPLE_ROWS = {
    'clicker': dict(script='clicker.nuv', title='^NUVIK - Clicker$',
                    steps=[('click', 30, 60), ('click', 190, 170), ('click', 80, 60), ('click', 80, 60),
                           ('shot',), ('close',)],
                    mask=[(10, 10, 230, 34)], expect='headless'),
    'alert': dict(script='alert.nuv', title='^NUVIK - Alert$',
                  steps=[('shot',), ('click', 40, 20), ('alert',), ('close',)],
                  mask=[(10, 10, 130, 44), (10, 60, 250, 90)],
                  expect=[r'^timer events while the box was open: 0$', r'^timer events: some$']),
    'input': dict(script='../tests/xwin/input.nuv', title='^NUVIK - Input$',
                  steps=[('move', 20, 20), ('move', 50, 60), ('move', 120, 20), ('click', 130, 30),
                         ('key', 'ctrl+c', 'c ctrl'), ('key', 'F5', 'f5'), ('key', 'ctrl+F5', 'f5 ctrl'),
                         ('key', 'Return', 'enter'), ('key', 'Escape', 'escape'), ('key', 'BackSpace', 'backspace'),
                         ('key', 'shift+Left', 'left shift'), ('key', 'Home', 'home'), ('key', 'Delete', 'delete'),
                         ('key', 'a', 'a'), ('type', 'hi'), ('close',)],
                  expect='headless'),
    'form': dict(script='form.nuv', title='^NUVIK - Form$',
                 steps=[('click', 100, 20), ('type', 'Ada Lovelace'), ('key', 'Return', 'enter'),
                        ('click', 100, 60), ('type', 'First line'), ('key', 'Return', 'enter'),
                        ('type', 'Second line'), ('click', 85, 144), ('click', 165, 174), ('shot',),
                        ('click', 110, 204), ('click', 200, 204), ('click', 110, 204), ('close',)],
                 expect='headless'),
    'notes': dict(script='notes.nuv', title='^NUVIK - Notes$',
                  steps=[('click', 100, 50), ('type', 'milk, bread, tea'), ('key', 'Return', 'enter'),
                         ('type', 'Shopping:'), ('key', 'shift+Home', 'home shift'),
                         ('key', 'ctrl+x', 'x ctrl'), ('key', 'ctrl+Home', 'home ctrl'), ('key', 'ctrl+v', 'v ctrl'),
                         ('key', 'Return', 'enter'), ('key', 'ctrl+End', 'end ctrl'),
                         ('type', 'Call the plumber on Monday.'), ('shot',), ('click', 50, 230), ('close',)],
                  expect='headless'),
    # The pop-up is waited on inside the Delete button's action; steps after
    # ('window', TITLE) go to that window (headless: the newest visible one).
    'popup': dict(script='popup.nuv', title='^NUVIK - Pop-up$',
                  steps=[('click', 40, 20), ('window', '^NUVIK - Confirm$'), ('shot',), ('click', 50, 56),
                         ('tick',), ('window', '^NUVIK - Pop-up$'), ('shot',), ('close',)],
                  expect='headless'),
    # A timer animation closed from outside while it runs.
    'anim': dict(script='anim.nuv', title='^NUVIK - Animation$', steps=[('close',)],
                 expect=[r'^steps: \d+$']),
    'scroll': dict(script='../tests/xwin/scroll.nuv', title='^NUVIK - Scroll$',
                   steps=[('wheel', 60, 40, 2), ('shot',), ('dclick', 30, 16), ('key', 'ctrl+c', 'c ctrl'),
                          ('click', 100, 130), ('key', 'ctrl+v', 'v ctrl'), ('key', 'Return', 'enter'),
                          ('wheel', 60, 40, 10), ('wheel', 60, 40, -1), ('shot',), ('dclick', 80, 40),
                          ('key', 'ctrl+c', 'c ctrl'), ('click', 100, 130), ('key', 'ctrl+a', 'a ctrl'),
                          ('key', 'ctrl+v', 'v ctrl'), ('key', 'Return', 'enter'), ('close',)],
                   expect=[r'^pasted "line7"$', r'^pasted "word33"$', r'^closed$']),
    'image-viewer': dict(script='image-viewer.nuv', title='^NUVIK - Image viewer$', fixture=png_fixture,
                         steps=[('shot',), ('close',)], expect='headless', check=grey_copy_check),
}


def run_example_row(exe, x, name):
    row = EXAMPLE_ROWS[name]
    save_dir = os.environ.get('XWIN_SHOTS')
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    try:
        extra = row['fixture'](tmp) if 'fixture' in row else {}
        env = x.env(extra)
        argv = [os.path.join(EXAMPLES, row['script'])]
        # The headless run: the steps as replay lines, a screenshot per shot.
        replay, shots, at = [], [], None
        for step in row['steps']:
            if step[0] in ('move', 'click', 'dclick', 'wheel'):
                # A real click moves the pointer there first (when it is not
                # there already).
                if step[0] == 'move' or at != step[1:3]:
                    replay.append(f'move {step[1]} {step[2]}')
                at = step[1:3]
                if step[0] in ('click', 'dclick'):
                    replay.append(f'{step[0]} {step[1]} {step[2]}')
                elif step[0] == 'wheel':
                    replay.append(f'wheel {step[3]}')
            elif step[0] == 'key':
                replay.append('key ' + step[2])
            elif step[0] == 'type':
                replay.append('type ' + step[1])
            elif step[0] == 'shot':
                shots.append(os.path.join(tmp, f'headless-{len(shots)}.png'))
                replay.append('shot ' + shots[-1])
            elif step[0] == 'close':
                replay.append('close')
            elif step[0] == 'tick':
                # A headless pump takes every event up to the next tick: one
                # lets an action that waits finish before what follows.
                replay.append('tick 10')
        head = headless_run(exe, argv, replay, env, tmp)
        prog = Program(exe, argv, env, tmp)
        try:
            wid = x.find_window(row['title'], prog.proc)
            shot_no = 0
            for step in row['steps']:
                if step[0] == 'click':
                    x.click(wid, step[1], step[2])
                elif step[0] == 'dclick':
                    x.dclick(wid, step[1], step[2])
                elif step[0] == 'wheel':
                    x.wheel(wid, step[1], step[2], step[3])
                elif step[0] == 'move':
                    x.tool('xdotool', 'mousemove', '--window', str(wid), str(step[1]), str(step[2]))
                elif step[0] == 'key':
                    x.key(wid, step[1])
                elif step[0] == 'type':
                    x.type(wid, step[1])
                elif step[0] == 'shot':
                    want = rgb_rows(read_png(shots[shot_no]))
                    shot_no += 1
                    last = [None]

                    def same():
                        last[0] = differences(x.shot(wid), want, row.get('mask', []))
                        return last[0] == 0
                    try:
                        wait_until('the window to look like the headless screenshot', same, step=0.2)
                    except Failure:
                        if save_dir:
                            save_rgb(os.path.join(save_dir, name + '-differs.png'), x.shot(wid))
                            shutil.copy(shots[shot_no - 1], os.path.join(save_dir, name + '-headless.png'))
                        raise Failure(f'{last[0]} pixels differ from the headless screenshot')
                    if save_dir:
                        save_rgb(os.path.join(save_dir, name + (f'-{shot_no}' if shot_no > 1 else '') + '.png'),
                                 x.shot(wid))
                elif step[0] == 'alert':
                    box = x.find_window('^NUVIK/Vora$', prog.proc)
                    if save_dir:
                        # The box draws itself after it maps: wait until
                        # its pixels stop changing.
                        pics = [None]

                        def settled():
                            pic = x.screen_around([wid, box])
                            done = pic == pics[0]
                            pics[0] = pic
                            return done
                        wait_until('the message box to be drawn', settled, step=0.3)
                        save_rgb(os.path.join(save_dir, name + '-box.png'), pics[0])
                    x.key(box, 'Return')
                    wait_until('the message box to close', lambda: not x.windows('^NUVIK/Vora$'))
                elif step[0] == 'close':
                    x.close(wid)
                elif step[0] == 'window':
                    wid = x.find_window(step[1], prog.proc)
            status = prog.finish()
        finally:
            prog.kill()
        out = prog.out.decode('latin-1').splitlines()
        if status != 0:
            raise Failure(f'exit status {status}; errors: {prog.err!r}')
        if row['expect'] == 'headless':
            want = head.stdout.decode('latin-1').splitlines()
            if out != want:
                raise Failure(f'output {out} differs from the headless run {want}')
        else:
            if len(out) != len(row['expect']) or not all(re.search(r, o) for r, o in zip(row['expect'], out)):
                raise Failure(f'output {out} does not match {row["expect"]}')
        if prog.err:
            raise Failure(f'unexpected standard error: {prog.err!r}')
        if 'check' in row:
            row['check'](tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# ---- special cases ----------------------------------------------------------------

def script_file(tmp, text):
    path = os.path.join(tmp, 'case.nuv')
    with open(path, 'w', encoding='latin-1') as f:
        f.write(text)
    return path


TIMER_ALERT = '''NUVIK [title: "timer and alert"]
ticks: 0 missed: 0 in-alert: false
plain: make face [color: none pane: none text: none edge: none font: none para: none effect: none]
win: make plain [text: "Timer" size: 200x100 pane: reduce [make plain [size: 50x50 rate: 20
    feel: make object! [engage: func [f a e] [if a = 'time [ticks: ticks + 1 if in-alert [missed: missed + 1]]]]]]]
view/no-wait win
wait 2
print ["ticks:" ticks]
in-alert: true
alert "Timer paused"
in-alert: false
print ["missed:" missed]
unview/all
'''


def case_timer_alert(exe, x):
    """20 ticks a second over two seconds: at least 80 % of the 40 arrive;
    none while the alert is open; the alert closes with Return."""
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    prog = Program(exe, [script_file(tmp, TIMER_ALERT)], x.env(), tmp)
    try:
        x.find_window('^NUVIK - Timer$', prog.proc)
        ticks = int(prog.wait_output(r'^ticks: (\d+)$').group(1))
        if ticks < 32:
            raise Failure(f'only {ticks} of 40 timer ticks in two seconds')
        box = x.find_window('^NUVIK/Vora$', prog.proc)
        # The box stays open for a second: 20 ticks would fall due meanwhile.
        time.sleep(1.0)
        x.key(box, 'Return')
        prog.wait_output(r'^missed: 0$')
        if prog.finish() != 0:
            raise Failure(f'exit status {prog.proc.returncode}: {prog.err!r}')
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)


CLOSE_RESIZE = '''NUVIK [title: "close and resize"]
refusals: 0
plain: make face [color: none pane: none text: none edge: none font: none para: none effect: none]
win: make plain [text: "Outside" size: 200x100 options: OPTIONS color: 90.100.110
    feel: make object! [detect: func [f e] [
        print [e/type e/offset f/size]
        if all [e/type = 'close refusals = 0] [refusals: 1 return none]
        e
    ]]]
view win
print ["closed; size" win/size]
'''


def case_close_resize(exe, x, options='[resize]', lines=('resize 300x200 300x200', 'close 0x0 300x200',
                                                          'close 0x0 300x200', 'closed; size 300x200')):
    """A window asked to change size from outside gets a resize event with
    its new size (only with `resize` in its options: else no event, and the
    face keeps its size). The first close request is refused by detect and
    the window stays; the second closes it and the event loop ends."""
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    prog = Program(exe, [script_file(tmp, CLOSE_RESIZE.replace('OPTIONS', options))], x.env(), tmp)
    try:
        win = x.find_window('^NUVIK - Outside$', prog.proc)
        x.resize(win, 300, 200)
        if options != 'none':
            prog.wait_output(r'^resize 300x200 300x200$')
        x.close(win)
        prog.wait_output(r'^close 0x0 ')
        if prog.proc.poll() is not None or not x.windows('^NUVIK - Outside$'):
            raise Failure('the refused close closed the window')
        x.close(win)
        if prog.finish() != 0:
            raise Failure(f'exit status {prog.proc.returncode}: {prog.err!r}')
        got = prog.out.decode('latin-1').splitlines()
        if got != list(lines):
            raise Failure(f'events: {got}')
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def case_close_fixed(exe, x):
    case_close_resize(exe, x, 'none', ('close 0x0 200x100', 'close 0x0 200x100', 'closed; size 200x100'))


CHOOSER_TIMERS = '''NUVIK [title: "timers while a file dialog is open"]
ticks: 0
plain: make face [color: none pane: none text: none edge: none font: none para: none effect: none]
win: make plain [text: "Ticking" size: 200x100 pane: reduce [make plain [size: 50x50 rate: 20
    feel: make object! [engage: func [f a e] [if a = 'time [ticks: ticks + 1]]]]]]
view/no-wait win
wait 0.2
before: ticks
print mold request-file/only/title "sleep 1 /tmp/chosen"
print ["ticks:" ticks - before]
unview/all
'''


def case_chooser_timers(exe, x):
    """A file dialog does not stop the windows: their timers go on while it
    is open (a stand-in chooser that takes a second; 20 ticks a second)."""
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    prog = Program(exe, [script_file(tmp, CHOOSER_TIMERS)], x.env({'N2_VIEW_CHOOSER': FAKE_CHOOSER}), tmp)
    try:
        ticks = int(prog.wait_output(r'^ticks: (\d+)$').group(1))
        if prog.finish() != 0 or not prog.out.startswith(b'%/tmp/chosen\n'):
            raise Failure(f'exit status {prog.proc.returncode}: {prog.out!r} {prog.err!r}')
        if ticks < 14:
            raise Failure(f'only {ticks} timer ticks while the dialog was open for a second')
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def case_gtk_chooser(exe, x):
    """request-file with the real GTK 3 chooser: a path typed into it and
    Return answer that file."""
    chooser = os.path.join(os.path.dirname(exe), 'nuvik-chooser')
    if not os.access(chooser, os.X_OK):
        raise (Failure if os.environ.get('CI') else Skip)(f'{chooser} was not built (no GTK 3 development files)')
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    target = os.path.join(tmp, 'picked.txt')
    open(target, 'w').close()
    prog = Program(exe, [script_file(tmp, 'NUVIK [] print mold request-file/only/title "Pick it"\n')],
                   x.env(), tmp)
    try:
        box = x.find_window('^Pick it$', prog.proc)
        x.key(box, 'ctrl+l')
        x.type(box, target)
        x.key(box, 'Return')
        prog.wait_output('^%' + re.escape(target) + '$')
        if prog.finish() != 0:
            raise Failure(f'exit status {prog.proc.returncode}: {prog.err!r}')
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)


FOCUS_NEWEST = '''NUVIK [title: "the newest window has the keyboard"]
plain: make face [feel: none color: none pane: none text: none edge: none font: none para: none]
field: func [act] [make plain [style: 'field text: "" offset: 10x10 size: 180x24 action: act]]
f1: field [print ["first" mold get-face f1] unview/all]
f2: field [system/view/focal-face: f1 show f1 print ["second" mold get-face f2]]
view/no-wait make plain [text: "First" offset: 40x40 size: 200x44 pane: reduce [f1]]
view/no-wait make plain [text: "Second" offset: 300x40 size: 200x44 pane: reduce [f2]]
system/view/focal-face: f2 show f2
do-events
'''


def case_focus_newest(exe, x):
    """The window a script shows last takes the keyboard without a click:
    text typed while the pointer rests on the older window (where X would
    send keys without an explicit focus) reaches the newest window's focal
    field, and Return runs its action. That action shows the older
    window's field as the focal face: its window takes the keyboard back,
    though the pointer now rests on the newer one."""
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    prog = Program(exe, [script_file(tmp, FOCUS_NEWEST)], x.env(), tmp)
    try:
        first = x.find_window('^NUVIK - First$', prog.proc)
        second = x.find_window('^NUVIK - Second$', prog.proc)
        for over, text, want in ((first, 'hello', 'second'), (second, 'back', 'first')):
            x.tool('xdotool', 'mousemove', '--window', str(over), '100', '20')
            # Typed without choosing a window: X delivers to the focus window.
            x.tool('xdotool', 'type', '--delay', '20', text)
            x.tool('xdotool', 'key', 'Return')
            prog.wait_output(f'^{want} "{text}"$')
        if prog.finish() != 0 or prog.out != b'second "hello"\nfirst "back"\n':
            raise Failure(f'exit status {prog.proc.returncode}: {prog.out!r} {prog.err!r}')
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def case_ctrl_c(exe, x):
    """Ctrl-C (SIGINT) ends do-events in a real window at once."""
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    prog = Program(exe, [os.path.join(EXAMPLES, 'clicker.nuv')], x.env(), tmp)
    try:
        x.find_window('^NUVIK - Clicker$', prog.proc)
        prog.proc.send_signal(signal.SIGINT)
        status = prog.finish(limit=10)
        if status != 130 or b'** interrupted' not in prog.err or b'clicks:' in prog.out:
            raise Failure(f'status {status}, output {prog.out!r}, errors {prog.err!r}')
    finally:
        prog.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def libraries_loaded(exe, env, code):
    p = subprocess.run([exe, '-q', '--do', code], env=dict(env, LD_DEBUG='libs'), capture_output=True,
                       text=True, timeout=LIMIT)
    return set(re.findall(r'calling init: \S*/(lib[^/\s]+?)\.so', p.stderr)), p.stdout


def case_no_window_library(exe, x):
    """With a display there, code without windows loads no window-system
    library (and screen-face keeps its default size); the first window loads
    SDL2, and screen-face/size becomes the display's (1280x1024 here)."""
    env = x.env()
    quiet, out = libraries_loaded(exe, env, 'print system/view/screen-face/size wait 0.05')
    for lib in quiet:
        if re.match(r'lib(SDL2|X11|xcb|gtk|gdk|wayland)', lib):
            raise Failure(f'print 1 loaded {lib}')
    if out != '1024x768\n':
        raise Failure(f'screen size before any window: {out!r}')
    shown, out = libraries_loaded(exe, env, 'view/no-wait make face [size: 20x20] wait 0.05 unview/all '
                                            'print system/view/screen-face/size')
    if 'libSDL2-2.0' not in shown:
        raise Failure(f'a window did not load SDL2 (loaded: {sorted(shown)})')
    if out != '1280x1024\n':
        raise Failure(f'screen size after a window: {out!r}')


def case_no_display(exe):
    """Without a display (and no backend chosen) every example ends at once:
    windows are refused, the file requester answers cancelled with one line
    on standard error, and an alert's text goes to standard error."""
    env = dict(os.environ)
    for k in ('DISPLAY', 'WAYLAND_DISPLAY', 'N2_VIEW_BACKEND', 'N2_VIEW_REPLAY', 'N2_VIEW_CHOOSER', 'N2_SKIP_VIEW'):
        env.pop(k, None)
    suppress_library_leaks(env)
    tmp = tempfile.mkdtemp(prefix='nuvik-xwin-')
    try:
        for name in sorted(os.listdir(EXAMPLES)):
            if not name.endswith('.nuv'):
                continue
            try:
                p = subprocess.run([exe, '-q', os.path.join(EXAMPLES, name)], env=env, cwd=tmp,
                                   capture_output=True, timeout=20)
            except subprocess.TimeoutExpired:
                raise Failure(f'{name} did not end without a display')
            if p.returncode != 0 or b'** Script error' in p.stderr:
                raise Failure(f'{name}: status {p.returncode}, errors {p.stderr!r}')
        cases = [
            (['--do', 'alert 5'], b'', b'NUVIK/Vora: 5\n'),
            (['--do', 'print mold request-file'], b'none\n',
             b'** Vora: no file dialog can be shown (no display, GTK 3, zenity or kdialog); cancelled\n'),
        ]
        for argv, out, err in cases:
            p = subprocess.run([exe, '-q'] + argv, env=env, cwd=tmp, capture_output=True, timeout=20)
            if (p.returncode, p.stdout, p.stderr) != (0, out, err):
                raise Failure(f'{argv}: status {p.returncode}, output {p.stdout!r}, errors {p.stderr!r}')
        # SDL asked for without a display, or a display that cannot be
        # reached: windows are refused with one line, the alert's text is
        # kept, nothing waits.
        code = 'view make face [text: "T" size: 20x20] alert "kept" print "end"'
        for extra in ({'N2_VIEW_BACKEND': 'sdl'}, {'DISPLAY': ':4093'}):
            try:
                p = subprocess.run([exe, '-q', '--do', code], env=dict(env, **extra), cwd=tmp,
                                   capture_output=True, timeout=20)
            except subprocess.TimeoutExpired:
                raise Failure(f'{extra}: the window system was waited for')
            if (p.returncode, p.stdout) != (0, b'end\n') or b'NUVIK/Vora: kept\n' not in p.stderr or \
                    p.stderr.count(b'** Vora: no window system') != 1:
                raise Failure(f'{extra}: status {p.returncode}, output {p.stdout!r}, errors {p.stderr!r}')
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# Cases that need no X server.
WITHOUT_X = {'no-display': case_no_display}

SPECIAL = {
    'timer-alert': case_timer_alert,
    'close-resize': case_close_resize,
    'close-fixed': case_close_fixed,
    'gtk-chooser': case_gtk_chooser,
    'chooser-timers': case_chooser_timers,
    'focus-newest': case_focus_newest,
    'ctrl-c': case_ctrl_c,
    'no-window-library': case_no_window_library,
}


def main():
    exe, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    if case in WITHOUT_X:
        try:
            WITHOUT_X[case](exe)
        except Failure as e:
            print('FAIL:', e)
            return 1
        print('ok')
        return 0
    missing = [t for t in ('Xvfb', 'xdotool', 'xwd', 'xwininfo') if not shutil.which(t)]
    if missing:
        print('missing:', ' '.join(missing))
        return 1 if os.environ.get('CI') else 77
    try:
        with XServer() as x:
            if case in EXAMPLE_ROWS:
                run_example_row(exe, x, case)
            elif case in SPECIAL:
                SPECIAL[case](exe, x)
            else:
                print('unknown case', case)
                return 2
    except Failure as e:
        print('FAIL:', e)
        return 1
    except Skip as e:
        print('skipped:', e)
        return 77
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
