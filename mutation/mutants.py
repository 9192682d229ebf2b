#!/usr/bin/env python3
"""Mutation testing: how many one-token faults in the checker the suite sees.

Makes every classic one-token mutant of src/checker.cpp (relational,
arithmetic, logical and bitwise operators, integer and character constants
one either side, those of a #define too, the score texts swapped, true
and false swapped, a statement deleted, a condition negated), builds each
with the flags of the build's compile_commands.json, and judges it with the build's test suite
through CHECKER_COMMAND, stopping at the first failing test.  A mutant
that fails a test, or hangs past the timeout, is caught.  One that passes
is then held to the instruction guard, bench/padding_cost.sh, which
fails a skip of padding that costs too many instructions a byte; what only
the guard catches is reported apart, since a mutant slow on pure padding
may still give a wrong verdict on other files, which the suite must see.
mutants.txt lists the mutants that change nothing observable, and those
that are only slow, each with its reason.  Any other survivor, or catch by
the guard alone, is listed, and makes the script exit 1.

	python3 -m mutation.mutants [-B build] [--sample N|FRACTION] [--seed S] [-j JOBS] (--help for all)

The build must have been configured and built (the suite is its
tests/checker_test).  The load tests are left out: their many runs and
their file of several GiB take long, and a mutant seldom shows only
there.  The sets of tests come from tests/sets.txt.
"""

import argparse
import json
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from tests.sets import test_set

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(REPO, "src", "checker.cpp")
# Instructions a byte of padding, counted: it fails above its bound.
GUARD = os.path.join(REPO, "bench", "padding_cost.sh")


# The table tests first, which catch most mutants in a second, with one
# byte value in eight of the block tests; then, for what passes, the block
# tests in full and the generated cases.
STAGES = [(test_set("tables"), {"CHECKER_BLOCK_STEP": "8"}),
          (test_set("blocks"), {}), (test_set("generated"), {})]

# The mutants not counted as survivors, each with its reason, by kind.
KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutants.txt")


def known_mutants():
    """{kind: [(line, mutant, why)]} from mutants.txt."""
    kinds, kind, record = {}, None, {}

    def close():
        if record:
            if kind is None or set(record) != {"line", "mutant", "why"}:
                sys.exit("mutants: a malformed record in %s: %r" % (KNOWN, record))
            kinds[kind].append((record["line"], record["mutant"], record["why"]))
            record.clear()

    with open(KNOWN) as f:
        for text in f:
            text = text.rstrip("\n")
            if text.startswith("#"):
                continue
            if not text.strip():
                close()
            elif re.fullmatch(r"\[(\w+)\]", text):
                close()
                kind = text[1:-1]
                kinds[kind] = []
            else:
                key, _, value = text.partition(": ")
                record[key] = value
        close()
    for need in ("equivalent", "memory", "slow"):
        kinds.setdefault(need, [])
    return kinds


# Seconds one checker run may take before the suite kills it.
RUN_TIMEOUT = 10

# --- Tokens -----------------------------------------------------------------

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<pp>^[ \t]*\#[^\n]*)
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<number>(?:0[xX][0-9a-fA-F']+|[0-9][0-9']*)[uUlL]*)
  | (?P<word>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<punct><<=|>>=|->\*?|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||::|
               [-+*/%&|^]=|\.\.\.|[-+*/%<>=!&|^~?:;,.(){}\[\]])
""", re.X | re.S | re.M)


class Tok:
    def __init__(self, kind, text, start):
        self.kind, self.text, self.start = kind, text, start

    @property
    def end(self):
        return self.start + len(self.text)


def tokens(src):
    out, pos = [], 0
    while pos < len(src):
        m = TOKEN.match(src, pos)
        if not m:
            sys.exit("mutants: cannot read %r at offset %d" % (src[pos:pos + 20], pos))
        if m.lastgroup not in ("space", "comment", "pp"):
            out.append(Tok(m.lastgroup, m.group(), pos))
        pos = m.end()
    return out


# --- Mutants ----------------------------------------------------------------

RELATIONAL = ["<", "<=", ">", ">=", "==", "!="]
SWAPS = {
    "&&": ["||"], "||": ["&&"], "&": ["|", "^"], "|": ["&", "^"],
    "^": ["&", "|"], "+": ["-", "*"], "-": ["+", "*"], "*": ["/", "+"],
    "/": ["*", "%"], "%": ["/", "*"], "<<": [">>"], ">>": ["<<"],
    "++": ["--"], "--": ["++"], "+=": ["-="], "-=": ["+="],
    "true": ["false"], "false": ["true"],
}
# Tokens after which + - * & ! are unary.
OPERAND_ENDS = {"number", "word", "string", "char"}
CLOSERS = {")", "]"}
KEYWORDS = {"return", "case", "sizeof"}
def unary(toks, i):
    if i == 0:
        return True
    p = toks[i - 1]
    if p.text in KEYWORDS:
        return True
    return not (p.kind in OPERAND_ENDS or p.text in CLOSERS)


def char_value(text):
    body = text[1:-1]
    simple = {"\\n": 10, "\\t": 9, "\\r": 13, "\\v": 11, "\\f": 12,
              "\\0": 0, "\\'": 39, "\\\\": 92, "\\a": 7, "\\b": 8}
    if body in simple:
        return simple[body]
    if body.startswith("\\x"):
        return int(body[2:], 16)
    return ord(body) if len(body) == 1 else None


def char_text(v):
    names = {9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r",
             0: "\\0", 39: "\\'", 92: "\\\\"}
    if v in names:
        return "'%s'" % names[v]
    if 0x20 <= v < 0x7f:
        return "'%s'" % chr(v)
    return "'\\x%02x'" % v


def number_mutants(text):
    m = re.match(r"(0[xX][0-9a-fA-F']+|[0-9][0-9']*)([uUlL]*)$", text)
    digits, suffix = m.group(1).replace("'", ""), m.group(2)
    v = int(digits, 16) if digits[:2] in ("0x", "0X") else int(digits, 8 if len(digits) > 1 and digits[0] == "0" else 10)
    out = [v + 1] + ([v - 1] if v > 0 else [])
    return ["%d%s" % (n, suffix) for n in out]


def matching(toks, i):
    """Index of the token closing the bracket opened at toks[i]."""
    pair = {"(": ")", "[": "]", "{": "}"}[toks[i].text]
    depth = 0
    for j in range(i, len(toks)):
        if toks[j].text == toks[i].text:
            depth += 1
        elif toks[j].text == pair:
            depth -= 1
            if depth == 0:
                return j
    return None


def mutants(src):
    """(start, end, replacement) edits of src, one mutant each."""
    # Every mutant of each token is made, whether or not it would build:
    # the build says which do not, and they are counted apart.
    toks = tokens(src)
    edits = []
    depth = 0  # inside a function or lambda body when above 0
    constant = False  # in a declaration of a constant at file scope
    for i, t in enumerate(toks):
        x = t.text
        if x == "{":
            depth += 1
        elif x == "}":
            depth -= 1
        if depth == 0:
            if i == 0 or toks[i - 1].text in (";", "}"):
                constant = x in ("constexpr", "static")
            if not constant or x == ";":
                continue
        rep = []
        if t.kind == "punct" and x in RELATIONAL:
            rep = [r for r in RELATIONAL if r != x]
        elif x in ("-", "+", "*", "&") and unary(toks, i):
            rep = [""] if x in "-+" else []
        elif x == "!" or x == "~":
            rep = [""]
        elif x in SWAPS and (t.kind == "punct" or t.kind == "word"):
            rep = SWAPS[x]
        elif t.kind == "number":
            rep = number_mutants(x)
        elif t.kind == "char":
            v = char_value(x)
            if v is not None:
                rep = [char_text(n) for n in (v - 1, v + 1) if 0 <= n < 256]
                rep += {"'+'": ["'-'"], "'-'": ["'+'"]}.get(x, [])
        elif t.kind == "string":
            swap = {'"5\\n"': ['"0\\n"'], '"0\\n"': ['"5\\n"']}
            rep = swap.get(x, [])
        for r in rep:
            edits.append((t.start, t.end, r))
        # Negated conditions.
        if x in ("if", "while") and i + 1 < len(toks) and toks[i + 1].text == "(":
            j = matching(toks, i + 1)
            a, b = toks[i + 1].end, toks[j].start
            edits.append((a, b, "!(" + src[a:b] + ")"))
    # The numbers that definitions of the preprocessor give, such as the
    # full score's default, which no token of the code holds.
    for m in re.finditer(r"^[ \t]*#define[ \t]+\w+[ \t]+([0-9]+)[ \t]*$", src, re.M):
        for r in number_mutants(m.group(1)):
            edits.append((m.start(1), m.end(1), r))
    # Deleted statements: from after ; { or } to the next ; at bracket
    # depth 0, inside a body.
    depth = 0
    parens = 0  # inside the parentheses of a for, whose parts are no statements
    i = 0
    while i < len(toks):
        x = toks[i].text
        starts = depth > 0 and parens == 0 and \
            (i == 0 or toks[i - 1].text in (";", "{", "}")) and \
            x not in ("else", "case", "default", "{", "}")
        parens += (x == "(") - (x == ")")
        if x == "{":
            depth += 1
        elif x == "}":
            depth -= 1
        elif starts:
            j, level = i, 0
            while j < len(toks):
                y = toks[j].text
                if y in "([":
                    level += 1
                elif y in ")]":
                    level -= 1
                elif y == "{" or y == "}":
                    break
                elif y == ";" and level == 0:
                    break
                j += 1
            # A function's last return, deleted, leaves it without one, which
            # builds where -Wreturn-type is no error and then runs into
            # undefined behaviour: no verdict of the suite would mean much.
            last_return = x == "return" and j + 1 < len(toks) and \
                toks[j + 1].text == "}" and depth == 1
            if j > i and j < len(toks) and toks[j].text == ";" and \
                    not last_return:
                edits.append((toks[i].start, toks[j].end, ""))
        i += 1
    return edits


def describe(src, edit):
    start, end, rep = edit
    ls = src.rfind("\n", 0, start) + 1
    le = src.find("\n", start)
    le = len(src) if le < 0 else le
    line = src.count("\n", 0, start) + 1
    before = src[ls:le]
    if end > le:  # spans lines
        mutated = "(deleted)" if rep == "" else (before[:start - ls] + rep).split("\n")[0]
    else:
        mutated = before[:start - ls] + rep + before[end - ls:]
    return line, before.strip(), mutated.strip()


# --- Building and judging ----------------------------------------------------

def compile_command(build, source=SOURCE, target="checker"):
    """The words that compile a mutant of source, less the source and the
    output, and the link options of CMake's target."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = json.load(f)
    for entry in db:
        if os.path.realpath(entry["file"]) == os.path.realpath(source):
            words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            break
    else:
        sys.exit("mutants: %s not in %s/compile_commands.json" % (source, build))
    # Compile and link in one step, as the project links it.
    out, skip = [], False
    for w in words:
        if skip:
            skip = False
            continue
        if w in ("-o", "-c"):
            skip = w == "-o"
            continue
        if os.path.exists(w) and os.path.realpath(w) == os.path.realpath(source):
            continue
        out.append(w)
    # The link options as CMake links the target: the options of its link
    # line, less the output.
    with open(os.path.join(build, "CMakeFiles", target + ".dir", "link.txt")) as f:
        words = shlex.split(f.read())
    link = [w for i, w in enumerate(words[1:], 1)
            if w.startswith("-") and w != "-o" and words[i - 1] != "-o"]
    return out, link


def check_stages(suite):
    """Every stage must select tests, or a mutant would pass unjudged."""
    for stage, _ in STAGES:
        listed = subprocess.run([suite, "--gtest_list_tests", "--gtest_filter=" + stage],
                                capture_output=True, text=True, check=True).stdout
        if not re.search(r"^  \S", listed, re.M):
            sys.exit("mutants: the suite has no test in %s" % stage)


def within(timeout, cmd, **kw):
    """The exit status of cmd, run in a session of its own, or None when it
    outran timeout and was killed with all it had started."""
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        return None


def run_suite(suite, binary, timeout, scratch, guarded):
    """caught, hung or survived, and the test that caught it."""
    env = dict(os.environ, CHECKER_COMMAND=binary, TMPDIR=scratch,
               CHECKER_RUN_TIMEOUT=str(RUN_TIMEOUT))
    log = os.path.join(scratch, "suite.log")
    for stage, variables in STAGES:
        with open(log, "w") as out:
            # Its own session, so that a hung checker dies with the suite,
            # and its own directory, for the files that a mutant may make
            # where it stands (one that opens argv[5] opens the first
            # environment variable's name).
            status = within(timeout, [suite, "--gtest_fail_fast", "--gtest_brief=1",
                                      "--gtest_filter=" + stage],
                            stdout=out, stderr=subprocess.STDOUT,
                            env=dict(env, **variables), cwd=scratch)
            if status is None:
                return "hung", "the suite's deadline"
        if status != 0:
            with open(log, errors="replace") as f:
                text = f.read()
            failed = re.findall(r"^\[  FAILED  \] (\S+)", text, re.M)
            by = failed[0] if failed else "exit status %d" % status
            return ("hung" if "timed out" in text else "caught"), by
    # The suite cannot see speed; the instruction guard can, and a mutant
    # that skips padding a byte at a time is caught by it.  Not on a
    # sanitizer build, whose every instruction is instrumented.
    if not guarded:
        return "survived", ""
    status = within(timeout, [GUARD, binary], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, cwd=scratch,
                    env=dict(os.environ, TMPDIR=scratch))
    if status is None:
        return "hung", "the instruction guard's deadline"
    if status != 0:
        return "guard", "the instruction guard"
    return "survived", ""


def options():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-B", "--build", default=os.path.join(REPO, "build"),
                    help="configured and built build directory (default: build)")
    ap.add_argument("--sample", help="judge only N mutants, or a FRACTION of them")
    ap.add_argument("--seed", type=int, default=1, help="seed of the sample")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count(),
                    help="mutants judged at once (default: one per core)")
    ap.add_argument("--timeout", type=float, default=600,
                    help="seconds before a suite run counts as hung (each "
                    "checker run has %d)" % RUN_TIMEOUT)
    ap.add_argument("--only", metavar="REGEX",
                    help="only mutants of lines that match REGEX")
    ap.add_argument("-v", "--verbose", action="store_true",
                    help="also show each caught mutant and the test that caught it")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    return ap.parse_args()


def choose(src, a):
    """Every distinct mutant, and those of them to judge."""
    seen, every = {src}, []
    for e in mutants(src):
        text = src[:e[0]] + e[2] + src[e[1]:]
        if text not in seen:
            seen.add(text)
            every.append((e, text))
    chosen = every
    if a.only:
        chosen = [m for m in chosen if re.search(a.only, describe(src, m[0])[1])]
    if a.sample:
        n = float(a.sample)
        k = round(n * len(chosen)) if n < 1 else int(n)
        chosen = random.Random(a.seed).sample(chosen, min(k, len(chosen)))
        chosen.sort(key=lambda m: m[0][0])
    return every, chosen


class Tally:
    """The verdicts so far, shown as the run goes."""

    KINDS = ("built", "no build", "caught", "hung", "guard", "slow", "equivalent",
             "survived")

    def __init__(self, total, verbose, claims=frozenset()):
        self.counts = dict.fromkeys(self.KINDS, 0)
        self.total, self.done, self.verbose = total, 0, verbose
        self.survivors = []
        self.guarded = []  # caught only by the guard, and not known as slow
        self.misrecorded = []  # caught by the suite, yet recorded as not
        self.slow_seen = []
        # The records that say the suite cannot see a mutant.
        self.claims = claims
        self.lock = threading.Lock()
        self.tty = sys.stderr.isatty()

    def say(self, text):
        if self.tty:
            sys.stderr.write("\r\033[K")
        sys.stderr.write(text + "\n")

    def record(self, built, verdict, by, where):
        line, before, after = where
        with self.lock:
            self.counts["built"] += built
            self.counts[verdict] += 1
            if verdict == "survived":
                self.survivors.append(where)
                self.say("survivor: line %d: %s  ->  %s" % where)
            if verdict == "slow":
                self.slow_seen.append(where)
            if verdict == "guard":
                self.guarded.append(where)
                self.say("caught only by the instruction guard: line %d: %s  ->  %s" % where)
            if verdict in ("caught", "hung") and where[1:] in self.claims:
                self.misrecorded.append(where)
                self.say("caught by the suite, yet recorded in mutants.txt as not: "
                         "line %d: %s  ->  %s" % where)
            if self.verbose and verdict in ("caught", "hung"):
                self.say("%s: line %d: %s  ->  %s%s" % (
                    verdict, line, before, after, " by " + by if by else ""))
            self.done += 1
            self.progress()

    def progress(self):
        c = self.counts
        line = ("mutants: %d/%d judged, %d built, %d did not build, %d caught (%d hung), "
                "%d only by the guard (%d known slow), %d equivalent, %d survivors" % (
                    self.done, self.total, c["built"], c["no build"],
                    c["caught"] + c["hung"], c["hung"], c["guard"] + c["slow"],
                    c["slow"], c["equivalent"], c["survived"]))
        if self.tty:
            sys.stderr.write("\r\033[K" + line)
        elif self.done % 10 == 0 or self.done == self.total:
            sys.stderr.write(line + "\n")
        sys.stderr.flush()


def judge_all(src, chosen, a, suite, flags, link, known, tally, sanitized):
    def judge(m):
        e, text = m
        with tempfile.TemporaryDirectory(prefix="checker-mutant-") as d:
            path = os.path.join(d, "checker.cpp")
            with open(path, "w") as f:
                f.write(text)
            binary = os.path.join(d, "checker")
            # A function that ends without its return is no mutant to judge.
            built = subprocess.run(flags + ["-Werror=return-type", path, "-o",
                                            binary] + link,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL).returncode == 0
            verdict, by = run_suite(suite, binary, a.timeout, d, not sanitized) \
                if built else ("no build", "")
        where = describe(src, e)
        if verdict == "survived" and where[1:] in known["equivalent"]:
            verdict = "equivalent"
        # A plain build's reads past the buffer may be slow as well.
        if verdict == "guard" and (where[1:] in known["slow"] or
                                   (not sanitized and where[1:] in known["memory"])):
            verdict = "slow"
        tally.record(built, verdict, by, where)

    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        list(pool.map(judge, chosen))
    if tally.tty:
        sys.stderr.write("\n")


def report(src, every, chosen, a, tally, sanitized, elapsed, kinds):
    c = tally.counts
    print("%d mutants of %d%s: %d did not build, %d caught by the suite (%d of them "
          "hung), %d caught only by the instruction guard, %d equivalent, %d survivors, "
          "in %.0f s" % (
              len(chosen), len(every),
              " (sample, seed %d)" % a.seed if a.sample else "",
              c["no build"], c["caught"] + c["hung"], c["hung"], c["guard"] + c["slow"],
              c["equivalent"], c["survived"], elapsed))
    slow = {(b, m): why for b, m, why in kinds["slow"] + kinds["memory"]}
    if tally.slow_seen:
        print("  caught only by the guard, slow but right on every verdict:")
        for line, before, after in sorted(tally.slow_seen):
            print("  line %d: %s\n      ->  %s\n      (%s)" % (
                line, before, after, slow[(before, after)]))
    for title, rows in (("survivors", tally.survivors),
                        ("caught only by the guard, not known to be right on every "
                         "verdict: a test must see it, or mutants.txt say why it is "
                         "only slow", tally.guarded)):
        if rows:
            print("  %s:" % title)
        for line, before, after in sorted(rows):
            print("  line %d: %s\n      ->  %s" % (line, before, after))
    if not sanitized:
        print("  (mutants that only write past the buffer are taken as "
              "equivalent here; -B a sanitizer build judges them)")
    # Over every mutant, judged or not, so that a sample finds them too.
    made = {describe(src, e)[1:] for e, _ in every}
    stale = [(b, m) for rows in kinds.values() for b, m, _ in rows if (b, m) not in made]
    for b, m in stale:
        print("  stale record in mutants.txt, no such mutant: %s  ->  %s" % (b, m))
    for line, before, after in sorted(tally.misrecorded):
        print("  stale record in mutants.txt, the suite catches it: line %d: %s  ->  %s" % (
            line, before, after))
    return stale + tally.misrecorded


def main():
    a = options()
    with open(SOURCE) as f:
        src = f.read()
    # Absolute: the suite runs in each mutant's own directory.
    suite = os.path.join(os.path.abspath(a.build), "tests", "checker_test")
    if not os.access(suite, os.X_OK):
        sys.exit("mutants: no suite at %s; build it first" % suite)
    check_stages(suite)
    flags, link = compile_command(a.build)
    every, chosen = choose(src, a)
    if a.list:
        for e, _ in chosen:
            print("%d: %s  ->  %s" % describe(src, e))
        return 0

    kinds = known_mutants()
    sanitized = any(f.startswith("-fsanitize=") and "address" in f for f in flags)
    known = {kind: {(b, m) for b, m, _ in kinds[kind]} for kind in kinds}
    if not sanitized:
        known["equivalent"] = known["equivalent"] | known["memory"]
    # What only reads past the buffer counts among the equivalents of a
    # plain build, not of a sanitizer build, which must catch it.
    tally = Tally(len(chosen), a.verbose, known["equivalent"] | known["slow"])
    started = time.monotonic()
    judge_all(src, chosen, a, suite, flags, link, known, tally, sanitized)
    stale = report(src, every, chosen, a, tally, sanitized,
                   time.monotonic() - started, kinds)
    return 1 if tally.survivors or tally.guarded or stale else 0


if __name__ == "__main__":
    sys.exit(main())
