#!/usr/bin/env python3
"""Soak benchmarks: long runs whose resident memory must stay flat.

  python3 bench/soak/run.py --nuvik build/nuvik [--count 1000000] [NAME ...]

Each NAME.nuv here runs once with the count as its argument, under
bench_peak (built with the project), and the runner prints its time, its
peak resident size and whether that stayed under the target (20 MB).
"""
import argparse, os, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET_MB = 20.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nuvik', required=True)
    ap.add_argument('--count', type=int, default=1000000)
    ap.add_argument('names', nargs='*')
    args = ap.parse_args()
    nuvik = os.path.abspath(args.nuvik)
    peak = os.path.join(os.path.dirname(nuvik), 'bench', 'bench_peak')
    if not os.path.exists(peak):
        sys.exit(f'soak: {peak} is missing (build the project first)')
    names = args.names or sorted(f[:-4] for f in os.listdir(HERE) if f.endswith('.nuv'))
    env = dict(os.environ, N2_SKIP_VIEW='1')
    worst = 0.0
    print(f'{"soak":<10}{"count":>10}{"seconds":>9}{"peak MB":>9}  output')
    for name in names:
        with tempfile.NamedTemporaryFile(mode='r') as rss:
            start = time.perf_counter()
            p = subprocess.run([peak, rss.name, nuvik, name + '.nuv', str(args.count)], cwd=HERE,
                               capture_output=True, env=env)
            secs = time.perf_counter() - start
            text = rss.read().strip()
        mb = int(text) / 1024.0 if text.isdigit() else float('nan')
        worst = max(worst, mb)
        out = p.stdout.decode('latin-1').strip().split('\n')[-1]
        print(f'{name:<10}{args.count:>10}{secs:>9.1f}{mb:>9.1f}  {out}'
              f'{"" if p.returncode == 0 else "  status " + str(p.returncode)}')
    print(f'target: peak under {TARGET_MB:.0f} MB: {"met" if worst < TARGET_MB else "MISSED"}')
    return 0 if worst < TARGET_MB else 1


if __name__ == '__main__':
    sys.exit(main())
