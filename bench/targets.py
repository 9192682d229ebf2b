"""What each build of the checker is held to, and what a run of it needs.

The targets stand in one table, TARGETS, which per_build applies to every
build and write_results puts into bench/RESULTS.md.  The needs are the
least memory with which each path of a run still runs right; the limits
stated to the grading host stand in contract/limits.txt, which is reviewed
and edited by hand, never written here, and limits() fails each key whose
need, twice over for memory, passes its stated limit.

Its padding module is bench/padding.py; the contract's readers, contract/.
"""

import concurrent.futures
import functools
import os
import shutil
import subprocess
import tempfile

import contract
from bench import padding
from bench.measure import (MIB, PADDING, TRAILING, in_turn, instructions, pair_ratio, peak_kib,
                     progress, read_calls, size)

P, T = size(PADDING), size(TRAILING)


@functools.lru_cache(maxsize=None)
def padding_reads():
    """The read() calls that the reader's sizes give PADDING of padding."""
    return padding.reads(PADDING)


# The targets, by measure: "<=" or ">=", and the bound for each build,
# either the first of a list of (key, bound) whose key is "*" or one of
# the build label's comma-separated parts ("musl", "no vectorizer"), or a
# function of the label.  A measure without a target (None) is shown with
# its ratio alone.
RUNNER_MEASURE = "small answer through checker-judge as %s, wall time against the bare checker"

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
    "%s after the answer, wall time against a small answer" % T:
        ("<=", [("*", 1.10)]),
    "%s after the answer, instructions against a small answer" % T:
        ("<=", [("*", 1.01)]),
    # The median of the ratios of the pairs, each run in turn with cat.
    # Wall time moves with the machine's load, by as much as RESULTS.md's
    # prose shows the pairs disagree, so this bounds only a gross fault,
    # such as a read that the C library splits; the instructions a byte
    # below, which do not move, hold the cost.
    "%s of padding first, wall time against cat" % P:
        ("<=", [("no vectorizer", 2.0), ("*", 1.4)]),
    # Today's reader on each build, from bench/padding_bounds.txt, which
    # the instruction guard reads too.
    "%s of mixed whitespace first, instructions a byte" % P:
        ("<=", lambda label: padding.figures(label)["whitespace"]),
    "%s of zeros first, instructions a byte" % P:
        ("<=", lambda label: padding.figures(label)["zeros"]),
    # As many as the reader's sizes give.
    "%s of spaces first, read() calls with the reference's" % P:
        ("<=", lambda label: padding_reads()),
    "every case, peak resident memory in KiB":
        ("<=", [("*", 1024)]),
    "grading farm, runs per second against the floor, every core at once":
        (">=", [("*", 0.95)]),
    # A host makes a run for every test of every submission, under a user
    # of its own, as examples/host.sh runs it: the runner's own start and
    # fork, and nothing more, over the run itself.
    RUNNER_MEASURE % "the host's user":
        ("<=", [("*", 1.6)]),
    # As root, the checker's PID namespace and the setting of its powers
    # cost a little more: shown, without a target.
    RUNNER_MEASURE % "root": None,
}


def applies(key, label):
    return key == "*" or key in (part.strip() for part in label.split(","))


def target(measure, label):
    """The target text and the test of a figure, for a build; (None, None)
    for a measure without one."""
    rule = TARGETS[measure]
    if rule is None:
        return None, None
    sense, bounds = rule
    if callable(bounds):
        bound = bounds(label)
    else:
        bound = next((b for key, b in bounds if applies(key, label)), None)
        if bound is None:
            raise KeyError("no target of %s for %s" % (measure, label))
    text = "%s %g" % ("≤" if sense == "<=" else "≥", bound)
    return text, (lambda v: v <= bound) if sense == "<=" else (lambda v: v >= bound)


class Targets:
    """Rows of measured results against their targets."""

    def __init__(self, labels):
        """Every target of every build's label, found before anything is
        measured, so that a build without one fails at once."""
        self.rows = []
        self.rules = {(m, label): target(m, label) for m in TARGETS for label in labels}

    def add(self, build, measure, shown, value, what=None):
        """A figure of a build: shown as the text given, tested as value
        against the measure's target; what names the case where the
        measure's name does not."""
        text, test = self.rules[(measure, build)]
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
    """Each build against its floors, against itself and against cat.
    Returns the small answer's times in turn with the floor, for each
    build, and each timing against cat, (build, padding, Pairs), with cat
    as a."""
    def run(judged, cmd):
        return cmd + [files[judged], "unused", files["reference"], files["score"]]

    small, cat = {}, []
    for label, cmd, libc in p["builds"]:
        floor, stdio = p["floors"][libc], p["stdio floors"][libc]
        progress(label, ": small answer against the floor, %d pairs" % o.pairs)
        t_floor, t_small = in_turn(run("small", floor), run("small", cmd), o.pairs)
        small[label] = (t_small, t_floor)
        t.add(label, "small answer, wall time against the floor of its C library",
              ratio(t_small, t_floor, "µs"), t_small / t_floor)
        i_small = instructions(run("small", cmd))
        i_stdio, i_floor = instructions(run("small", stdio)), instructions(run("small", floor))
        t.add(label, "small answer, instructions against the C-stream floor",
              ratio(i_small, i_stdio), i_small / i_stdio)
        t.add(label, "small answer, instructions against the system-call floor",
              ratio(i_small, i_floor), i_small / i_floor)
        progress(label, ": %s after the answer against a small answer" % T)
        t_small2, t_trailing = in_turn(run("small", cmd), run("trailing", cmd), o.pairs)
        t.add(label, "%s after the answer, wall time against a small answer" % T,
              ratio(t_trailing, t_small2, "µs"), t_trailing / t_small2)
        i_trailing = instructions(run("trailing", cmd))
        t.add(label, "%s after the answer, instructions against a small answer" % T,
              ratio(i_trailing, i_small), i_trailing / i_small)
        for name, what in (("whitespace", "mixed whitespace"), ("spaces", "spaces"),
                           ("zeros", "zeros")):
            progress(label, ": %s of %s first against cat, %d pairs" % (
                P, what, o.padding_pairs))
            r = pair_ratio(["cat", files[name]], run(name, cmd), o.padding_pairs)
            cat.append((label, what, r))
            t.add(label, "%s of padding first, wall time against cat" % P,
                  "%.3f (medians %.1f ms / %.1f ms)" % (r.ratio, r.b * 1e3, r.a * 1e3),
                  r.ratio, "%s of %s first, wall time against cat" % (P, what))
        for name, what in (("whitespace", "mixed whitespace"), ("zeros", "zeros")):
            per = (instructions(run(name, cmd)) - i_small) / PADDING
            t.add(label, "%s of %s first, instructions a byte" % (P, what),
                  "%.2f" % per, round(per, 2))
        reads = read_calls(cmd[0], files["spaces"], files["reference"])
        t.add(label, "%s of spaces first, read() calls with the reference's" % P,
              "%d" % reads, reads if reads > 0 else float("inf"))
        peak = max(peak_kib(run(n, cmd)) for n in ("small", "trailing", "whitespace", "zeros"))
        t.add(label, "every case, peak resident memory in KiB", "%d KiB" % peak, peak)
    return small, cat


def runner(t, p, files, o):
    """The runner's cost: a small answer through checker-judge in turn with
    the bare checker on the same files, as the median of the pairs' ratios;
    as the host's user, under which a host runs it, and, where the
    benchmark runs as root, as root too. Root takes nobody for the host's
    user, with the two programs and the files copied where nobody reaches
    them."""
    rows = [("the host's user", p["runner"], p["checker"], files, (), None)]
    if os.geteuid() == 0:
        scratch = tempfile.mkdtemp(prefix="checker-bench-user-")
        os.chmod(scratch, 0o777)
        copied = {}
        for name, path in [(n, files[n]) for n in ("small", "reference", "score")] + [
                ("runner", p["runner"][0]), ("checker", p["checker"][0])]:
            copied[name] = os.path.join(scratch, name)
            if os.path.exists(path):
                shutil.copy(path, copied[name])
                os.chmod(copied[name], 0o777)
        user = (shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups",
                "--")
        rows = [("root", p["runner"], p["checker"], files, (), None),
                ("the host's user", [copied["runner"]], [copied["checker"]], copied, user,
                 scratch)]
    for who, judge, checker, f, user, scratch in rows:
        bare = checker + [f["small"], "unused", f["reference"], f["score"]]
        through = judge + checker + [f["small"], f["reference"]]
        progress("checker-judge as %s against the bare checker, %d pairs" % (who, o.pairs))
        r = pair_ratio(bare, through, o.pairs, user, scratch)
        t.add(p["checker label"], RUNNER_MEASURE % who,
              "%.3f (medians %.0f µs / %.0f µs)" % (r.ratio, r.b * 1e6, r.a * 1e6), r.ratio)
        if scratch:
            shutil.rmtree(scratch)
    return r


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
# limit in contract/limits.txt: the static build's bare, the dynamic's with
# this prefix.
LIMIT_BUILDS = (("static", "cmake checker", ""), ("dynamic", "checker, dynamic", "dynamic-"))
# A memory limit is stated at twice the need, so that what a C library or
# a kernel of the host adds stays within it, rounded up to a figure easy
# to write.
ROUND_UP = {"as": 256 * 1024, "data": 256 * 1024, "stack": 16 * 1024}
# Far above any need: where the search for the least limit starts.
CEILING = 64 * MIB


def kib(n):
    return ("%.0f KiB" if n % 1024 == 0 else "%.1f KiB") % (n / 1024)


def hold(needs, stated):
    """Each need, {key: (need, unit)}, against its stated limit: twice a
    memory need, rounded up to its unit for the line to put there, and
    the open files themselves, whose unit is None.  Returns a row for each
    key and a fault for each limit passed or missing."""
    checks, faults = [], []
    for key, (need, unit) in needs.items():
        held = need if unit is None else 2 * need
        line = "%s %d" % (key, held if unit is None else -(-held // unit) * unit)
        shown = (lambda n: "%d" % n) if unit is None else kib
        limit = stated.get(key)
        if limit is None:
            faults.append("contract/limits.txt states no %s; put there: %s" % (key, line))
            verdict = "NO LIMIT: put `%s` there" % line
        elif held > limit:
            faults.append("contract/limits.txt: %s: %s, %d, passes the stated %d; put there: %s" % (
                key, "the need" if unit is None else "twice the need", held, limit, line))
            verdict = "PASSED: put `%s` there" % line
        else:
            verdict = "within"
        checks.append((key, shown(need), "-" if unit is None else shown(held),
                       "-" if limit is None else shown(limit), verdict))
    return checks, faults


def limits(p, files, d, repeats):
    """The least address space, data and stack with which each path of a
    run still runs right, in each environment, for each build of
    LIMIT_BUILDS: the exit status, the console and the score file all as
    they are without limits, in each of repeats runs (the stack's start
    moves from run to run).  Also the open files and the file size a
    verdict needs.  Each need is held to contract/limits.txt: twice a memory
    need, and the open files themselves, a count that never moves, must
    stay within the stated limit.  Returns the tables of needs, a row for
    each key against its limit, and a fault for each key whose limit is
    passed, with the line to put there."""
    prlimit = shutil.which("prlimit")
    contents, listed = contract.paths()
    paths = [(name, args) for name, _, _, args in listed]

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
        args = contract.arguments_in(argv, run_dir)
        right = outcome(checker, args, run_dir, env)

        def holds(bytes_):
            return all(outcome(checker, args, run_dir, env, ["--%s=%d" % (flag, bytes_)])
                       == right for _ in range(repeats))

        lo, hi = 0, CEILING
        while hi - lo > 1024:
            mid = (lo + hi) // 2
            if holds(mid):
                hi = mid
            else:
                lo = mid
        return task, hi

    def each(values):
        return " / ".join("%.0f" % (v / 1024) for v in values) + " KiB"

    tables, needs = {}, {}
    for build, key, prefix in LIMIT_BUILDS:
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
                used = strings_size([checker] + contract.arguments_in(argv, run_dir),
                                    env)
                beyond[(path, env_name)] = found[(path, env_name, "stack")] - used
        rows = []
        for path, _ in paths:
            rows.append([path] + [each(found[(path, env, flag)] for env, _ in ENVIRONMENTS)
                                  for flag, _ in MEMORY] +
                        [each(beyond[(path, env)] for env, _ in ENVIRONMENTS)])
        most = {flag: max(v for k, v in found.items() if k[2] == flag)
                for flag in ("as", "data")}
        most["stack"] = max(beyond.values())
        rows.append(["the most of any path"] + [kib(most["as"]), kib(most["data"]), "-",
                                                kib(most["stack"])])
        tables[build] = rows
        needs.update({prefix + flag: (most[flag], ROUND_UP[flag]) for flag in most})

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
    needs["nofile"] = (nofile, None)

    checks, faults = hold(needs, contract.limits())
    return tables, others, checks, faults
