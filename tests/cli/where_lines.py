#!/usr/bin/env python3
"""Errors that say where: after the error line, the file and line of the
failing expression with the values of that line, then the calls that led
there, innermost first, each with the file and line it was called at (ten
lines at most). Scripts, do of a file, --do code and standard input."""
import os, sys
from clitest import run, Table

REPORT = '''NUVIK [title: "report"]
average: func [values /local total] [
    total: 0
    foreach v values [total: total + v]
    total / length? values
]
report: func [blocks] [
    foreach b blocks [
        print average b
    ]
]
report [[1 2 3]
    []]
'''

CASES = [
    # (label, files, arguments, expected stderr)
    ('calls innermost first', {'report.nuv': REPORT}, ['report.nuv'], [
        '** Script error: divide-by-zero  ',
        '  at report.nuv line 5: total / length? values',
        '  in average, called at report.nuv line 9',
        '  in report, called at report.nuv line 12']),
    ('top level', {'t.nuv': 'x: 1\n\ny: x / 0\n'}, ['t.nuv'], [
        '** Script error: divide-by-zero  ', '  at t.nuv line 3: y: x / 0']),
    ('a #! line counts', {'t.nuv': '#!/usr/bin/env nuvik\nprint first []\n'}, ['t.nuv'], [
        '** Script error: past-end  ', '  at t.nuv line 2: print first []']),
    ('do of a file', {'main.nuv': 'print 1\ndo %lib.nuv\n', 'lib.nuv': 'f: does [\n  1 + none\n]\nf\n'},
     ['main.nuv'], [
        '** Script error: cannot-use add none!',
        '  at lib.nuv line 2: 1 + none',
        '  in f, called at lib.nuv line 4']),
    ('--do', {}, ['--do', 'f: func [x] [\n  x/y\n]\nf 5'], [
        '** Script error: invalid-path y ',
        '  at --do line 2: x/y',
        '  in f, called at --do line 4']),
    ('a long line is cut', {'t.nuv': 'print ["' + 'x' * 100 + '" 1 / 0]\n'}, ['t.nuv'], [
        '** Script error: divide-by-zero  ',
        '  at t.nuv line 1: print [{' + 'x' * 64 + ' ...']),
    ('deep recursion: ten lines at most',
     {'t.nuv': 'f: func [n] [\n  either n = 0 [first []] [f n - 1]\n]\nf 20\n'}, ['t.nuv'],
     ['** Script error: past-end  ', '  at t.nuv line 2: first []']
     + ['  in f, called at t.nuv line 2'] * 8 + ['  ... 13 more']),
    ('caught errors leave nothing behind', {'t.nuv': 'try [1 / 0]\nprint none + 1\n'}, ['t.nuv'], [
        '** Script error: cannot-use add none!', '  at t.nuv line 2: print none + 1']),
    ('errors in code without lines', {}, ['--do', 'do load "1 / 0"'], [
        '** Script error: divide-by-zero  ', '  at --do line 1: do load "1 / 0"']),
]


def main():
    exe = os.path.abspath(sys.argv[1])
    t = Table()
    for label, files, args, err_exp in CASES:
        status, out, err = run(exe, args, files=files)
        t.check(label, (status, err), (1, err_exp))
    status, out, err = run(exe, ['-'], stdin=b'print 1\nprint 2 / 0\n')
    t.check('standard input', (status, err), (1, ['** Script error: divide-by-zero  ',
                                                 '  at stdin line 2: print 2 / 0']))
    # N2_TRACE keeps its own format; the where-lines follow the error line.
    status, out, err = run(exe, ['t.nuv'], files={'t.nuv': 'a: 1\nb: a / 0\n'}, env={'N2_TRACE': '1'})
    t.check('N2_TRACE', err, ["** error 'divide-by-zero  ' near: a: 1 b: a / 0",
                              '** Script error: divide-by-zero  ', '  at t.nuv line 2: b: a / 0'])
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
