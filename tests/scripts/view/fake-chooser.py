#!/usr/bin/env python3
"""A stand-in for the file chooser, selected with N2_VIEW_CHOOSER. It speaks
the chooser protocol (arguments in, chosen paths out one a line, exit 0
chosen / 1 cancelled / other: no dialog) and answers from its --title:
  cancel      exit 1
  broken      exit 3 (no dialog could be shown)
  sleep N ... waits N seconds, then answers the paths after N
  echo        each argument after the program as a chosen "path", so a test
              sees exactly what the interpreter asked for
  anything else: the title's words are the chosen paths
With FAKE_CHOOSER_ANSWER set, that path is chosen whatever the title.
"""
import os, sys, time

args = sys.argv[1:]
title = args[args.index('--title') + 1] if '--title' in args else ''
if title == 'cancel':
    sys.exit(1)
if title == 'broken':
    sys.exit(3)
out = args if title == 'echo' else title.split()
if out[:1] == ['sleep']:
    time.sleep(float(out[1]))
    out = out[2:]
if os.environ.get('FAKE_CHOOSER_ANSWER'):
    out = [os.environ['FAKE_CHOOSER_ANSWER']]
sys.stdout.write(''.join(a.replace('\n', '\\n') + '\n' for a in out))
