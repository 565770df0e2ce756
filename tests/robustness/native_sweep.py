#!/usr/bin/env python3
"""Calls every native and function of the global context with odd arguments.

No argument may crash the interpreter: each call runs inside `attempt`, so a
native may answer anything or raise any error, but the process must reach the
end of its script and exit normally. One process per native; the natives
with effects outside the process (files, programs, windows, waiting,
quitting) are left out.

  native_sweep.py NUVIK [--random N] [--seed S] [NAME ...]

Without --random only fixed combinations are made (each odd value in each
argument position); --random N adds N random combinations per native.
"""
import argparse, os, random, subprocess, sys, tempfile

SKIP = set("""quit halt q exit wait call launch run browse do-browser set-browser-path
delete rename write save make-dir change-dir echo open close read-io write-io send
view unview show layout alert request-file local-request-file request-dir request
input ask read load library routine struct secure create-link list-dir
what-dir set-env access-os do-events protect unprotect break return
""".split())

# Lists each callable word: its name, N (native) or F (function), the number
# of plain arguments, then each refinement with its number of arguments.
LISTER = r'''NUVIK []
foreach w first system/words [
    f: get/any w
    if any [native? :f function? :f] [
        line: rejoin reduce [form w either native? :f [" N "] [" F "]]
        cur: none nargs: 0 refs: copy []
        foreach s third :f [
            case [
                refinement? s [cur: s append refs s append refs 0]
                any [word? s lit-word? s get-word? s] [
                    either cur [poke refs length? refs 1 + last refs] [nargs: nargs + 1]
                ]
                true []
            ]
        ]
        append line nargs
        foreach [r k] refs [append line rejoin reduce [" " mold r ":" k]]
        print line
    ]
]
'''

PRELUDE = r'''NUVIK []
v-obj: make object! [a: 1 b: "x"]
v-fn: func [x] [x]
v-err: attempt [make error! "boom"]
v-img: attempt [make image! 2x2]
v-bits: charset "ab"
; foreign values: a library, a struct with every field kind, a routine;
; made again by the calls that free the library
fresh-ffi: does [
    v-lib: attempt [load/library "libc.so.6"]
    v-struct: attempt [make struct! [a [int] b [char] c [string] d [struct!] e [double] f [pair]
        g [long] h [bool] i [logic] n [struct! [x [int] y [char]]]] none]
    v-routine: attempt [make routine! [s [string] return: [int]] v-lib "strlen"]
    ; getpid ignores its arguments, so every kind of argument can be tried on it
    v-any: attempt [make routine! [a [int] b [double] c [pair] d [struct!] e [char] f [long]
        g [string] h [bool] i [logic] return: [int]] v-lib "getpid"]
]
fresh-ffi
; fresh series before every call, so that no call works on what the calls
; before it grew
fresh: does [
    v-blk: copy [1 2 3]
    v-tail: tail copy [1 2 3]
    v-str-tail: tail copy "abc"
    v-deep: copy/deep [[[[[[1]]]]]]
    v-self: copy [1] append/only v-self v-self
]
'''

VALUES = [
    "none", "true", "0", "-1", "1", "7", "2147483648", "-9223372036854775808",
    "9223372036854775807", "1.5", "-0.0", "1e308", "0.0", '""', '"abc"', '"a^@b"',
    "#{}", "#{00FF}", "[]", "[1 2 3]", "[a b]", "(1)", "'w", "/ref", "'a/b", "10:20",
    "-0:0:1", "1-Jan-2000", "31-Dec-9999/23:59:59+14:00", "$1.5", "1x2", "-5x-5",
    "1.2.3", "255.255.255.255", "%nonexistent-file-xyz", '#"a"', "#issue", "<tag>",
    "user@ex.com", "http://127.0.0.1:1/", ":v-obj", ":v-fn", ":v-err", ":v-img",
    ":v-bits", ":v-blk", ":v-tail", ":v-str-tail", ":v-deep", ":v-self", "integer!",
    "block!", "string!", ":print", "'v-blk", "100000", ":v-lib", ":v-struct", ":v-routine",
    "struct!", "routine!",
]
# Calls the lister cannot show: the shapes `make` takes for routines and
# structs (more slots than its spec names), and routines called with every
# value in every argument position. Each X is replaced by each value.
EXTRA = {
    "make": ["make struct! X none", "make struct! [a [int] s [string] p [pair]] X",
             "make struct! reduce ['a X] none", "make routine! X v-lib \"strlen\"",
             "make routine! [s [string]] X \"strlen\"", "make routine! [s [string]] v-lib X",
             "make routine! reduce ['s X] v-lib \"strlen\"",
             "make routine! reduce [to set-word! 'return X] v-lib \"getpid\""],
    # after `fresh-ffi`, as `free` may have closed the library
    "free": ["fresh-ffi " + c for c in [
        "free X", "v-routine X",
        "v-any X 0 0 none 0 0 none none none", "v-any 0 X 1x1 none #\"a\" 0 \"\" true false",
        "v-any 0 0 X none 0 0 none none none", "v-any 0 0 0 X 0 0 none none none",
        "v-any 0 0 0 none X 0 none none none", "v-any 0 0 0 none 0 X none none none",
        "v-any 0 0 0 none 0 0 X none none", "v-any 0 0 0 none 0 0 none X none",
        "v-any 0 0 0 none 0 0 none none X",
        "v-struct/a: X", "v-struct/b: X", "v-struct/c: X", "v-struct/d: X", "v-struct/e: X",
        "v-struct/f: X", "v-struct/g: X", "v-struct/h: X", "v-struct/i: X", "v-struct/n: X",
        "v-struct/d: v-struct mold v-struct", "pick v-struct X"]],
}
FILLS = ["none", '"ab"', "[1 2]", "3"]
SMALL = ["none", "0", "2", "-3", '"ab"', "[1 2]", "1.5", ":v-blk", "'w", "100000"]


def calls(name, nargs, refs, rnd, nrandom):
    out = []
    if nargs == 0:
        out.append(name)
    for pos in range(nargs):
        for v in VALUES:
            for fill in (FILLS if nargs > 1 else FILLS[:1]):
                a = [fill] * nargs
                a[pos] = v
                out.append(name + " " + " ".join(a))
    for r, k in refs:
        for v in VALUES:
            a = [v] * nargs
            out.append(f"{name}{r} " + " ".join(a + [SMALL[(len(out) + j) % len(SMALL)] for j in range(k)]))
        for s in SMALL:
            a = [FILLS[len(out) % len(FILLS)]] * nargs
            out.append(f"{name}{r} " + " ".join(a + [s] * k))
    for shape in EXTRA.get(name, []):
        for v in VALUES:
            out.append(shape.replace("X", v))
    for _ in range(nrandom):
        chosen = [rf for rf in refs if rnd.random() < 0.3]
        a = [rnd.choice(VALUES) for _ in range(nargs)]
        b = [rnd.choice(SMALL) for rf in chosen for _ in range(rf[1])]
        out.append(name + "".join(rf[0] for rf in chosen) + " " + " ".join(a + b))
    return out


def run(nuvik, path, cwd, loop_limit="50"):
    env = dict(os.environ, N2_SKIP_VIEW="1", N2_LOOP_LIMIT=loop_limit)
    return subprocess.run([nuvik, path], capture_output=True, timeout=600, env=env,
                          stdin=subprocess.DEVNULL, cwd=cwd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("nuvik")
    ap.add_argument("--random", type=int, default=0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("names", nargs="*")
    o = ap.parse_args()
    nuvik = os.path.abspath(o.nuvik)
    rnd = random.Random(o.seed)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        lister = os.path.join(work, "list.nuv")
        with open(lister, "w") as f:
            f.write(LISTER)
        p = run(nuvik, lister, work, loop_limit="0")
        entries = [l.split() for l in p.stdout.decode("latin-1").splitlines() if len(l.split()) >= 3]
        entries = [e for e in entries if e[1] in ("N", "F") and e[2].isdigit()]
        if len(entries) < 100:
            print("could not list the natives:", p.stdout[-500:], p.stderr[-500:])
            return 1
        for e in entries:
            name, nargs = e[0], int(e[2])
            refs = [(x.split(":")[0], int(x.split(":")[1])) for x in e[3:]]
            if name in SKIP or (o.names and name not in o.names):
                continue
            path = os.path.join(work, "sweep.nuv")
            with open(path, "w") as f:
                f.write(PRELUDE)
                for c in calls(name, nargs, refs, rnd, o.random):
                    f.write(f"fresh attempt [{c}]\n")
                f.write('print "sweep-done"\n')
            try:
                p = run(nuvik, path, work)
                if p.returncode != 0 or b"sweep-done" not in p.stdout:
                    tail = (p.stderr or p.stdout)[-400:].decode("latin-1").strip()
                    failures.append(f"{name}: status {p.returncode}: {tail}")
            except subprocess.TimeoutExpired:
                failures.append(f"{name}: no end within 600 s")
        print(f"{len(entries)} callables listed")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


sys.exit(main())
