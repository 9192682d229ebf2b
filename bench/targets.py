"""What each build of the checker is held to, and what a run of it needs.

The targets stand in one table, TARGETS, which per_build applies to every
build and write_results puts into bench/RESULTS.md; the limits are the
least memory with which each path of a run still runs right, and the
limits stated to the grading host, twice that.
"""

import concurrent.futures
import os
import shutil
import subprocess
import tempfile

import padding
from measure import MIB, in_turn, instructions, pair_ratio, peak_kib, progress, read_calls

# The targets, by measure: "<=" or ">=", and the bound for each kind of
# build, the first whose key the build's label matches.  A key matches a
# label one of whose comma-separated parts begins with it ("musl", "no
# vectorizer", "clang++" of "clang++-19"), or each of whose parts does,
# or, "*", any.  A measure without a target (None) is shown with its ratio alone.
TARGETS = {
    "small answer, wall time against the floor of its C library":
        ("<=", [("*", 1.10)]),
    # Through the same C stream calls as the checker, without parsing; on
    # musl start-up is so small that the reading itself shows.
    "small answer, instructions against the C-stream floor":
        ("<=", [("musl", 1.20), ("*", 1.05)]),
    # Raw system calls, one read per file: the limit, which no checker
    # that reads through C streams can reach.
    "small answer, instructions against the system-call floor": None,
    "1 GiB after the answer, wall time against a small answer":
        ("<=", [("*", 1.10)]),
    "1 GiB after the answer, instructions against a small answer":
        ("<=", [("*", 1.01)]),
    # The median of the ratios of the pairs, each run in turn with cat.
    # The scan adds 2.5 to 3 ms to cat's 7 to 8 ms, and the ratio moves by
    # 0.2 to 0.4 from one run to the next here, so this bounds only a gross
    # fault; the instructions a byte below hold the cost.
    "64 MiB of padding first, wall time against cat":
        ("<=", [("no vectorizer", 2.0), ("*", 1.4)]),
    # Today's reader, from scripts/padding_bounds.txt, which the
    # instruction guard reads too.
    "64 MiB of mixed whitespace first, instructions a byte":
        ("<=", padding.figures("whitespace")),
    "64 MiB of zeros first, instructions a byte":
        ("<=", padding.figures("zeros")),
    # As many as the reader's sizes give.
    "64 MiB of spaces first, read() calls with the reference's":
        ("<=", [("*", padding.reads(64 * MIB))]),
    "every case, peak resident memory in KiB":
        ("<=", [("*", 1024)]),
    "grading farm, runs per second against the floor, every core at once":
        (">=", [("*", 0.95)]),
}


def target(measure, label):
    """The target text and the test of a figure, for a build; (None, None)
    for a measure without one."""
    rule = TARGETS[measure]
    if rule is None:
        return None, None
    sense, bounds = rule
    for key, bound in bounds:
        if padding.matches(key, label):
            text = "%s %g" % ("≤" if sense == "<=" else "≥", bound)
            return text, (lambda v, b=bound: v <= b) if sense == "<=" else \
                (lambda v, b=bound: v >= b)
    raise KeyError("no target of %s for %s" % (measure, label))


class Targets:
    """Rows of measured results against their targets."""

    def __init__(self):
        self.rows = []

    def add(self, build, measure, shown, value, what=None):
        """A figure of a build: shown as the text given, tested as value
        against the measure's target; what names the case where the
        measure's name does not."""
        text, test = target(measure, build)
        verdict = "-" if test is None else "met" if test(value) else "MISSED"
        self.rows.append((build, what or measure, shown, text or "-", verdict))

    def all_met(self):
        return all(r[4] != "MISSED" for r in self.rows)

    def missed(self):
        return [r for r in self.rows if r[4] == "MISSED"]


def ratio(a, b, unit=None):
    """a / b, with the two: seconds shown in unit, or counts."""
    if unit is None:
        return "%.3f (%d / %d)" % (a / b, a, b)
    scale, digits = {"µs": (1e6, 0), "ms": (1e3, 1)}[unit]
    return "%.3f (%.*f %s / %.*f %s)" % (a / b, digits, a * scale, unit,
                                         digits, b * scale, unit)


def per_build(t, p, files, o):
    """Each build against its floors, against itself and against cat; the
    small answer's times in turn with the floor, for each build."""
    def run(judged, cmd):
        return cmd + [files[judged], "unused", files["reference"], files["score"]]

    pairs = {}
    for label, cmd, libc in p["builds"]:
        floor, stdio = p["floors"][libc], p["stdio floors"][libc]
        progress(label, ": small answer against the floor, %d pairs" % o.pairs)
        t_floor, t_small = in_turn(run("small", floor), run("small", cmd), o.pairs)
        pairs[label] = (t_small, t_floor)
        t.add(label, "small answer, wall time against the floor of its C library",
              ratio(t_small, t_floor, "µs"), t_small / t_floor)
        i_small = instructions(run("small", cmd))
        i_stdio, i_floor = instructions(run("small", stdio)), instructions(run("small", floor))
        t.add(label, "small answer, instructions against the C-stream floor",
              ratio(i_small, i_stdio), i_small / i_stdio)
        t.add(label, "small answer, instructions against the system-call floor",
              ratio(i_small, i_floor), i_small / i_floor)
        progress(label, ": 1 GiB after the answer against a small answer")
        t_small2, t_trailing = in_turn(run("small", cmd), run("trailing", cmd), o.pairs)
        t.add(label, "1 GiB after the answer, wall time against a small answer",
              ratio(t_trailing, t_small2, "µs"), t_trailing / t_small2)
        i_trailing = instructions(run("trailing", cmd))
        t.add(label, "1 GiB after the answer, instructions against a small answer",
              ratio(i_trailing, i_small), i_trailing / i_small)
        for name, what in (("whitespace", "mixed whitespace"), ("spaces", "spaces"),
                           ("zeros", "zeros")):
            progress(label, ": 64 MiB of %s first against cat, %d pairs" % (
                what, o.padding_pairs))
            t_cat, t_chk, per_pair = pair_ratio(["cat", files[name]], run(name, cmd),
                                                o.padding_pairs)
            t.add(label, "64 MiB of padding first, wall time against cat",
                  "%.3f (medians %.1f ms / %.1f ms)" % (per_pair, t_chk * 1e3, t_cat * 1e3),
                  per_pair, "64 MiB of %s first, wall time against cat" % what)
        for name, what in (("whitespace", "mixed whitespace"), ("zeros", "zeros")):
            per = (instructions(run(name, cmd)) - i_small) / (64 * MIB)
            t.add(label, "64 MiB of %s first, instructions a byte" % what,
                  "%.2f" % per, round(per, 2))
        reads = read_calls(cmd[0], files["spaces"], files["reference"])
        t.add(label, "64 MiB of spaces first, read() calls with the reference's",
              "%d" % reads, reads if reads > 0 else float("inf"))
        kib = max(peak_kib(run(n, cmd)) for n in ("small", "trailing", "whitespace", "zeros"))
        t.add(label, "every case, peak resident memory in KiB", "%d KiB" % kib, kib)
    return pairs


TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
# The limits stated to the grading host, which this script writes and the
# limits test reads.
STATED = os.path.join(TESTS, "limits.txt")


def run_paths():
    """The files of a run's directory, {name: bytes}, and its paths, [(name,
    arguments)], from tests/paths.txt."""
    files, paths = {}, []
    with open(os.path.join(TESTS, "paths.txt")) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "file":
                files[words[1]] = words[2].replace("\\n", "\n").encode()
            elif words[0] == "path":
                paths.append((words[1], words[4:]))
    return files, paths


# A run's environment: none, a few KiB, as a grading host passes on, and a
# large one, which the kernel counts against the stack limit.
ENVIRONMENTS = (
    ("empty", {}),
    ("4 KiB", {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               "HOME": "/nonexistent", "JUDGE": "x" * 4000}),
    ("32 KiB", {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
                "JUDGE": "x" * 32768}),
)

MEMORY = (("as", "address space"), ("data", "data"), ("stack", "stack"))


def strings_size(argv, env):
    """What the kernel puts on the stack for the arguments and environment:
    their strings and a pointer to each, with the two null pointers."""
    strings = list(argv) + ["%s=%s" % kv for kv in env.items()]
    return sum(len(s.encode()) + 1 for s in strings) + 8 * (len(strings) + 2)


# The builds whose limits are stated: the static checker of the CMake
# build, the default one, and the same source linked dynamically, which
# needs the loader and the shared libraries besides.  The key of each
# limit in tests/limits.txt: the static build's bare, the dynamic's with
# this prefix.
LIMIT_BUILDS = (("static", "cmake checker", ""), ("dynamic", "checker, dynamic", "dynamic-"))


def limits(p, files, d, repeats):
    """The least address space, data and stack with which each path of a
    run still runs right, in each environment, for each build of
    LIMIT_BUILDS: the exit status, the console and the score file all as
    they are without limits, in each of repeats runs (the stack's start
    moves from run to run).  Also the open files and the file size a
    verdict needs.  Writes the stated limits, twice the most, into
    tests/limits.txt."""
    prlimit = shutil.which("prlimit")
    contents, paths = run_paths()

    def outcome(checker, args, run_dir, env, limit=()):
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
        checker, (path, argv), (_, env), flag = task
        run_dir = tempfile.mkdtemp(dir=d)
        for name, data in contents.items():
            with open(os.path.join(run_dir, name), "wb") as f:
                f.write(data)
        args = [a.replace("{d}", run_dir) for a in argv]
        right = outcome(checker, args, run_dir, env)

        def holds(bytes_):
            return all(outcome(checker, args, run_dir, env, ["--%s=%d" % (flag, bytes_)])
                       == right for _ in range(repeats))

        lo, hi = 0, 64 * MIB
        while hi - lo > 1024:
            mid = (lo + hi) // 2
            if holds(mid):
                hi = mid
            else:
                lo = mid
        return task, hi

    def each(values):
        return " / ".join("%.0f" % (v / 1024) for v in values) + " KiB"

    tables, stated = {}, {}
    for build, key, _ in LIMIT_BUILDS:
        checker = p[key][0]
        progress("resource limits on every path, the %s build" % build)
        tasks = [(checker, path, env, flag) for path in paths for env in ENVIRONMENTS
                 for flag, _ in MEMORY]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            found = {(t[1][0], t[2][0], t[3]): hi for t, hi in pool.map(least, tasks)}
        # The stack beyond the arguments and environment, which the kernel
        # counts against the limit.
        beyond = {}
        for path, argv in paths:
            for env_name, env in ENVIRONMENTS:
                run_dir = os.path.join(d, "x" * 18)  # as long as mkdtemp's
                size = strings_size([checker] + [a.replace("{d}", run_dir) for a in argv],
                                    env)
                beyond[(path, env_name)] = found[(path, env_name, "stack")] - size
        rows = []
        for path, _ in paths:
            rows.append([path] + [each(found[(path, env, flag)] for env, _ in ENVIRONMENTS)
                                  for flag, _ in MEMORY] +
                        [each(beyond[(path, env)] for env, _ in ENVIRONMENTS)])
        most = [max(v for k, v in found.items() if k[2] == flag)
                for flag, _ in MEMORY[:2]] + [max(beyond.values())]
        rows.append(["the most of any path"] + ["%.0f KiB" % (m / 1024) for m in most[:2]] +
                    ["-", "%.0f KiB" % (most[2] / 1024)])
        # Twice the most, rounded up to a figure easy to write.
        units = (256 * 1024, 256 * 1024, 16 * 1024)
        stated[build] = [-(-2 * m // u) * u for m, u in zip(most, units)]
        rows.append(["stated: twice the most, rounded up"] +
                    ["%d KiB" % (v // 1024) for v in stated[build][:2]] +
                    ["-", "%d KiB beyond the arguments and environment" %
                     (stated[build][2] // 1024)])
        tables[build] = rows

    checker = p["cmake checker"][0]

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

    nofile = next(n for n in range(16) if verdict("--nofile=%d" % n))
    others = [
        ("open files", "%d (%d with standard input, output and error closed)" % (
            nofile, next(n for n in range(16) if verdict("--nofile=%d" % n, True)))),
        ("file size", "%d bytes" % next(
            n for n in range(16) if verdict("--fsize=%d" % n)))]
    lines = []
    for build, _, prefix in LIMIT_BUILDS:
        lines += ["%s%s %d" % (prefix, flag, v)
                  for (flag, _), v in zip(MEMORY, stated[build])]
    with open(STATED, "w") as f:
        f.write("""# The limits stated for a run of the checker, as prlimit takes them, in
# bytes: twice the most that any path of a run needs, rounded up, as
# bench/bench.py measured them (bench/RESULTS.md), which writes this file.
# The bare keys are the static build's, those after "dynamic-" the
# dynamic build's.  The stack is what a run needs beyond its arguments and
# environment, which the kernel counts against the same limit.  Read by
# the limits test (Table/StatedLimits.*) and the documents check
# (scripts/documents.py).
%s
nofile %d
""" % ("\n".join(lines), nofile))
    return tables, others
