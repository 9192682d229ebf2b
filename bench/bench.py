#!/usr/bin/env python3
"""Measure what a checker run costs, side by side with its yardsticks and
with the checkers an organiser would write instead.

Builds the release checker, the floor program and the alternatives in
bench/, makes the input files in a temporary directory, and prints tables
that it also writes, with the machine and the date, into bench/RESULTS.md,
and a plot of how the cost grows into bench/cost.svg.  Needs cmake, a C++
and a C compiler, GoogleTest, hyperfine, valgrind, GNU time (/usr/bin/time)
and matplotlib.  It shows its progress on standard error.
"""

import datetime
import json
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
BUILD = os.path.join(REPO, "build-bench")
MIB = 1 << 20

# Pairs of runs behind each ratio of wall times for a small file.
PAIRS = int(os.environ.get("BENCH_PAIRS", "2000"))
# Pairs behind each alternative's wall time against the floor.
ALT_PAIRS = int(os.environ.get("BENCH_ALT_PAIRS", "200"))


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, **kw)


def progress(*what):
    sys.stderr.write("bench: %s\n" % " ".join(str(w) for w in what))
    sys.stderr.flush()


def build():
    progress("building the checker, the suite, the floor and the alternatives")
    sh("cmake", "-S", REPO, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=ON", "-DCHECKER_STATIC=ON",
       stdout=subprocess.DEVNULL)
    sh("cmake", "--build", BUILD, "--target", "checker", "checker_test",
       stdout=subprocess.DEVNULL)
    floor = os.path.join(BUILD, "floor")
    cxx = os.environ.get("CXX", "c++")
    cc = os.environ.get("CC", "cc")
    sh(cxx, "-O2", "-static", "-o", floor, os.path.join(BENCH, "floor.cpp"))
    stream = os.path.join(BENCH, "alt_stream.cpp")
    out = {}
    # As an organiser builds them: g++ -O2, dynamic unless asked.
    out["C++ >>, dynamic"] = [os.path.join(BUILD, "alt-stream")]
    sh(cxx, "-O2", "-o", out["C++ >>, dynamic"][0], stream)
    out["C++ >>, static"] = [os.path.join(BUILD, "alt-stream-static")]
    sh(cxx, "-O2", "-static", "-o", out["C++ >>, static"][0], stream)
    out["C fscanf %d"] = [os.path.join(BUILD, "alt-scanf")]
    sh(cc, "-O2", "-o", out["C fscanf %d"][0], os.path.join(BENCH, "alt_scanf.c"))
    out["Python split, int"] = [sys.executable, os.path.join(BENCH, "alt_python.py")]
    return os.path.join(BUILD, "checker"), floor, out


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
    put("zeros", b"0" * (64 * MIB) + b"42\n")
    return files


def args(judged, files, score):
    return [judged, "unused", files["reference"], score]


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
            sh("hyperfine", "-N", "--style", "none", "-r", "1",
               "--export-json", out.name, *pair,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if i < 10:
                continue  # warm-up
            for r in json.load(open(out.name))["results"]:
                times[r["command"]].extend(r["times"])
    return (statistics.median(times[quote(a)]),
            statistics.median(times[quote(b)]))


def instructions(cmd):
    with tempfile.NamedTemporaryFile() as out:
        r = subprocess.run(["valgrind", "--tool=callgrind",
                            "--callgrind-out-file=" + out.name] + cmd,
                           capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", r.stderr).group(1))


def peak_kib(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd,
                       capture_output=True, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1])


def quote(cmd):
    return " ".join(cmd)


def machine():
    model = "unknown processor"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = ""
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal"):
                mem = "%.0f GiB" % (int(line.split()[1]) / MIB)
    except OSError:
        pass
    cxx = subprocess.run([os.environ.get("CXX", "c++"), "--version"],
                         capture_output=True, text=True).stdout.splitlines()[0]
    return "%s, %d cores, %s, %s %s, %s" % (
        model, os.cpu_count(), mem, platform.system(), platform.release(), cxx)


def verdicts(programs):
    """For each program, the reading-rules cases it scores wrongly."""
    suite = os.path.join(BUILD, "tests", "checker_test")
    out = {}
    for name, cmd in programs.items():
        progress("verdicts:", name)
        r = subprocess.run([suite, "--gtest_filter=Table/ReadingRules.*"],
                           env=dict(os.environ, CHECKER_COMMAND=" ".join(cmd)),
                           capture_output=True, text=True)
        total = len(re.findall(r"^\[ RUN      \]", r.stdout, re.M))
        wrong = re.findall(r"^verdict (\S+): judged (\".*\") reference (\".*\") "
                           r"expected (\d) got (\S*)$", r.stdout, re.M)
        out[name] = (total, wrong)
    return out


def grow(programs, files_dir):
    """Wall time against padding before the answer and text after it."""
    top = int(os.environ.get("BENCH_GROW_LOG2", "26"))
    sizes = [1 << k for k in range(10, top + 1, 2)]  # 1 KiB to 64 MiB
    after = [1 << k for k in range(10, top + 5, 2)]  # 1 KiB to 1 GiB
    rng = random.Random(1)
    mixed = bytes(rng.choice(b" \t\n\v\f\r") for _ in range(1 << 20))
    ref = os.path.join(files_dir, "reference")
    score = os.path.join(files_dir, "grow-score")
    curves = {}
    path = os.path.join(files_dir, "grow")
    series = [("whitespace before", sizes), ("zeros before", sizes),
              ("after the answer", after)]
    for kind, ns in series:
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
                runs = 3 if n >= 1 << 24 else 10
                progress("growth: %s, %s, %d KiB" % (kind, name, n >> 10))
                with tempfile.NamedTemporaryFile(suffix=".json") as out:
                    sh("hyperfine", "-N", "--style", "none", "-w", "1", "-r", str(runs),
                       "--export-json", out.name, quote(full),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    t = json.load(open(out.name))["results"][0]["median"]
                curves.setdefault(kind, {}).setdefault(name, []).append((n, t))
    return curves


def plot(curves, svg):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 3, figsize=(15, 5), sharey=True)
    for ax, (kind, by) in zip(axes, curves.items()):
        for name, points in by.items():
            xs, ys = zip(*points)
            ax.plot(xs, [y * 1e3 for y in ys], marker="o", markersize=3,
                    label=name, linewidth=2.5 if name == "checker" else 1.2)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_title(kind)
        ax.set_xlabel("bytes")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("wall time, ms (median)")
    axes[0].legend(fontsize=8)
    fig.suptitle("Cost of one run against the size of the input")
    fig.tight_layout()
    fig.savefig(svg)


def farm(programs, files_dir, runs=3000):
    """Runs per second, one at a time and nproc at once, over distinct files."""
    root = os.path.join(files_dir, "farm")
    os.makedirs(root, exist_ok=True)
    lines = []
    for i in range(runs):
        d = os.path.join(root, str(i))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "j"), "w") as f:
            f.write(" %d\n" % (i if i % 3 else i + 1))
        with open(os.path.join(d, "r"), "w") as f:
            f.write("%d\n" % i)
        lines.append("%s/j unused %s/r %s/s" % (d, d, d))
    listing = os.path.join(files_dir, "farm-list")
    with open(listing, "w") as f:
        f.write("\n".join(lines) + "\n")
    # Two rounds, the second in the reverse order, so that a machine that
    # speeds up or slows down meanwhile weighs on every program alike.
    seconds = {}
    names = list(programs)
    for round_ in (names, names[::-1]):
        for name in round_:
            for jobs in (1, os.cpu_count()):
                progress("farm: %s, %d at a time, %d runs" % (name, jobs, runs))
                t0 = time.monotonic()
                with open(listing) as f:
                    sh("xargs", "-P", str(jobs), "-n", "4", *programs[name], stdin=f)
                seconds[(name, jobs)] = seconds.get((name, jobs), 0) + \
                    time.monotonic() - t0
    return {k: 2 * runs / t for k, t in seconds.items()}


def main():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        # Debian's matplotlib belongs to the system's Python, which another
        # python3 on PATH may shadow.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and \
                os.access(system, os.X_OK):
            progress("no matplotlib here; going on under", system)
            os.execv(system, [system] + sys.argv)
        sys.exit("bench: matplotlib is missing (Debian: python3-matplotlib)")
    checker, floor, alternatives = build()
    rows = []

    def row(case, measure, value, target, ok):
        rows.append((case, measure, value, target, "met" if ok else "MISSED"))

    with tempfile.TemporaryDirectory(prefix="checker-bench-") as d:
        files = make_files(d)
        score = os.path.join(d, "score")

        def run(judged):
            return [checker] + args(files[judged], files, score)

        small = run("small")
        floor_small = [floor] + args(files["small"], files, score)

        progress("small answer against the floor, %d pairs in turn" % PAIRS)
        t_floor, t_small = in_turn(floor_small, small, PAIRS)
        row("small answer", "wall time, checker / floor",
            "%.3f (%.0f µs / %.0f µs)" % (t_small / t_floor, t_small * 1e6,
                                          t_floor * 1e6),
            "≤ 1.10", t_small / t_floor <= 1.10)

        progress("instructions under callgrind")
        i_floor = instructions(floor_small)
        i_small = instructions(small)
        row("small answer", "instructions, checker / floor",
            "%.2f (%d / %d)" % (i_small / i_floor, i_small, i_floor),
            "≤ 2.5", i_small / i_floor <= 2.5)

        trailing = run("trailing")
        i_trailing = instructions(trailing)
        drift = abs(i_trailing - i_small) / i_small
        row("1 GiB after the answer", "instructions, against small",
            "%+.2f%% (%d)" % (100 * (i_trailing - i_small) / i_small,
                              i_trailing),
            "within 1%", drift <= 0.01)
        progress("1 GiB after the answer, %d pairs in turn" % (PAIRS // 2))
        t_small, t_trailing = in_turn(small, trailing, PAIRS // 2)
        row("1 GiB after the answer", "wall time, against small",
            "%.3f (%.0f µs / %.0f µs)" % (t_trailing / t_small,
                                          t_trailing * 1e6, t_small * 1e6),
            "about 1", True)

        for name, label in (("whitespace", "64 MiB of whitespace first"),
                            ("zeros", "64 MiB of leading zeros first")):
            progress(label, "against cat")
            cat = ["cat", files[name]]
            t_cat, t_chk = in_turn(cat, run(name), 50)
            row(label, "wall time, checker / cat",
                "%.2f (%.1f ms / %.1f ms)" % (t_chk / t_cat, t_chk * 1e3,
                                              t_cat * 1e3),
                "≤ 2", t_chk / t_cat <= 2)

        for name, cmd in (("floor, small answer", floor_small),
                          ("small answer", small),
                          ("1 GiB after the answer", trailing),
                          ("64 MiB of whitespace first", run("whitespace")),
                          ("64 MiB of leading zeros first", run("zeros"))):
            progress("peak memory:", name)
            kib = peak_kib(cmd)
            row(name, "peak resident memory", "%d KiB" % kib,
                "≤ 4096 KiB" if name != "floor, small answer" else "-",
                kib <= 4096)

        programs = {"checker": [checker]}
        programs.update(alternatives)
        progress("verdicts of each program over the reading-rules table")
        wrong = verdicts(programs)

        # Cost side by side, for the small answer: each against the floor,
        # run in turn.
        side = []
        everyone = dict(programs, floor=[floor])
        for name, cmd in everyone.items():
            progress("cost side by side:", name)
            full = cmd + args(files["small"], files, score)
            t_f, t_p = in_turn(floor_small, full, ALT_PAIRS)
            side.append((name, t_p, t_p / t_f, instructions(full), peak_kib(full)))
        cat_small = ["cat", files["small"]]
        t_f, t_c = in_turn(floor_small, cat_small, ALT_PAIRS)
        side.append(("cat (reads the judged file only)", t_c, t_c / t_f,
                     instructions(cat_small), peak_kib(cat_small)))

        curves = grow(dict(everyone, cat=["cat"]), d)
        plot(curves, os.path.join(BENCH, "cost.svg"))
        rates = farm(everyone, d, int(os.environ.get("BENCH_FARM_RUNS", "3000")))

    header = ("case", "measure", "result", "target", "verdict")
    table = [header, ("---",) * 5] + rows
    target = rates[("checker", os.cpu_count())] / rates[("floor", os.cpu_count())]
    table.append(("grading farm, %d at once" % os.cpu_count(),
                  "runs per second, checker / floor", "%.2f" % target,
                  "≥ 0.95", "met" if target >= 0.95 else "MISSED"))
    lines = ["| " + " | ".join(r) + " |" for r in table]
    print("\n".join(lines))

    vlines = ["| program | cases | wrong | wrong 5 | wrong 0 | examples (input: gave, right) |",
              "| --- | --- | --- | --- | --- | --- |"]
    for name, (total, bad) in wrong.items():
        fives = [b for b in bad if b[4] == "5"]
        zeros = [b for b in bad if b[4] != "5"]
        ex = "; ".join("%s: %s, %s" % (b[1].replace("|", "\\|"), b[4] or "nothing", b[3])
                       for b in (fives[:2] + zeros[:1]))
        vlines.append("| %s | %d | %d | %d | %d | %s |" % (
            name, total, len(bad), len(fives), len(zeros), ex or "-"))
    print("\n".join(vlines))

    clines = ["| program | wall time, small answer | against the floor | instructions | peak memory |",
              "| --- | --- | --- | --- | --- |"]
    for name, t, ratio, ins, kib in side:
        clines.append("| %s | %.0f µs | %.2f | %d | %d KiB |" % (name, t * 1e6, ratio, ins, kib))
    print("\n".join(clines))

    flines = ["| program | runs/s, 1 at a time | runs/s, %d at once | against the floor at once |" % os.cpu_count(),
              "| --- | --- | --- | --- |"]
    for name in everyone:
        flines.append("| %s | %.0f | %.0f | %.2f |" % (
            name, rates[(name, 1)], rates[(name, os.cpu_count())],
            rates[(name, os.cpu_count())] / rates[("floor", os.cpu_count())]))
    print("\n".join(flines))

    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    with open(os.path.join(BENCH, "RESULTS.md"), "w") as f:
        f.write("# Benchmark results\n\n")
        f.write("Written by `python3 bench/bench.py` on %s.\n\n" % when)
        f.write("Machine: %s.\n\n" % machine())
        f.write("Wall times are medians of single runs timed by hyperfine, "
                "the two commands of a ratio run in turn, A B A B ... (%d "
                "pairs for the small answer). Instructions are counted by "
                "`valgrind --tool=callgrind`; memory is the peak resident set "
                "from `/usr/bin/time`.\n\n" % PAIRS)
        f.write("\n".join(lines) + "\n")
        f.write("\n## Verdicts over the reading-rules table\n\n"
                "How many of the suite's reading-rules cases (`Table/ReadingRules.*`) "
                "each program scores otherwise than the rules. A wrong 5 awards an "
                "answer that is wrong; a wrong 0 refuses a right one.\n\n")
        f.write("\n".join(vlines) + "\n")
        f.write("\n## Cost side by side\n\nA small answer; wall time is the "
                "median of %d runs of each, in turn with the floor. `cat` reads "
                "the judged file only.\n\n" % ALT_PAIRS)
        f.write("\n".join(clines) + "\n")
        f.write("\n## How the cost grows\n\n![Cost against input size](cost.svg)\n\n"
                "Median wall time against the padding before the answer (mixed "
                "whitespace, or zeros) and against what follows it (a sparse file), "
                "by hyperfine. The floor reads only the first page, so it stands "
                "only in the last panel.\n")
        f.write("\n## A grading farm\n\n%s runs over distinct files, through "
                "`xargs -P`, one at a time and %d at once; each figure is "
                "over two rounds, the second in the reverse order.\n\n" % (
                    os.environ.get("BENCH_FARM_RUNS", "3000"), os.cpu_count()))
        f.write("\n".join(flines) + "\n")
    return 0 if all(r[4] == "met" for r in table[2:]) else 1


if __name__ == "__main__":
    sys.exit(main())
