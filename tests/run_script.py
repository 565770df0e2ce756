#!/usr/bin/env python3
"""Runs one NUVIK script test and checks it against its expectation comments.

Expectations, written in the script itself:
  ; expect: TEXT          the next line of standard output is TEXT
  ; expect-err: TEXT      the next line of standard error is TEXT (only lines
                          starting with "** Script error" or "**" are checked
                          when any expect-err is present; see below)
  ; expect-exit: N        the exit status (default 0)
  ; stdin: TEXT           a line fed to standard input (\\n-joined, in order)
  ; args: A B ...         extra command-line arguments placed before the script
  ; env: NAME=VALUE       an environment variable for the run
  ; cmd: ARGS             run the interpreter with these arguments instead of the
                          script (shell-like splitting); the script supplies only
                          the expectations
  ; unset-env: NAME       remove a variable from the run's environment
                          (`; unset-env: N2_SKIP_VIEW` runs the desktop module)
  ; replay: LINE          a line of a headless window replay: the run gets
                          N2_VIEW_BACKEND=headless and N2_VIEW_REPLAY naming a
                          file of these lines; `$TMP` in them, and the variable
                          TEST_TMP of the run, name a fresh directory for
                          screenshots
  ; gc-stress: skip WHY   not run while N2_GC_STRESS is set (exit 77, which ctest
                          reports as skipped), for a written reason
  ; gc-stress: every N WHY  while N2_GC_STRESS is set, collect at every Nth safe
                          point only, for a written reason
Trailing blanks are ignored on every line. The banner line (the first one written by start-up) is dropped from standard output before comparing. Standard error
is compared only against the "** " lines when expect-err lines exist, and must
hold no "** Script error" line otherwise.
"""
import os, shlex, shutil, subprocess, sys, re, tempfile

def main():
    exe, script = sys.argv[1], sys.argv[2]
    with open(script, 'rb') as f:
        src = f.read().decode('latin-1')
    out_exp, err_exp, stdin_lines, extra_args, env = [], [], [], [], dict(os.environ)
    exit_exp, cmd, unset, replay = 0, None, [], []
    # Script tests never open real windows, whatever desktop runs them (the
    # tests of tests/xwin bring their own X server).
    for k in ('DISPLAY', 'WAYLAND_DISPLAY'):
        env.pop(k, None)
    stress = os.environ.get('N2_GC_STRESS', '') not in ('', '0')
    skip = re.search(r';\s*gc-stress: skip (.*)$', src, re.M)
    if stress and skip:
        print('skipped under N2_GC_STRESS:', skip.group(1).strip()); return 77
    every = re.search(r';\s*gc-stress: every (\d+) ', src, re.M)
    if stress and every:
        env['N2_GC_STRESS'] = every.group(1)
    for m in re.finditer(r';\s*(expect|expect-err|expect-exit|stdin|args|env|cmd|unset-env|replay):(?: (.*))?$', src, re.M):
        kind, text = m.group(1), m.group(2) or ''
        if kind == 'expect': out_exp.append(text.rstrip())
        elif kind == 'expect-err': err_exp.append(text.rstrip())
        elif kind == 'expect-exit': exit_exp = int(text)
        elif kind == 'stdin': stdin_lines.append(text)
        elif kind == 'args': extra_args += shlex.split(text)
        elif kind == 'env':
            k, _, v = text.partition('='); env[k] = v
        elif kind == 'cmd': cmd = shlex.split(text)
        elif kind == 'unset-env': unset.append(text.strip())
        elif kind == 'replay': replay.append(text)
    env.setdefault('N2_SKIP_VIEW', '1')
    for k in unset: env.pop(k, None)
    tmp = None
    if replay:
        tmp = tempfile.mkdtemp(prefix='nuvik-replay-')
        path = os.path.join(tmp, 'events.replay')
        with open(path, 'w', encoding='latin-1') as f:
            f.write('\n'.join(l.replace('$TMP', tmp) for l in replay) + '\n')
        env['N2_VIEW_BACKEND'] = 'headless'
        env['N2_VIEW_REPLAY'] = path
        env['TEST_TMP'] = tmp
    argv = [exe] + (cmd if cmd is not None else extra_args + [os.path.basename(script)])
    stdin = ('\n'.join(stdin_lines) + '\n').encode('latin-1') if stdin_lines else b''
    try:
        p = subprocess.run(argv, input=stdin, capture_output=True, timeout=120,
                           cwd=os.path.dirname(os.path.abspath(script)), env=env)
    except subprocess.TimeoutExpired:
        print('TIMEOUT'); return 1
    finally:
        if tmp: shutil.rmtree(tmp, ignore_errors=True)
    out = [l.rstrip() for l in p.stdout.decode('latin-1').split('\n')]
    # The banner is the first line of the interpreter's own (an extra module
    # may print before it).
    for k, line in enumerate(out):
        if line.startswith('NUVIK 2 clone -- '):
            del out[k]
            break
    if out and out[-1] == '': out = out[:-1]
    err = [l.rstrip() for l in p.stderr.decode('latin-1').split('\n')]
    ok = True
    if out != out_exp:
        ok = False
        print('--- stdout differs')
        for i in range(max(len(out), len(out_exp))):
            a = out_exp[i] if i < len(out_exp) else '<none>'
            b = out[i] if i < len(out) else '<none>'
            mark = '  ' if a == b else '!!'
            print(f'{mark} expected: {a!r}\n{mark}      got: {b!r}')
    err_lines = [l for l in err if l.startswith('** ')]
    if err_exp:
        if err_lines != err_exp:
            ok = False
            print('--- stderr differs\nexpected:', err_exp, '\n     got:', err_lines)
    elif any(l.startswith('** Script error') for l in err_lines):
        ok = False
        print('--- unexpected error:', err_lines)
    if p.returncode != exit_exp:
        ok = False
        print(f'--- exit status {p.returncode}, expected {exit_exp}')
    if not ok:
        print('--- full stderr:\n' + p.stderr.decode('latin-1'))
    return 0 if ok else 1

if __name__ == '__main__':
    sys.exit(main())
