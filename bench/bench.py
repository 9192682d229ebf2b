#!/usr/bin/env python3
"""Measure what a checker run costs, against its targets, its yardsticks
and the checkers an organiser would write instead.

Builds the CMake checker and its suite, the same source static by each
compiler setting of padding_builds in ci/lib.sh (g++ and clang++ on
glibc, with and without their vectorizers, clang++ on libc++ 14 and 19,
g++ on musl) and dynamically linked, two floor programs on glibc and on
musl, and the alternatives in bench/; makes the input files in a
temporary directory, and prints tables that it also writes, with the
machine and the date, into bench/RESULTS.md, and a plot of how the cost
grows into bench/cost.svg.  Each build is held to the targets of
bench/targets.py, and what a run needs to the limits stated in
contract/limits.txt, which it only reads; the script exits 1 when a target
is missed or a need passes its limit.  Needs the packages of
facts/packages.txt, the benchmark's among them; libc++ 19 where
--libcxx19-root names it.  It shows its progress on standard error.
"""

import argparse
import datetime
import importlib.util
import os
import subprocess
import sys
import tempfile

from bench import padding
from bench.compare import beats_floor, farm, grow, plot, side_by_side, verdicts
from bench.compare import sections as compare_sections
from bench.measure import (BENCH, PADDING, REPO, TRAILING, commit, lib_sh, machine,
                     progress, sh, size, table, version)
from bench.targets import (ENVIRONMENTS, MEMORY, RUNNER_MEASURE, Targets, limits, per_build,
                           runner)
from facts import packages

# log2 of the largest padding of the growth plot, by default.
GROW_TOP = 26


# The counts of runs, each an option: its name, its default and what it
# counts.
RUN_COUNTS = (
    ("pairs", 500, "runs in turn behind each small-answer ratio, for each build"),
    ("padding-pairs", 41, "runs in turn with cat behind each padding ratio, the median of "
     "the pairs' ratios"),
    ("alt-pairs", 200, "runs in turn behind each program's cost side by side"),
    ("limit-runs", 60, "runs behind each least resource limit"),
    ("farm-runs", 500, "distinct file pairs judged by each batch of the farm"),
    ("farm-rounds", 10, "pairs of batches, program and floor, in turn, for each program "
     "and count"),
)


def options():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name, default, what in RUN_COUNTS:
        ap.add_argument("--" + name, type=int, default=default,
                        help=what + " (default %(default)s)")
    ap.add_argument("--grow-top", type=int, default=GROW_TOP,
                    help="log2 of the largest padding in the growth plot "
                    "(default %%(default)s, %s)" % size(1 << GROW_TOP))
    ap.add_argument("--build", default=os.path.join(REPO, "build-bench"),
                    help="build directory (default %(default)s)")
    ap.add_argument("--runner-only", action="store_true",
                    help="measure only checker-judge against the bare checker, and "
                    "put its row, with the commit it measured, into RESULTS.md in "
                    "place of the one there")
    ap.add_argument("--libcxx19-root", default=os.environ.get("LIBCXX19_ROOT"),
                    help="libc++ 19 unpacked, as ci/libcxx.sh takes it "
                    "(default $LIBCXX19_ROOT; without it, no libc++ 19 row)")
    return ap.parse_args()


def build(o):
    """The programs, each as its command words before the four arguments."""
    progress("building the checker, the suite, the floor and the alternatives")
    b = o.build
    sh("cmake", "-S", REPO, "-B", b, "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=ON", "-DCHECKER_STATIC=ON", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", b, "--target", "checker", "checker_test", "checker-judge",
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
    # instruction guard measures, by the one recipe in ci/lib.sh.
    builds = []
    env = dict(os.environ)
    if o.libcxx19_root:
        env["LIBCXX19_ROOT"] = o.libcxx19_root
    else:
        env.pop("LIBCXX19_ROOT", None)
    listing = lib_sh("padding_builds", env=env, capture=True)
    # Two floors on each C library, so that each build is held to its own
    # (a small answer costs far fewer instructions on musl): raw system
    # calls, and the checker's own C stream calls without parsing, each
    # built by the same recipe with the same compiler and flags as that
    # library's first build.
    floors, stdio_floors = {}, {}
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
            stdio_floors[libc] = [out("floor-stdio-" + libc)]
            lib_sh("build_static", stdio_floors[libc][0], compiler,
                   os.path.join(BENCH, "floor_stdio.cpp"), env=env)
    # The checker of the tables that set it beside other programs: the
    # first build, g++ on glibc, made as its floor is made.
    return {"checker": builds[0][1], "checker label": builds[0][0],
            "floor": floors["glibc"], "cmake checker": [out("checker")],
            "checker, dynamic": [out("checker-dynamic")],
            "compilers": {"CXX": version(cxx), "CC": version(cc)},
            "alternatives": alternatives, "builds": builds, "floors": floors,
            "stdio floors": stdio_floors, "runner": [out("checker-judge")],
            "suite": out(os.path.join("tests", "checker_test"))}


def make_files(d):
    files = {"score": os.path.join(d, "score")}
    for name, data in (("reference", b"42\n"), ("small", b"42"),
                       ("trailing", padding.ANSWER)):
        files[name] = os.path.join(d, name)
        with open(files[name], "wb") as f:
            f.write(data)
    with open(files["trailing"], "r+b") as f:
        f.truncate(len(padding.ANSWER) + TRAILING)  # sparse: costs no disk
    files.update(padding.write(d, PADDING))
    return files


def against_cat(cat):
    """The timings against cat, (build, padding, Pairs), in words: what
    cat took, what the checker took more, and how far the pairs of one
    row disagree."""
    cats = [r.a * 1e3 for _, _, r in cat]
    more = [(r.b - r.a) * 1e3 for _, _, r in cat]
    spread = max(r.high - r.low for _, _, r in cat)
    if min(more) < 0:
        checker = "between %.1f ms less and %.1f ms more" % (-min(more), max(more))
    else:
        checker = "%.1f to %.1f ms more" % (min(more), max(more))
    return ("in this run `cat` took %.1f to %.1f ms and the checker %s (the medians of "
            "every row against `cat`), and the middle half of one row's pairs' ratios "
            "spread over as much as %.2f" % (min(cats), max(cats), checker, spread))


def spoken(words):
    return ", ".join(words[:-1]) + " and " + words[-1] if len(words) > 1 else words[0]


def write_results(o, p, t, cat, lims, wrong, side, rates, beaten):
    P, T = size(PADDING), size(TRAILING)
    sections = [(
        "## Each build against its targets\n\nThe one source file built "
        "static at `-O2` by each compiler setting of `padding_builds` in "
        "`ci/lib.sh`, as CI's instruction guard builds it. A small answer "
        "is timed in turn with the floor of the same C library (%d pairs), "
        "%s after the answer in turn with a small answer (%d pairs), and "
        "%s of padding before the answer in turn with `cat` of the same "
        "file (%d pairs); each ratio shows the two medians it divides, but "
        "against `cat`, where it is the median of the pairs' ratios, beside "
        "the two medians. Wall time against `cat` is held to a loose target "
        "and the instructions a byte to today's reader: %s, while the "
        "instruction counts do not move at all; so the counts hold the cost, "
        "and wall time only a gross fault, such as a read that the C library "
        "splits. Instructions are those of one run under callgrind, against two "
        "floors: the checker's own C stream calls without parsing "
        "(`bench/floor_stdio.cpp`), and raw system calls, one read per file "
        "(`bench/floor.cpp`), the limit, shown without a target. `read()` "
        "calls are counted by strace. The targets are those of "
        "`bench/targets.py`." % (o.pairs, T, o.pairs, P, o.padding_pairs, against_cat(cat)),
        table(("build", "case and measure", "result", "target", "verdict"), t.rows))]
    tables, others, checks, _ = lims
    environments = [name for name, _ in ENVIRONMENTS]
    header = (["path"] + ["%s, environment %s" % (what, " / ".join(environments))
                          for _, what in MEMORY] +
              ["stack beyond the arguments and environment"])
    sections.append((
        "## What a run needs\n\nThe least `prlimit` limit of each kind with "
        "which the checker still runs right on each path of `contract/paths.txt`: "
        "exit status, console and score file as without limits, in each of %d "
        "runs (the stack's start moves from run to run), in each environment: "
        "%s. The kernel counts the arguments and the environment against the "
        "stack limit, so the last column gives the stack less their bytes, a "
        "pointer to each included. Below the memory limits a run dies of "
        "SIGSEGV, or, dynamic, fails to load. The limits stated to a grading "
        "host are the contract: they stand in `contract/limits.txt`, which is "
        "reviewed and edited by hand and which the limits test reads; the "
        "benchmark never writes it, but fails where twice the most that a path "
        "needs of memory, or the open files a verdict needs, passes the limit "
        "stated there, and names the line to put there instead.\n\nThe static "
        "checker of the CMake build, the default one:" % (
            o.limit_runs, spoken(environments)),
        table(header, tables["static"])))
    sections.append((
        "The same source linked dynamically (`checker, dynamic` below), which "
        "needs the loader and the shared libraries besides:",
        table(header, tables["dynamic"])))
    sections.append((
        "What a verdict of the static build needs besides; below the open "
        "files it exits 1.",
        table(("limit", "least"), others)))
    sections.append((
        "Each need against its limit in `contract/limits.txt`, the static build's "
        "keys bare and the dynamic build's after `dynamic-`:",
        table(("key", "need", "twice the need", "stated", "verdict"), checks)))
    sections += compare_sections(o, p, wrong, side, rates, beaten)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    text = ["# Benchmark results", "",
            "Written by `python3 -m bench.bench` on %s, measuring %s." % (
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


def runner_row(o, p, t):
    """The runner's rows alone, measured now, in place of RESULTS.md's."""
    with tempfile.TemporaryDirectory(prefix="checker-bench-") as d:
        runner(t, p, make_files(d), o)
    path = os.path.join(BENCH, "RESULTS.md")
    with open(path) as f:
        lines = f.read().split("\n")
    label = t.rows[0][0]
    ours = "| %s | %s" % (label, RUNNER_MEASURE.split(" as ")[0])
    lines = [line for line in lines if not line.startswith(ours)]
    # After the last row of the build, in the targets table.
    last = max(i for i, line in enumerate(lines) if line.startswith("| %s | " % label))
    rows = ["| %s | %s | %s (%s, alone) | %s | %s |" % (
        build_label, measure, shown, commit(), target, verdict)
        for build_label, measure, shown, target, verdict in t.rows]
    lines[last + 1:last + 1] = rows
    with open(path, "w") as f:
        f.write("\n".join(lines))
    print("\n".join(rows))
    return 0 if t.all_met() else 1


def main():
    if "--runner-only" not in sys.argv and importlib.util.find_spec("matplotlib") is None:
        # Debian's matplotlib belongs to the system's Python, which another
        # python3 on PATH may shadow.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and \
                os.access(system, os.X_OK):
            progress("no matplotlib here; going on under", system)
            os.execve(system, [system, "-m", "bench.bench"] + sys.argv[1:],
                      dict(os.environ, PYTHONPATH=REPO))
        sys.exit("bench: matplotlib is missing (Debian: %s)" % packages.package_of("matplotlib"))
    o = options()
    p = build(o)
    t = Targets([label for label, _, _ in p["builds"]])
    if o.runner_only:
        return runner_row(o, p, t)
    with tempfile.TemporaryDirectory(prefix="checker-bench-") as d:
        files = make_files(d)
        pairs, cat = per_build(t, p, files, o)
        runner(t, p, files, o)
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
    t.add(p["checker label"],
          "grading farm, runs per second against the floor, every core at once",
          "the floor was beaten: no figure" if beaten else
          "%.2f (%.0f / %.0f)" % (mine / floors, mine, floors),
          0 if beaten else mine / floors,
          "grading farm, %d at once, runs per second against the floor" % n)
    write_results(o, p, t, cat, lims, wrong, side, rates, beaten)
    for row in t.missed():
        progress("missed: %s, %s: %s, target %s" % row[:4])
    faults = lims[3]
    for fault in faults:
        progress(fault)
    return 0 if t.all_met() and not faults else 1


if __name__ == "__main__":
    sys.exit(main())
