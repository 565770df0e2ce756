#!/usr/bin/env python3
"""The window event loop seen from outside, headless: the exact trace lines
under N2_VIEW_DEBUG for showing, focusing, unview, activation, keys, mouse,
iterated panes, buttons, timers and canvas painting; and Ctrl-C (SIGINT)
stopping do-events and a wait on windows with status 130 and
"** interrupted"."""
import os, re, signal, subprocess, sys, tempfile, time
from clitest import run, Table

TRACE_SCRIPT = r'''
plain: make face [text: none edge: none font: none para: none color: none]
fld: make plain [style: 'field text: "abc" offset: 0x0 size: 60x20 feel: ctx-text/edit effect: none]
sub: make plain [text: "sub" offset: 2x2 size: 10x10 color: 1.2.3]
cv: make plain [text: "cv" offset: 0x30 size: 40x40 color: 9.9.9 pane: reduce [sub]]
rows: make plain [
    text: "rows" offset: 50x30 size: 20x20
    pane: func [f n] [either pair? n [1] [if n = 1 [make plain [text: "r1" size: 20x10]]]]
]
btn: make plain [style: 'button text: "ok" offset: 70x0 size: 30x20 action: [print "pressed"]]
ticker: make plain [text: "t" offset: 80x60 size: 4x4 rate: 10 feel: make feel [engage: func [f a e] [print a]]]
win: make plain [text: "one" size: 100x80 pane: reduce [fld cv rows btn ticker]]
two: make plain [text: "two" size: 50x50]
view/no-wait win
view/no-wait two
system/view/focal-face: fld
show fld
unview/only two
do-events
'''
TRACE_REPLAY = 'key c ctrl\nshot $DIR/a.png\nclick 55 35\nclick 75 5\ntick 100\nclose\n'

REPOS = ['[repos] abc 0,0 60x20', '[repos] cv 0,30 40x40', '[repos] rows 50,30 20x20',
         '[repos] ok 70,0 30x20', '[repos] t 80,60 4x4']
PAINT = ['[child-draw] depth=1 text=sub pane=10 size=10x10 off=2x2',
         '[pane-draw] id=1 ok=1 type=23 text=r1 size=20x10 off=0x0',
         '[child-draw] depth=1 text=r1 pane=10 size=20x10 off=0x0',
         '[pane-draw] id=2 ok=1 type=0 text=? size=? off=?']
# Addresses of records and objects differ from run to run: shown as ADDR.
# Window handles (0x1, 0x2) and child ids (0x10001: window 1, child 1) do not.
TRACE_LINES = [
    '[view] Show_One_Window text=one size=100x80 hwnd=(nil)', '[rate] ms=100',
    '[view] Show_One_Window text=one size=100x80 hwnd=0x1', '[rate] ms=100',
    '[view] Show_One_Window text=two size=50x50 hwnd=(nil)', '[rate] ms=0',
    '[show] child face[show] entry=ADDR owner=ADDR hwnd=0x10001 kind=2 focal-style=field match=1',
    '[focus] hwnd=0x10001 top=0x1 focus=0x10001 active=0x1',
    '[unview] n=3 arg0=0 arg1=2 arg2=23',
    '[unview] pane len=2 target=ADDR',
    '[unview] removed child 1',
    '[unview] target=ADDR win=ADDR/0x2 win=ADDR/0x1',
    '[unview] hiding win 0x2',
    '[view] destroy stale window',
    '[activate] hwnd=0x1 fg=0x1 act=0x1',
    '[key] vk=67 ctrl=1 key=char',
    '[key] sync field hwnd=0x10001 focus=0x1 len=3 text=abc',
    '[key] not handled' + PAINT[0]] + PAINT[1:] + [
    '[pane-hit] face=rows xy=5,5 id=1', '[pane-row] id=1 ok=1 text=r1',
    '[hit-target] text=r1 pane=10 size=20x10 off=0x0 xy=5,5',
    '[mouse] act=down target=r1 local=5,5'] + REPOS + [
    '[pane-hit] face=rows xy=5,5 id=1', '[pane-row] id=1 ok=1 text=r1',
    '[hit-target] text=r1 pane=10 size=20x10 off=0x0 xy=5,5',
    '[mouse] act=up target=r1 local=5,5'] + REPOS + [
    '[action] reposition' + REPOS[0]] + REPOS[1:] + PAINT + [
    '[timer] wp=1', '[time] depth=1 rate=100 feel=function!',
    '[view] destroy stale window']


def trace_case(exe, t):
    with tempfile.TemporaryDirectory() as d:
        replay = os.path.join(d, 'r.replay')
        with open(replay, 'w') as f:
            f.write(TRACE_REPLAY.replace('$DIR', d))
        status, out, err = run(exe, ['s.nuv'], files={'s.nuv': TRACE_SCRIPT},
                               env={'N2_VIEW_DEBUG': '1', 'N2_VIEW_BACKEND': 'headless',
                                    'N2_VIEW_REPLAY': replay})
    err = [re.sub(r'0x[0-9a-f]{8,}', 'ADDR', l) for l in err]
    # Which font file a name finds depends on the fonts installed.
    err = re.sub(r'\[font\] [^\n]*\n', '', '\n'.join(err)).split('\n')
    t.check('trace: status and output', (status, out), (0, ['pressed', 'time']))
    t.check('trace: lines', err, TRACE_LINES)


# Records of closed windows are dropped with their face trees: after a
# thousand windows opened and closed, unview's trace lists only the record
# of the window still open.
RECORDS_SCRIPT = r'''
plain: make face [text: none edge: none font: none para: none color: none]
main: make plain [text: "main" size: 50x50]
view/no-wait main
loop 1000 [
    w: make plain [text: "w" size: 30x30 data: make string! 10000 pane: reduce [make plain [size: 5x5]]]
    view/no-wait w
    unview/only w
    wait 0
]
unview/only main
'''


def records_case(exe, t):
    status, out, err = run(exe, ['s.nuv'], files={'s.nuv': RECORDS_SCRIPT},
                           env={'N2_VIEW_DEBUG': '1', 'N2_VIEW_BACKEND': 'headless'})
    last = [l for l in err if l.startswith('[unview] target=')][-1:]
    last = [re.sub(r'0x[0-9a-f]{8,}', 'ADDR', l) for l in last]
    t.check('records of closed windows dropped', (status, last), (0, ['[unview] target=ADDR win=ADDR/0x1']))


# Ctrl-C while windows are open: the loop is kept busy by a timer whose
# handler works for a while on every one of many ticks of the fake clock.
LOOP_SCRIPT = r'''
n: 0
f: make face [text: none edge: none font: none para: none color: none size: 20x20 rate: 100
    feel: make feel [engage: func [f a e] [if a = 'time [n: n + 1 if n = 1 [write %ready.txt "ready"] loop 3000 [n: n + 0]]]]]
CODE
print "not reached"
'''
LOOP_CASES = [
    # (label, what runs the events)
    ('do-events', 'view/no-wait f do-events'),
    ('view', 'view f'),
    # wait on a time pumps window events in real time (the fake clock of
    # the ticks stands still there): ready as soon as it starts.
    ('wait on a window', 'view/no-wait f write %ready.txt "" wait 100000'),
]


def interrupt_case(exe, t, label, code):
    with tempfile.TemporaryDirectory() as d:
        replay = os.path.join(d, 'r.replay')
        with open(replay, 'w') as f:
            f.write('tick 10\n' * 2000000)
        script = os.path.join(d, 's.nuv')
        with open(script, 'w') as f:
            f.write(LOOP_SCRIPT.replace("CODE", code))
        env = dict(os.environ, N2_SKIP_VIEW='1', N2_VIEW_BACKEND='headless', N2_VIEW_REPLAY=replay)
        p = subprocess.Popen([exe, script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=d)
        ready = os.path.join(d, 'ready.txt')
        limit = time.time() + 20
        while not os.path.exists(ready) and p.poll() is None and time.time() < limit:
            time.sleep(0.02)
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        try:
            out, err = p.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            t.check(f'interrupt: {label}: ends', 'still running after 20 s', 'ended')
            return
        t.check(f'interrupt: {label}', (p.returncode, out.decode().split('\n')[1:], err.decode()),
                (130, [''], '** interrupted\n'))


def main():
    exe = os.path.abspath(sys.argv[1])
    t = Table()
    trace_case(exe, t)
    records_case(exe, t)
    for label, code in LOOP_CASES:
        interrupt_case(exe, t, label, code)
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
