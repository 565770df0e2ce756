#!/usr/bin/env python3
"""Checks the interpreter's calendar against the operating system's own `date`
command: weekday and yearday over leap years, century years and month ends,
and `now` (local wall clock and zone) under several TZ settings.

  dates_vs_date.py NUVIK
"""
import os, subprocess, sys

DATES = ['2024-02-29', '2023-02-28', '2023-03-01', '2000-02-29', '1900-03-01',
         '2100-12-31', '1970-01-01', '1969-12-31', '2024-12-31', '2026-12-13',
         '1600-02-29', '2400-03-01', '1999-01-04', '2038-01-19']
ZONES = ['UTC0', 'IST-5:30', 'EST5EDT,M3.2.0,M11.1.0', 'NPT-5:45', 'CET-1CEST,M3.5.0,M10.5.0/3']


def run(exe, code, env=None):
    p = subprocess.run([exe, '--do', code], capture_output=True, text=True, env=env, timeout=60)
    if p.returncode != 0 or '** ' in p.stderr:
        sys.exit(f'interpreter failed on {code!r}: {p.stderr}')
    return p.stdout.splitlines()[1:]   # drop the banner


def date_cmd(args, env=None):
    return subprocess.run(['date'] + args, capture_output=True, text=True, env=env, check=True).stdout.strip()


def main():
    exe = sys.argv[1]
    bad = 0
    # weekday (1 = Monday) and yearday of each date
    code = ' '.join(f'd: {d} print [d/weekday d/yearday]' for d in DATES)
    got = run(exe, code)
    for d, line in zip(DATES, got):
        want = date_cmd(['-u', '-d', d, '+%u %j'])
        want = ' '.join(str(int(x)) for x in want.split())
        if line.strip() != want:
            print(f'{d}: nuvik says {line!r}, date says {want!r}')
            bad += 1
    # now: the zone and the wall clock agree with `date` in the same zone
    for tz in ZONES:
        env = dict(os.environ, TZ=tz)
        z = run(exe, 'n: now z: n/zone print [z/hour * 60 + z/minute ' +
                '((n - 1-Jan-1970) * 86400) + (n/time/hour * 3600) + (n/time/minute * 60) + to-integer n/time/second]',
                env)[0].split()
        offset = date_cmd(['+%z'], env)                # e.g. +0530
        minutes = (1 if offset[0] == '+' else -1) * (int(offset[1:3]) * 60 + int(offset[3:5]))
        wall = int(date_cmd(['+%s'], env)) + minutes * 60
        if int(z[0]) != minutes or abs(int(z[1]) - wall) > 5:
            print(f'TZ={tz}: nuvik says zone {z[0]} min, wall {z[1]}; date says {minutes} min, wall {wall}')
            bad += 1
    print('ok' if not bad else f'{bad} mismatches')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
