#!/usr/bin/env python3
"""Runs random expression programs through two builds of the interpreter and
compares what they print, byte for byte (standard output, standard error and
the exit status).

  plain_vs_fast.py FAST PLAIN [--seeds A-B] [--programs N] [--keep DIR]

FAST is a normal build, PLAIN one configured with NUVIK_PLAIN_WALK (the
evaluator without its fast paths), which is the reference: any difference is
a fault of a fast path. Each seed makes one program of many lines; every line
is an expression inside `try` whose value or error id is printed, so one
faulty line does not hide the ones after it. The programs come from native
names, infix operators and hostile literals (integers at their limits,
decimals, strings, blocks, none, unset words), nested in parens, operator
chains, refinement calls, the conditionals and the loops.

The programs found to differ are kept as fixed cases in cases/*.nuv beside
this file and run first.
Exits 77 (skipped) when a binary is missing, unless CI is set.
"""
import argparse, difflib, glob, os, random, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = r'''NUVIK []
show: func [code /local r] [
    set/any 'r try code
    either error? get/any 'r [print ["err" get in disarm r 'id]] [print mold/all get/any 'r]
]
big: 9223372036854775807
small: -9223372036854775808
i: 3 j: -2 k: 0 d: 2.5 s: "text" b: [1 2 3] n: none t: true f: false
add3: func [a b c] [a + b + c]
with-op: func [+ a b] [a + b]          ; an operator name that is a local here
chain3: func [a b c] [a * b - c < a]
count-down: func [m /local c] [c: 0 while [m > 0] [m: m - 1 c: c + 1] c]
pick-one: func [c x y] [either c [x] [y]]
twice: func [x /more m] [either more [x * m] [x + x]]
'''

INTS = ["0", "1", "-1", "2", "3", "7", "-7", "9223372036854775807", "-9223372036854775808",
        "9223372036854775806", "-9223372036854775807", "4611686018427387904", "65536", "255"]
DECS = ["0.0", "1.5", "-2.25", "1e308", "-1e308", "3.0", "0.1"]
OTHER = ['"abc"', '""', '"a b"', "[1 2]", "[]", "[a b c]", "none", "true", "false", "#\"x\"",
         "'w", "1x2", "50%"]
WORDS = ["i", "j", "k", "d", "s", "b", "n", "t", "f", "big", "small", "zz", "unset-word"]
ARITH = ["+", "-", "*", "/", "//"]
COMPARE = ["<", ">", "<=", ">=", "=", "<>", "=="]
LOGIC = ["and", "or", "xor"]
UNARY = ["negate", "absolute", "not", "even?", "odd?", "zero?", "positive?", "negative?", "type?",
         "length?", "first", "last", "copy", "mold", "form", "to-integer", "to-decimal",
         "none?", "integer?", "block?", "string?", "empty?", "head", "tail", "reverse copy",
         "complement", "square-root", "1 + ", "do", "reduce", "round", "to-string"]
BINARY = ["add", "subtract", "multiply", "divide", "remainder", "maximum", "minimum", "pick", "append copy",
          "equal?", "lesser?", "greater?", "same?", "and~", "or~", "power", "find", "select",
          "skip", "at", "join", "insert copy", "compose"]
REFCALLS = ["copy/part {s} {n}", "append/only copy {b} {x}", "find/last {s} {x}", "mold/only {x}",
            "round/to {x} {y}", "twice/more {x} {y}", "twice {x}", "pick-one {c} {x} {y}",
            "add3 {x} {y} {z}", "select/skip {b} {x} 2", "copy/deep {b}", "trim copy {s}",
            "remove/part copy {b} {n}", "insert/dup copy {b} {x} {n}"]


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.loopvar = 0

    def pick(self, xs):
        return self.r.choice(xs)

    def literal(self):
        roll = self.r.random()
        if roll < 0.45:
            return self.pick(INTS)
        if roll < 0.6:
            return self.pick(DECS)
        if roll < 0.8:
            return self.pick(WORDS)
        return self.pick(OTHER)

    def small_int(self):
        return self.pick(["0", "1", "2", "3", "-1", "i", "k", "j"])

    def block(self, depth):
        n = self.r.randint(0, 3)
        return "[" + " ".join(self.expr(depth - 1) for _ in range(n)) + "]"

    def cond(self, depth):
        roll = self.r.random()
        if roll < 0.4:
            return f"{self.operand(depth)} {self.pick(COMPARE)} {self.operand(depth)}"
        if roll < 0.55:
            return f"{self.operand(depth)} {self.pick(ARITH)} {self.operand(depth)} {self.pick(COMPARE)} {self.operand(depth)}"
        return self.expr(depth - 1)

    def operand(self, depth):
        if depth <= 0 or self.r.random() < 0.6:
            return self.literal()
        if self.r.random() < 0.5:
            return "(" + self.expr(depth - 1) + ")"
        return self.pick(UNARY) + " " + self.operand(depth - 1)

    def chain(self, depth):
        n = self.r.randint(1, 4)
        ops = ARITH * 3 + COMPARE + LOGIC
        parts = [self.operand(depth)]
        for _ in range(n):
            parts += [self.pick(ops), self.operand(depth)]
        return " ".join(parts)

    def counter(self):
        self.loopvar += 1
        return f"c{self.loopvar}"

    def expr(self, depth):
        if depth <= 0:
            return self.literal()
        r = self.r
        kind = r.randrange(22)
        if kind < 3:
            return self.chain(depth)
        if kind == 3:
            return self.operand(depth)
        if kind == 4:
            return f"{self.pick(UNARY)} {self.expr(depth - 1)}"
        if kind == 5:
            return f"{self.pick(BINARY)} {self.operand(depth)} {self.operand(depth)}"
        if kind == 6:
            vals = dict(s=self.pick(['"abcdef"', "s", self.literal()]), b=self.pick(["[1 2 3 4]", "b", self.literal()]),
                        n=self.small_int(), x=self.operand(depth), y=self.operand(depth), z=self.operand(depth),
                        c=self.cond(depth))
            return self.pick(REFCALLS).format(**vals)
        if kind == 7:
            tail = self.pick(["", "", f" {self.pick(ARITH + COMPARE)} {self.operand(depth)}"])
            return f"if {self.cond(depth)} {self.branch(depth)}{tail}"
        if kind == 8:
            tail = self.pick(["", "", f" {self.pick(ARITH + COMPARE)} {self.operand(depth)}"])
            return f"either {self.cond(depth)} {self.branch(depth)} {self.branch(depth)}{tail}"
        if kind == 9:
            return f"unless {self.cond(depth)} {self.branch(depth)}"
        if kind == 10:
            c = self.counter()
            lim = self.pick(["3", "0", "-1", "2", "k", "i"])
            step = self.pick(["+ 1", "+ 1", "+ 2"])
            return (f"{c}: 0 while [{c} < {lim}] [{c}: {c} {step} {self.expr(depth - 1)}]")
        if kind == 11:
            return f"loop {self.pick(['0', '1', '3', '-2', 'i', 'j', '2.5', 'n'])} {self.block(depth)}"
        if kind == 12:
            c = self.counter()
            return f"repeat {c} {self.pick(['0', '2', '3', '-1', 'i', '2.7'])} [{c} {self.pick(ARITH)} {self.operand(depth - 1)}]"
        if kind == 13:
            c = self.counter()
            series = self.pick(["[1 2 3]", "b", '"ab"', "[]", "[big small]", "[1 none 2.5]"])
            return f"foreach {c} {series} [{c} {self.pick(ARITH + COMPARE)} {self.operand(depth - 1)}]"
        if kind == 14:
            return f"try {self.block(depth)}"
        if kind == 15:
            return f"{self.pick(['any', 'all'])} {self.block(depth)}"
        if kind == 16:
            return f"{self.pick(['i', 'k', 'tmp', 'd'])}: {self.expr(depth - 1)}"
        if kind == 17:
            return f"({self.expr(depth - 1)}) {self.pick(ARITH + COMPARE)} ({self.expr(depth - 1)})"
        if kind == 18:
            return f"do {self.block(depth)}"
        if kind == 19:
            return f"{self.pick(['first', 'second', 'length?'])} reduce {self.block(depth)}"
        if kind == 20 and r.random() < 0.5:
            return (f"{self.pick(['with-op', 'chain3'])} "
                    f"{self.pick([':subtract', 'get first [*]', 'get first [-]', 'get first [//]', 'get first [<]', self.operand(depth)])} "
                    f"{self.operand(depth)} {self.operand(depth)}")
        if kind == 20 and r.random() < 0.5:
            return f"count-down {self.pick(['3', '0', '-1', 'i', '2.5', 'n'])}"
        if kind == 20 and r.random() < 0.3:
            op = self.pick(["-", "*", "<", "//", "="])
            return f"use [+] [+: get first [{op}] {self.chain(depth - 1)}]"
        if kind == 20:
            return f"either {self.cond(depth)} {self.literal()} {self.literal()}"
        return f"if/else {self.cond(depth)} {self.branch(depth)} {self.branch(depth)}"

    def branch(self, depth):
        roll = self.r.random()
        if roll < 0.35:
            return f"[{self.literal()}]"   # a branch of one value
        if roll < 0.45:
            return self.literal()         # not a block at all
        if roll < 0.5:
            return f"({self.expr(depth - 1)})"
        return self.block(depth)


def program(seed, lines):
    rnd = random.Random(seed)
    g = Gen(rnd)
    out = [PRELUDE]
    for _ in range(lines):
        out.append(f"show [{g.expr(rnd.randint(1, 4))}]\n")
    return "".join(out)


def run(binary, path, trace):
    env = dict(os.environ)
    env.pop("N2_TRACE", None)
    if trace:
        env["N2_TRACE"] = "1"
    env["N2_LOOP_LIMIT"] = "100000"
    try:
        p = subprocess.run([binary, path], capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def compare(fast, plain, path, label, trace=False):
    a, b = run(fast, path, trace), run(plain, path, trace)
    if a == b:
        return True
    print(f"DIFFERENT: {label}")
    for name, x, y in (("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
        if x != y:
            diff = difflib.unified_diff(y.decode(errors="replace").splitlines(), x.decode(errors="replace").splitlines(),
                                        f"plain {name}", f"fast {name}", lineterm="", n=1)
            print("\n".join(list(diff)[:40]))
    if a[0] != b[0]:
        print(f"exit: fast {a[0]} plain {b[0]}")
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fast")
    ap.add_argument("plain")
    ap.add_argument("--seeds", default="1-400")
    ap.add_argument("--lines", type=int, default=40)
    ap.add_argument("--keep", help="write each differing program to this folder")
    a = ap.parse_args()
    for b in (a.fast, a.plain):
        if not os.access(b, os.X_OK):
            print(f"missing binary {b}")
            sys.exit(1 if os.environ.get("CI") else 77)
    lo, hi = (int(x) for x in a.seeds.split("-"))
    bad = 0
    # every fourth program also with N2_TRACE, which notes positions as it goes
    cases = sorted(glob.glob(os.path.join(HERE, "cases", "*.nuv")))
    for c in cases:
        bad += not compare(a.fast, a.plain, c, os.path.basename(c))
    with tempfile.TemporaryDirectory() as work:
        for seed in range(lo, hi + 1):
            path = os.path.join(work, f"seed{seed}.nuv")
            with open(path, "w") as f:
                f.write(program(seed, a.lines))
            if not compare(a.fast, a.plain, path, f"seed {seed}", trace=seed % 4 == 0):
                bad += 1
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    with open(path) as src, open(os.path.join(a.keep, f"seed{seed}.nuv"), "w") as dst:
                        dst.write(src.read())
    total = len(cases) + hi - lo + 1
    print(f"{total - bad} passed, {bad} failed")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
