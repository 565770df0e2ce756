#!/usr/bin/env python3
"""Unbalanced text is never silent: a script file, do of a file and --do
code whose brackets or strings do not balance give one warning line naming
the source, the line and what is unmatched; the values are those the
scanner's rules give (load itself warns of nothing)."""
import os, sys
from clitest import run, Table

CASES = [
    # (label, text, expected stdout, expected warning or None)
    ('balanced', 'print [1 (2) {a}]\nprint "b"', ['1 2 a', 'b'], None),
    ('missing ]', 'print 1\nf: func [] [\n  print 2\n\nprint 3\n', ['1'], 'line 2: "[" is never closed'),
    ('extra ] drops the rest', 'print 1\n]\nprint 2\n', ['1'], 'line 2: "]" has no opening "["'),
    ('extra )', 'print 1\nprint 2 )\nprint 3\n', ['1', '2'], 'line 2: ")" has no opening "("'),
    ('] ends a paren', 'x: [(1 ]\nprint 5\n', [], 'line 1: "]" has no opening "["'),
    ('missing )', 'print 1\nprint (2\n', ['1', '2'], 'line 2: "(" is never closed'),
    ('braced string', 'print 1\nprint {a\nb\n', ['1', 'a', 'b', ''], 'line 2: "{" is never closed'),
    ('quoted string', 'print "a\nprint 2\n', ['a', 'print 2', ''], 'line 1: a string is never closed'),
    ('first problem only', 'x: [\n]]\n)\n', [], 'line 2: "]" has no opening "["'),
    ('strings and comments do not count', 'print "[" ; ]]\nprint {(}\n', ['[', '('], None),
    ('after a #! line', '#!/usr/bin/env nuvik\nprint [1\n', ['1'], 'line 2: "[" is never closed'),
    ('after a header', 'NUVIK [title: "t"]\n\nprint (1\n', ['1'], 'line 3: "(" is never closed'),
]


def main():
    exe = os.path.abspath(sys.argv[1])
    t = Table()
    for label, text, out_exp, warn in CASES:
        status, out, err = run(exe, ['report.nuv'], files={'report.nuv': text})
        t.check(f'script: {label}', (out, err), (out_exp, [f'** Warning: report.nuv line {warn[5:]}'] if warn else []))
        status, out, err = run(exe, ['--do', 'do %report.nuv'], files={'report.nuv': text})
        t.check(f'do: {label}', (out, err), (out_exp, [f'** Warning: report.nuv line {warn[5:]}'] if warn else []))
    status, out, err = run(exe, ['--do', 'print 1 x: [2\n3'])
    t.check('--do', (out, err), (['1'], ['** Warning: --do line 1: "[" is never closed']))
    # load and do of a string keep silent.
    status, out, err = run(exe, ['--do', 'probe load "[1 2" probe do "(3"'])
    t.check('load is silent', (out, err), (['[1 2]', '3'], []))
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
