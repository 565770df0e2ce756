#!/usr/bin/env python3
"""Runs every benchmark program under bench/ in NUVIK, Lua 5.4 and Python 3.

Each benchmark NAME is three programs doing the same work: NAME.nuv, NAME.lua
and NAME.py. The runner times each one (best of --runs), reads its peak
resident size, checks that they print the same output, and prints a table
of times, peak memory and the nuvik/lua and nuvik/python ratios, ending with
the geometric means. A benchmark of what standard Lua cannot do (calling C:
ffi_strlen against Python's ctypes) has no NAME.lua; its Lua columns show "-"
and it stays out of the Lua mean.

  python3 bench/run.py --nuvik build/nuvik [--runs 3] [NAME ...]
"""
import argparse, math, os, shutil, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(argv, cwd, peak_tool):
    """Runs argv once; answers (seconds, peak RSS in MB, stdout, status, stderr).

    The program runs under bench_peak, which forks it from a small process and
    reports its own peak resident size (a child forked straight from this
    Python process would start with the runner's memory counted in)."""
    with tempfile.NamedTemporaryFile(mode='r') as rss_file:
        start = time.perf_counter()
        p = subprocess.run([peak_tool, rss_file.name] + argv, cwd=cwd, capture_output=True)
        elapsed = time.perf_counter() - start
        text = rss_file.read().strip()
    rss = int(text) / 1024.0 if text.isdigit() else float('nan')
    return elapsed, rss, p.stdout, p.returncode, p.stderr


def measure(argv, cwd, runs, peak_tool):
    """Best time and peak RSS (MB) over runs, with the last run's output."""
    best, peak = None, 0.0
    for _ in range(runs):
        t, rss, out, status, err = run_once(argv, cwd, peak_tool)
        best = t if best is None else min(best, t)
        peak = max(peak, rss)
    return best, peak, out, status, err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nuvik', default=os.path.join(HERE, '..', 'build', 'nuvik'))
    ap.add_argument('--lua', default=shutil.which('lua5.4') or 'lua')
    ap.add_argument('--python', default=sys.executable)
    ap.add_argument('--runs', type=int, default=3)
    ap.add_argument('names', nargs='*')
    args = ap.parse_args()
    nuvik = os.path.abspath(args.nuvik)
    peak_tool = os.path.join(os.path.dirname(nuvik), 'bench', 'bench_peak')
    if not os.path.exists(peak_tool):
        sys.exit(f'bench: {peak_tool} is missing (build the project first)')
    names = args.names or sorted(f[:-4] for f in os.listdir(HERE) if f.endswith('.nuv')
                                 and os.path.exists(os.path.join(HERE, f[:-4] + '.py')))
    env_note = 'N2_SKIP_VIEW=1'
    os.environ['N2_SKIP_VIEW'] = '1'
    print(f'{"benchmark":<16}{"nuvik s":>9}{"lua s":>9}{"py s":>9}{"/lua":>7}{"/py":>7}'
          f'{"nuvik MB":>10}{"lua MB":>8}{"py MB":>8}  check')
    ratios_lua, ratios_py, failed = [], [], False
    for name in names:
        progs = {
            'nuvik': [nuvik, name + '.nuv'],
            'lua': [args.lua, name + '.lua'],
            'py': [args.python, name + '.py'],
        }
        if not os.path.exists(os.path.join(HERE, name + '.lua')):
            del progs['lua']
        res = {k: measure(v, HERE, args.runs, peak_tool) for k, v in progs.items()}
        outs = {k: r[2].replace(b'\r\n', b'\n') for k, r in res.items()}
        # The interpreter's banner line is not part of the program's output.
        if outs['nuvik'].startswith(b'NUVIK 2 clone'):
            outs['nuvik'] = outs['nuvik'].split(b'\n', 1)[1] if b'\n' in outs['nuvik'] else b''
        ok = all(r[3] == 0 for r in res.values()) and len(set(outs.values())) == 1
        failed |= not ok
        tn, tp = res['nuvik'][0], res['py'][0]
        rp = tn / tp
        ratios_py.append(rp)
        if 'lua' in res:
            tl = res['lua'][0]
            rl = tn / tl
            ratios_lua.append(rl)
            lua_cols = f'{tl:>9.3f}', f'{rl:>7.2f}', f'{res["lua"][1]:>8.1f}'
        else:
            lua_cols = f'{"-":>9}', f'{"-":>7}', f'{"-":>8}'
        print(f'{name:<16}{tn:>9.3f}{lua_cols[0]}{tp:>9.3f}{lua_cols[1]}{rp:>7.2f}'
              f'{res["nuvik"][1]:>10.1f}{lua_cols[2]}{res["py"][1]:>8.1f}  '
              f'{"same" if ok else "DIFFERENT"}')
        if not ok:
            for k in progs:
                if res[k][3] != 0:
                    sys.stderr.buffer.write(b'--- ' + k.encode() + b' failed:\n' + res[k][4][-2000:])
                else:
                    sys.stderr.buffer.write(b'--- ' + k.encode() + b' printed:\n' + outs[k][:500] + b'\n')
    if ratios_py:
        gl = f'{math.exp(sum(map(math.log, ratios_lua)) / len(ratios_lua)):>7.2f}' if ratios_lua else f'{"-":>7}'
        gp = math.exp(sum(map(math.log, ratios_py)) / len(ratios_py))
        print(f'{"geometric mean":<16}{"":>27}{gl}{gp:>7.2f}   ({env_note}, best of {args.runs})')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
