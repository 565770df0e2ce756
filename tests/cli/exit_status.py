#!/usr/bin/env python3
"""The exit status of scripts and --do code: an uncaught error gives 1,
quit/return n gives n modulo 256, quit, halt and the end give 0."""
import os, sys
from clitest import run, Table

CASES = [
    # (label, script text, expected status)
    ('end of script', 'print 1', 0),
    ('uncaught error', 'print 1 / 0', 1),
    ('error inside a function', 'f: func [] [first []] f', 1),
    ('error caught by try', 'try [1 / 0] print 2', 0),
    ('error caught by attempt', 'attempt [1 / 0]', 0),
    ('throw with no catch', 'throw 5', 1),
    ('quit', 'quit print "no"', 0),
    ('halt', 'halt', 0),
    ('quit/return 3', 'quit/return 3', 3),
    ('quit/return 0', 'quit/return 0', 0),
    ('quit/return modulo 256', 'quit/return 258', 2),
    ('quit/return negative', 'quit/return -1', 255),
    ('quit/return in nested frames', 'f: does [loop 2 [try [quit/return 7]]] f', 7),
    ('quit/return after an error was caught', 'try [1 / 0] quit/return 4', 4),
    ('unknown word', 'no-such-word-here', 1),
]


def main():
    exe = os.path.abspath(sys.argv[1])
    t = Table()
    for label, text, status in CASES:
        got, _, _ = run(exe, ['s.nuv'], files={'s.nuv': text})
        t.check(f'script: {label}', got, status)
        got, _, _ = run(exe, ['--do', text])
        t.check(f'--do: {label}', got, status)
    # A script that cannot be opened, and one read from standard input.
    got, _, err = run(exe, ['missing.nuv'])
    t.check('missing script', (got, err[:1]), (1, ['** Script error: cannot-open missing.nuv ']))
    return t.done()


if __name__ == '__main__':
    sys.exit(main())
