#!/usr/bin/env python3
"""Measure what a checker run costs, side by side with its yardsticks and
with the checkers an organiser would write instead.

Builds the release checker, the same source static by each compiler
setting of padding_builds in .ci/lib.sh (g++ and clang++ on glibc, with
and without their vectorizers, clang++ on libc++ 14 and 19, g++ on musl)
and dynamically linked, a floor program on glibc and on musl, and the
alternatives in bench/; makes the input files in a temporary directory, and
prints tables that it also writes, with the machine and the date, into
bench/RESULTS.md, and a plot of how the cost grows into bench/cost.svg.
Needs cmake, g++, clang++ with libc++, musl-tools, GoogleTest, hyperfine,
valgrind, strace, prlimit, GNU time (/usr/bin/time) and matplotlib; libc++
19 where --libcxx19-root names it.  It shows its progress on standard
error.
"""

import argparse
import concurrent.futures
import datetime
import importlib.util
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
MIB = 1 << 20

sys.path.insert(0, os.path.join(REPO, "tests"))
from sets import test_set  # noqa: E402

# One colour and marker for each program, the same in every panel.
STYLE = {
    "checker": ("#d62728", "o"),
    "C++ >>, dynamic": ("#1f77b4", "s"),
    "C++ >>, static": ("#17becf", "D"),
    "C fscanf %d": ("#ff7f0e", "^"),
    "Python split, int": ("#2ca02c", "v"),
    "floor": ("#7f7f7f", "x"),
    "cat": ("#9467bd", "+"),
}


def options():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pairs", type=int, default=500,
                    help="runs in turn behind each small-answer ratio, for "
                    "each build (default 500)")
    ap.add_argument("--padding-pairs", type=int, default=30,
                    help="runs in turn with cat behind each padding ratio "
                    "(default 30)")
    ap.add_argument("--alt-pairs", type=int, default=200,
                    help="runs in turn behind each program's cost side by "
                    "side (default 200)")
    ap.add_argument("--limit-runs", type=int, default=60,
                    help="runs behind each least resource limit (default 60)")
    ap.add_argument("--farm-runs", type=int, default=500,
                    help="distinct file pairs judged by each batch of the farm "
                    "(default 500)")
    ap.add_argument("--farm-rounds", type=int, default=10,
                    help="pairs of batches, program and floor, in turn, for "
                    "each program and count (default 10)")
    ap.add_argument("--grow-top", type=int, default=26,
                    help="log2 of the largest padding in the growth plot "
                    "(default 26, 64 MiB)")
    ap.add_argument("--build", default=os.path.join(REPO, "build-bench"),
                    help="build directory (default build-bench)")
    ap.add_argument("--libcxx19-root", default=os.environ.get("LIBCXX19_ROOT"),
                    help="libc++ 19 unpacked, as .ci/libcxx.sh takes it "
                    "(default $LIBCXX19_ROOT; without it, no libc++ 19 row)")
    return ap.parse_args()


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, **kw)


def progress(*what):
    sys.stderr.write("bench: %s\n" % " ".join(str(w) for w in what))
    sys.stderr.flush()


def table(header, rows):
    """A markdown table, as lines."""
    out = ["| " + " | ".join(header) + " |",
           "| " + " | ".join("---" for _ in header) + " |"]
    for r in rows:
        out.append("| " + " | ".join(str(c).replace("|", "\\|") for c in r) + " |")
    return out


# --- Building ----------------------------------------------------------------

def build(o):
    """The programs, each as its command words before the four arguments."""
    progress("building the checker, the suite, the floor and the alternatives")
    b = o.build
    sh("cmake", "-S", REPO, "-B", b, "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=ON", "-DCHECKER_STATIC=ON", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", b, "--target", "checker", "checker_test",
       stdout=subprocess.DEVNULL)
    cxx = os.environ.get("CXX", "c++")
    cc = os.environ.get("CC", "cc")
    src = os.path.join(REPO, "src", "checker.cpp")

    def out(name):
        return os.path.join(b, name)

    # As an organiser builds them: -O2, dynamic unless asked.
    stream = os.path.join(BENCH, "alt_stream.cpp")
    sh(cxx, "-O2", "-o", out("alt-stream"), stream)
    sh(cxx, "-O2", "-static", "-o", out("alt-stream-static"), stream)
    sh(cc, "-O2", "-o", out("alt-scanf"), os.path.join(BENCH, "alt_scanf.c"))
    sh(cxx, "-std=c++17", "-O2", "-o", out("checker-dynamic"), src)
    alternatives = {
        "C++ >>, dynamic": [out("alt-stream")],
        "C++ >>, static": [out("alt-stream-static")],
        "C fscanf %d": [out("alt-scanf")],
        "Python split, int": [sys.executable, os.path.join(BENCH, "alt_python.py")],
    }
    # The same source built static by each compiler setting that CI's
    # instruction guard measures, by the one recipe in .ci/lib.sh.
    builds = []
    env = dict(os.environ)
    if o.libcxx19_root:
        env["LIBCXX19_ROOT"] = o.libcxx19_root
    else:
        env.pop("LIBCXX19_ROOT", None)
    listing = subprocess.run(["bash", "-c", ". .ci/lib.sh && padding_builds"],
                             cwd=REPO, env=env, check=True, capture_output=True,
                             text=True).stdout
    # A floor on each C library, so that each build is held to its own (a
    # small answer costs far fewer instructions on musl), built by the
    # same recipe with the same compiler and flags as that library's first
    # build.
    floors = {}
    for n, entry in enumerate(listing.splitlines()):
        label, compiler = entry.split("\t", 1)
        libc = "musl" if "musl" in label else "glibc"
        binary = out("checker-build-%d" % n)
        progress("building", label)
        lib_sh("build_static", binary, compiler, env=env)
        builds.append((label, [binary], libc))
        if libc not in floors:
            floors[libc] = [out("floor-" + libc)]
            lib_sh("build_static", floors[libc][0], compiler,
                   os.path.join(BENCH, "floor.cpp"), env=env)
    # The checker of the tables that set it beside other programs: the
    # first build, g++ on glibc, made as its floor is made.
    return {"checker": builds[0][1], "checker label": builds[0][0],
            "floor": floors["glibc"], "cmake checker": [out("checker")],
            "checker, dynamic": [out("checker-dynamic")],
            "compilers": {"CXX": version(cxx), "CC": version(cc)},
            "alternatives": alternatives, "builds": builds, "floors": floors,
            "suite": out(os.path.join("tests", "checker_test"))}


def version(compiler):
    """The first line of what a compiler says it is."""
    r = subprocess.run([compiler, "--version"], capture_output=True, text=True)
    return r.stdout.splitlines()[0] if r.returncode == 0 and r.stdout else compiler


def lib_sh(function, *args, env=None, capture=False):
    """Runs a function of .ci/lib.sh, the one home of the build recipes."""
    r = subprocess.run(["bash", "-c", '. .ci/lib.sh && "$@"', "lib.sh", function,
                        *args], cwd=REPO, env=env or os.environ, check=True,
                       capture_output=capture, text=True)
    return r.stdout if capture else None


def make_files(d):
    files = {}

    def put(name, data):
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(data)
        files[name] = path

    put("reference", b"42\n")
    put("small", b"42")
    put("trailing", b"42\n")
    with open(files["trailing"], "r+b") as f:
        f.truncate(3 + 1024 * MIB)  # sparse: costs no disk
    rng = random.Random(1)
    mixed = bytes(rng.choice(b" \t\n\v\f\r") for _ in range(MIB))
    put("whitespace", mixed * 64 + b"42\n")
    put("spaces", b" " * (64 * MIB) + b"42\n")
    put("zeros", b"0" * (64 * MIB) + b"42\n")
    files["score"] = os.path.join(d, "score")
    return files


# --- Measuring ---------------------------------------------------------------

def quote(cmd):
    return " ".join(cmd)


def in_turn(a, b, pairs):
    """Median wall times of a and b, timed by hyperfine, run in turn.

    On a shared machine the speed drifts by more than the difference being
    measured; running the two alternately, A B A B ..., and each first in
    every other pair, puts every drift on both alike.
    """
    times = {quote(a): [], quote(b): []}
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        for i in range(pairs + 10):
            pair = [quote(a), quote(b)] if i % 2 == 0 else [quote(b), quote(a)]
            sh("hyperfine", "-N", "-i", "--style", "none", "-r", "1",
               "--export-json", out.name, *pair,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if i < 10:
                continue  # warm-up
            with open(out.name) as f:
                for r in json.load(f)["results"]:
                    times[r["command"]].extend(r["times"])
    return (statistics.median(times[quote(a)]),
            statistics.median(times[quote(b)]))


def median_time(cmd, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        sh("hyperfine", "-N", "-i", "--style", "none", "-w", "1", "-r", str(runs),
           "--export-json", out.name, quote(cmd),
           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out.name) as f:
            return json.load(f)["results"][0]["median"]


def instructions(cmd):
    with tempfile.NamedTemporaryFile() as out:
        r = subprocess.run(["valgrind", "--tool=callgrind",
                            "--callgrind-out-file=" + out.name] + cmd,
                           capture_output=True, text=True)
    return int(re.search(r"Collected : (\d+)", r.stderr).group(1))


def peak_kib(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd,
                       capture_output=True, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def read_calls(checker, judged, reference):
    out = lib_sh("read_calls", checker, judged, reference, capture=True).strip()
    return int(out) if out else 0


def commit():
    """The commit measured, and whether the sources differ from it."""
    head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=REPO,
                          capture_output=True, text=True).stdout.strip()
    if not head:
        return "sources outside git"
    dirty = subprocess.run(["git", "status", "--porcelain", "--", "src",
                            "CMakeLists.txt", ".ci/lib.sh"], cwd=REPO,
                           capture_output=True, text=True).stdout.strip()
    return "commit %s%s" % (head, ", with changes to the sources" if dirty else "")


def machine():
    model, mem = "unknown processor", ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    mem = "%.0f GiB" % (int(line.split()[1]) / MIB)
    except OSError:
        pass
    cxx = subprocess.run([os.environ.get("CXX", "c++"), "--version"],
                         capture_output=True, text=True).stdout.splitlines()[0]
    return "%s, %d cores, %s, %s %s, %s" % (
        model, os.cpu_count(), mem, platform.system(), platform.release(), cxx)


class Targets:
    """Rows of measured results against their targets."""

    def __init__(self):
        self.rows = []

    def add(self, build, case, measure, value, target, ok):
        """ok is None where there is no target to meet."""
        self.rows.append((build, case, measure, value, target,
                          "-" if ok is None else "met" if ok else "MISSED"))

    def all_met(self):
        return all(r[5] != "MISSED" for r in self.rows)


def per_build(t, p, files, o):
    """Each build against its floor, against itself and against cat; the
    small answer's times in turn with the floor, for each build."""
    def run(judged, cmd):
        return cmd + [files[judged], "unused", files["reference"], files["score"]]

    def ratio(a, b, unit=None):
        """a / b, with the two: seconds shown in unit, or counts."""
        if unit is None:
            return "%.3f (%d / %d)" % (a / b, a, b)
        scale, digits = {"µs": (1e6, 0), "ms": (1e3, 1)}[unit]
        return "%.3f (%.*f %s / %.*f %s)" % (a / b, digits, a * scale, unit,
                                             digits, b * scale, unit)

    pairs = {}
    for label, cmd, libc in p["builds"]:
        floor = p["floors"][libc]
        progress(label, ": small answer against the floor, %d pairs" % o.pairs)
        t_floor, t_small = in_turn(run("small", floor), run("small", cmd), o.pairs)
        pairs[label] = (t_small, t_floor)
        t.add(label, "small answer", "wall time, against the %s floor" % libc,
              ratio(t_small, t_floor, "µs"), "≤ 1.10", t_small / t_floor <= 1.10)
        i_floor, i_small = instructions(run("small", floor)), instructions(run("small", cmd))
        t.add(label, "small answer", "instructions, against the %s floor" % libc,
              ratio(i_small, i_floor), "≤ 1.10", i_small / i_floor <= 1.10)
        progress(label, ": 1 GiB after the answer against a small answer")
        t_small2, t_trailing = in_turn(run("small", cmd), run("trailing", cmd), o.pairs)
        t.add(label, "1 GiB after the answer", "wall time, against a small answer",
              ratio(t_trailing, t_small2, "µs"), "≤ 1.10", t_trailing / t_small2 <= 1.10)
        i_trailing = instructions(run("trailing", cmd))
        t.add(label, "1 GiB after the answer", "instructions, against a small answer",
              ratio(i_trailing, i_small), "≤ 1.01", i_trailing / i_small <= 1.01)
        bound = 3.0 if "no vectorizer" in label else 1.3
        for name, what in (("whitespace", "mixed whitespace"), ("spaces", "spaces"),
                           ("zeros", "zeros")):
            progress(label, ": 64 MiB of %s first against cat, %d pairs" % (
                what, o.padding_pairs))
            t_cat, t_chk = in_turn(["cat", files[name]], run(name, cmd), o.padding_pairs)
            t.add(label, "64 MiB of %s first" % what, "wall time, against cat",
                  ratio(t_chk, t_cat, "ms"), "≤ %.1f" % bound, t_chk / t_cat <= bound)
        for name in ("whitespace", "zeros"):
            per = (instructions(run(name, cmd)) - i_small) / (64 * MIB)
            t.add(label, "64 MiB of %s first" % ("mixed whitespace" if name ==
                                                  "whitespace" else name),
                  "instructions a byte of padding", "%.2f" % per,
                  "≤ 2.0, the CI guard's bound", per <= 2.0)
        reads = read_calls(cmd[0], files["spaces"], files["reference"])
        t.add(label, "64 MiB of spaces first", "read() calls, with the reference's two",
              "%d" % reads, "≤ 300", 0 < reads <= 300)
        kib = max(peak_kib(run(n, cmd)) for n in ("small", "trailing", "whitespace", "zeros"))
        t.add(label, "every case", "peak resident memory", "%d KiB" % kib,
              "≤ 1024 KiB", kib <= 1024)
    for libc, floor in p["floors"].items():
        t.add("floor, %s" % libc, "small answer", "peak resident memory",
              "%d KiB" % peak_kib(run("small", floor)), "-", None)
    return pairs


# Each path a run can take, as the arguments after the checker's name: the
# judged file, the unused one, the reference, the score file.  {d} is the
# run's own directory, which holds a score file and nothing else.
PATHS = (
    ("verdict 5", ("{small}", "unused", "{reference}", "{d}/score")),
    ("verdict 0", ("{wrong}", "unused", "{reference}", "{d}/score")),
    ("verdict 0, no judged file", ("{d}/none", "unused", "{reference}", "{d}/score")),
    ("cannot create the score file", ("{small}", "unused", "{reference}", "{d}/none/score")),
    ("cannot open the reference", ("{small}", "unused", "{d}/none", "{d}/score")),
    ("cannot read the reference", ("{small}", "unused", "{d}", "{d}/score")),
    ("reference holds no value", ("{small}", "unused", "{novalue}", "{d}/score")),
    ("cannot write the score file", ("{small}", "unused", "{reference}", "/dev/full")),
    ("usage", ("{small}", "unused", "{reference}")),
)

# A run's environment: none, and a few KiB, as a grading host passes on.
ENVIRONMENTS = (
    ("empty environment", {}),
    ("4 KiB of environment", {"PATH": "/usr/local/bin:/usr/bin:/bin",
                              "LANG": "C.UTF-8", "HOME": "/nonexistent",
                              "JUDGE": "x" * 4000}),
)

MEMORY = (("as", "address space"), ("data", "data"), ("stack", "stack"))


def limits(p, files, d, repeats):
    """The least address space, data and stack with which each path of a
    run still runs right, in each environment: the exit status, the console
    and the score file all as they are without limits, in each of repeats
    runs (the stack's start moves from run to run).  Also the open files
    and the file size a verdict needs."""
    checker = p["cmake checker"][0]
    prlimit = shutil.which("prlimit")
    for name, data in (("wrong", b"41\n"), ("novalue", b"abc\n")):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    names = dict(files, wrong=os.path.join(d, "wrong"),
                 novalue=os.path.join(d, "novalue"))

    def outcome(args, run_dir, env, limit=()):
        score = os.path.join(run_dir, "score")
        if os.path.exists(score):
            os.remove(score)
        r = subprocess.run([prlimit, *limit, "--", checker, *args], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True)
        got = None
        if os.path.exists(score):
            with open(score, "rb") as f:
                got = f.read()
        return r.returncode, r.stdout, r.stderr, got

    def least(task):
        (path, argv), (_, env), flag = task
        run_dir = tempfile.mkdtemp(dir=d)
        args = [a.format(d=run_dir, **names) for a in argv]
        right = outcome(args, run_dir, env)

        def holds(bytes_):
            return all(outcome(args, run_dir, env, ["--%s=%d" % (flag, bytes_)])
                       == right for _ in range(repeats))

        lo, hi = 0, 64 * MIB
        while hi - lo > 1024:
            mid = (lo + hi) // 2
            if holds(mid):
                hi = mid
            else:
                lo = mid
        return task, hi

    progress("resource limits on every path")
    tasks = [(path, env, flag) for path in PATHS for env in ENVIRONMENTS
             for flag, _ in MEMORY]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        found = {(t[0][0], t[1][0], t[2]): hi for t, hi in pool.map(least, tasks)}
    rows = []
    for path, _ in PATHS:
        rows.append([path] + ["%.0f / %.0f KiB" % tuple(
            found[(path, env, flag)] / 1024 for env, _ in ENVIRONMENTS)
            for flag, _ in MEMORY])
    most = [max(v for k, v in found.items() if k[2] == flag)
            for flag, _ in MEMORY]
    rows.append(["the most of any path"] + ["%.0f KiB" % (m / 1024) for m in most])
    # Twice the most, rounded up to a figure easy to write.
    units = (256 * 1024, 256 * 1024, 16 * 1024)
    rows.append(["stated: twice the most, rounded up"] + [
        "%d KiB" % (-(-2 * m // u) * u // 1024) for m, u in zip(most, units)])

    def verdict(limit, close_streams=False):
        run_dir = tempfile.mkdtemp(dir=d)
        args = [files["small"], "unused", files["reference"],
                os.path.join(run_dir, "score")]
        cmd = [prlimit, limit, "--", checker] + args
        if close_streams:
            cmd = ["sh", "-c", '"$@" <&- >&- 2>&-', "sh"] + cmd
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0 or not os.path.exists(args[3]):
            return False
        with open(args[3]) as f:
            return f.read() == "5\n"

    others = [
        ("open files", "%d (%d with standard input, output and error closed)" % (
            next(n for n in range(16) if verdict("--nofile=%d" % n)),
            next(n for n in range(16) if verdict("--nofile=%d" % n, True)))),
        ("file size", "%d bytes" % next(
            n for n in range(16) if verdict("--fsize=%d" % n)))]
    return rows, others


def verdicts(p, programs, d):
    """For each program, the reading-rules cases it scores wrongly."""
    out = {}
    report = os.path.join(d, "verdicts.json")
    for name, cmd in programs.items():
        progress("verdicts:", name)
        subprocess.run([p["suite"], "--gtest_filter=" + test_set("reading-rules"),
                        "--gtest_output=json:" + report],
                       env=dict(os.environ, CHECKER_COMMAND=quote(cmd)),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(report) as f:
            cases = [c for s in json.load(f)["testsuites"] for c in s["testsuite"]
                     if "expected" in c]
        if not cases:
            sys.exit("bench: no reading-rules case ran for " + name)
        wrong = [c for c in cases if c["got"] != c["expected"]]
        out[name] = (len(cases), wrong)
    return out


def beats_floor(what, cost, shown):
    """A program that costs less than the floor (cost is its cost over the
    floor's) means the floor is wrong, or the figures noise: the message
    that says so, or None.  A tenth is left for noise."""
    if cost < 0.9:
        return "%s cost %.3f of the floor (%s)" % (what, cost, shown)
    return None


def side_by_side(p, files, pairs, measured):
    """Each program for a small answer, in turn with the floor, and with
    64 MiB of zeros before the answer.  The checker's pair is the one its
    build measured against its targets, so that one quantity has one
    value."""
    everyone = dict({"checker": p["checker"], "checker, dynamic": p["checker, dynamic"]},
                    **p["alternatives"], cat=["cat"])
    floor_small = p["floor"] + [files["small"], "unused", files["reference"], files["score"]]

    def args(name, judged):
        if name == "cat":
            return [files[judged]]
        return [files[judged], "unused", files["reference"], files["score"]]

    rows = []
    for name, cmd in everyone.items():
        progress("cost side by side:", name)
        full = cmd + args(name, "small")
        zeros = cmd + args(name, "zeros")
        if name == "checker":
            t_p, t_f = measured
        else:
            t_f, t_p = in_turn(floor_small, full, pairs)
        beaten = beats_floor(name, t_p / t_f,
                             "%.0f µs against %.0f µs" % (t_p * 1e6, t_f * 1e6))
        if beaten:
            sys.exit("bench: %s: the floor is no floor; no results written" % beaten)
        rows.append((name, "%.3f (%.0f µs / %.0f µs)" % (t_p / t_f, t_p * 1e6, t_f * 1e6),
                     instructions(full), "%d KiB" % peak_kib(full),
                     "%.0f ms, %d KiB" % (median_time(zeros, 5) * 1e3, peak_kib(zeros))))
    rows.append(("floor", "-", instructions(floor_small),
                 "%d KiB" % peak_kib(floor_small), "-"))
    return rows


def grow(programs, d, top):
    """Wall time against padding before the answer and text after it."""
    # From 1 KiB to 2**top bytes before the answer, and to 16 times that
    # after it: 64 MiB and 1 GiB at the default top.
    sizes = [1 << k for k in range(10, top + 1, 2)]
    after = [1 << k for k in range(10, top + 5, 2)]
    rng = random.Random(1)
    mixed = bytes(rng.choice(b" \t\n\v\f\r") for _ in range(MIB))
    ref = os.path.join(d, "reference")
    score = os.path.join(d, "grow-score")
    path = os.path.join(d, "grow")
    curves = {}
    for kind, ns in (("whitespace before", sizes), ("zeros before", sizes),
                     ("after the answer", after)):
        for n in ns:
            with open(path, "wb") as f:
                if kind == "whitespace before":
                    f.write((mixed * (n // len(mixed) + 1))[:n] + b"42\n")
                elif kind == "zeros before":
                    f.write(b"0" * n + b"42\n")
                else:
                    f.write(b"42\n")
                    f.truncate(3 + n)  # sparse
            for name, cmd in programs.items():
                if name == "floor" and kind != "after the answer":
                    continue  # it reads only the first page
                full = cmd + ([path] if name == "cat" else [path, "unused", ref, score])
                progress("growth: %s, %s, %d KiB" % (kind, name, n >> 10))
                t = median_time(full, 3 if n >= 1 << 24 else 10)
                curves.setdefault(kind, {}).setdefault(name, []).append((n, t))
    return curves


def plot(curves, svg):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    # Fixed ids and no date, so that the same figures make the same file.
    plt.rcParams["svg.hashsalt"] = "checker"
    plt.rcParams["font.size"] = 11
    fig, axes = plt.subplots(1, 3, figsize=(12, 4.6), sharey=True)
    for ax, (kind, by) in zip(axes, curves.items()):
        for name, points in by.items():
            colour, marker = STYLE[name]
            xs, ys = zip(*points)
            ax.plot(xs, [y * 1e3 for y in ys], color=colour, marker=marker,
                    markersize=5, label=name,
                    linewidth=2.8 if name == "checker" else 1.4)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title(kind)
        ax.set_xlabel("bytes")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("wall time, ms (median)")
    names = [n for n in STYLE if any(n in by for by in curves.values())]
    handles = [plt.Line2D([], [], color=STYLE[n][0], marker=STYLE[n][1],
                          linewidth=2.8 if n == "checker" else 1.4) for n in names]
    fig.legend(handles, names, loc="lower center", ncol=len(names), frameon=False)
    fig.suptitle("Cost of one run against the size of the input")
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    fig.savefig(svg, metadata={"Date": None})


def farm(programs, floor, d, runs, rounds):
    """Runs per second over distinct files, one at a time and nproc at once:
    each program in turn with the floor, batch for batch, rounds times,
    each first in every other pair, and the medians of the rates."""
    root = os.path.join(d, "farm")
    lines = []
    for i in range(runs):
        sub = os.path.join(root, str(i))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "j"), "w") as f:
            f.write(" %d\n" % (i if i % 3 else i + 1))
        with open(os.path.join(sub, "r"), "w") as f:
            f.write("%d\n" % i)
        lines.append("%s/j unused %s/r %s/s" % (sub, sub, sub))
    listing = os.path.join(d, "farm-list")
    with open(listing, "w") as f:
        f.write("\n".join(lines) + "\n")

    def rate(cmd, jobs):
        t0 = time.monotonic()
        with open(listing) as f:
            sh("xargs", "-P", str(jobs), "-n", "4", *cmd, stdin=f)
        return runs / (time.monotonic() - t0)

    rates = {}
    for name, cmd in programs.items():
        for jobs in (1, os.cpu_count()):
            progress("farm: %s, %d at a time, in turn with the floor, %d pairs of %d runs" % (
                name, jobs, rounds, runs))
            mine, floors = [], []
            for k in range(rounds):
                if k % 2 == 0:
                    floors.append(rate(floor, jobs))
                    mine.append(rate(cmd, jobs))
                else:
                    mine.append(rate(cmd, jobs))
                    floors.append(rate(floor, jobs))
            rates[(name, jobs)] = (statistics.median(mine), statistics.median(floors))
    return rates


# --- Reporting ---------------------------------------------------------------

def write_results(o, p, t, lims, wrong, side, rates, beaten):
    n = os.cpu_count()
    sections = [(
        "## Each build against its targets\n\nThe one source file built "
        "static at `-O2` by each compiler setting of `padding_builds` in "
        "`.ci/lib.sh`, as CI's instruction guard builds it. A small answer "
        "is timed in turn with the floor of the same C library (%d pairs), "
        "1 GiB after the answer in turn with a small answer (%d pairs), and "
        "64 MiB of padding before the answer in turn with `cat` of the same "
        "file (%d pairs); each ratio shows the two medians it divides. "
        "Instructions are those of one run under callgrind; `read()` calls "
        "are counted by strace." % (o.pairs, o.pairs, o.padding_pairs),
        table(("build", "case", "measure", "result", "target", "verdict"), t.rows))]
    rows, others = lims
    sections.append((
        "## What a run needs\n\nThe least `prlimit` limit of each kind with "
        "which the static checker of the CMake build, the default one, still "
        "runs right on each path: exit status, "
        "console and score file as without limits, in each of %d runs (the "
        "stack's start moves from run to run), with an empty environment and "
        "with 4 KiB of it. Below the memory limits a run dies of SIGSEGV." %
        o.limit_runs,
        table(["path"] + ["%s, empty / 4 KiB of environment" % what
                          for _, what in MEMORY], rows)))
    sections.append((
        "What a verdict needs besides; below the open files it exits 1.",
        table(("limit", "least"), others)))
    vrows = []
    for name, (total, bad) in wrong.items():
        fives = [b for b in bad if b["got"] == "5"]
        zeros = [b for b in bad if b["got"] != "5"]
        ex = "; ".join('`%s`: %s, %s' % (b["judged"], b["got"] or "nothing",
                                        b["expected"])
                       for b in fives[:2] + zeros[:1])
        vrows.append((name, total, len(bad), len(fives), len(zeros), ex or "-"))
    sections.append((
        "## Verdicts over the reading-rules table\n\nHow many of the suite's "
        "reading-rules cases (`Table/ReadingRules.*`, read from the suite's "
        "JSON output) each program scores otherwise than the rules. A wrong 5 "
        "awards an answer that is wrong; a wrong 0 refuses a right one.",
        table(("program", "cases", "wrong", "wrong 5", "wrong 0",
               "examples (input: gave, right)"), vrows)))
    sections.append((
        "## Cost side by side\n\nA small answer, each program in turn with the "
        "glibc floor: the ratio of the two medians, and the two (%d pairs; the "
        "checker is the `%s` build, and its pair the one of the targets table, "
        "%d pairs). `checker, dynamic` is the same source built by `%s "
        "-std=c++17 -O2` alone (%s); the `>>` checkers are built by the same "
        "compiler, `fscanf` by %s. The last column is the median of 5 runs with "
        "64 MiB of zeros before the answer, and the peak memory of one. `cat` "
        "reads the judged file only." % (
            o.alt_pairs, p["checker label"], o.pairs, os.environ.get("CXX", "c++"),
            p["compilers"]["CXX"], p["compilers"]["CC"]),
        table(("program", "wall time against the floor, small answer",
               "instructions", "peak memory", "64 MiB of zeros first"), side)))
    sections.append((
        "## How the cost grows\n\n![Cost against input size](cost.svg)\n\n"
        "Median wall time against the padding before the answer (mixed "
        "whitespace, or zeros) and against what follows it (a sparse file), by "
        "hyperfine. The floor reads only the first page, so it stands only in "
        "the last panel.", []))
    everyone = sorted({k[0] for k in rates}, key=list(STYLE).index)
    farm_text = (
        "## A grading farm\n\n%d runs over distinct files, through `xargs -P`, one at "
        "a time and %d at once, each program in turn with the floor, batch for "
        "batch, over %d pairs, each first in every other pair: the medians of "
        "the rates, and their ratio." % (o.farm_runs, n, o.farm_rounds))
    if beaten:
        sections.append((farm_text + " No table: a program beat the floor, so the "
                         "figures are noise or the floor is wrong (%s)." %
                         "; ".join(beaten), []))
    else:
        def cell(name, jobs):
            mine, floors = rates[(name, jobs)]
            return "%.2f (%.0f / %.0f)" % (mine / floors, mine, floors)
        sections.append((farm_text, table(
            ("program", "runs/s against the floor, 1 at a time",
             "runs/s against the floor, %d at once" % n),
            [(name, cell(name, 1), cell(name, n)) for name in everyone])))
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    text = ["# Benchmark results", "",
            "Written by `python3 bench/bench.py` on %s, measuring %s." % (
                when, commit()), "",
            "Machine: %s." % machine(), "",
            "Wall times are medians of single runs timed by hyperfine, the two "
            "commands of a ratio run in turn, A B A B ... (%d pairs for the small "
            "answer). Instructions are counted by `valgrind --tool=callgrind`; "
            "memory is the peak resident set from `/usr/bin/time`." % o.pairs, ""]
    for head, lines in sections:
        if head:
            text += [head, ""]
        if lines:
            text += lines + [""]
    with open(os.path.join(BENCH, "RESULTS.md"), "w") as f:
        f.write("\n".join(text))
    print("\n".join(text))


def main():
    if importlib.util.find_spec("matplotlib") is None:
        # Debian's matplotlib belongs to the system's Python, which another
        # python3 on PATH may shadow.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and \
                os.access(system, os.X_OK):
            progress("no matplotlib here; going on under", system)
            os.execv(system, [system] + sys.argv)
        sys.exit("bench: matplotlib is missing (Debian: python3-matplotlib)")
    o = options()
    p = build(o)
    t = Targets()
    with tempfile.TemporaryDirectory(prefix="checker-bench-") as d:
        files = make_files(d)
        pairs = per_build(t, p, files, o)
        lims = limits(p, files, d, o.limit_runs)
        programs = dict({"checker": p["checker"]}, **p["alternatives"])
        wrong = verdicts(p, programs, d)
        side = side_by_side(p, files, o.alt_pairs, pairs[p["checker label"]])
        everyone = dict(programs, floor=p["floor"])
        plot(grow(dict(everyone, cat=["cat"]), d, o.grow_top),
             os.path.join(BENCH, "cost.svg"))
        rates = farm(programs, p["floor"], d, o.farm_runs, o.farm_rounds)
    n = os.cpu_count()
    # Throughput: the floor's must be the highest, at either count, or the
    # farm's table is not written.
    beaten = [b for (name, jobs), (mine, floors) in rates.items() for b in [beats_floor(
        "%s, %d at a time" % (name, jobs), floors / mine,
        "%.0f runs/s against %.0f" % (mine, floors))] if b]
    mine, floors = rates[("checker", n)]
    t.add(p["checker label"], "grading farm, %d at once" % n,
          "runs per second, in turn with the floor",
          "the floor was beaten: no figure" if beaten else
          "%.2f (%.0f / %.0f)" % (mine / floors, mine, floors),
          "≥ 0.95", not beaten and mine / floors >= 0.95)
    write_results(o, p, t, lims, wrong, side, rates, beaten)
    return 0 if t.all_met() else 1


if __name__ == "__main__":
    sys.exit(main())
