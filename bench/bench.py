#!/usr/bin/env python3
"""Measure what a checker run costs, side by side with its yardsticks.

Builds the release checker and the floor program, makes the input files in a
temporary directory, and prints a table that it also writes, with the machine
and the date, into bench/RESULTS.md.  Needs cmake, a C++ compiler, hyperfine,
valgrind and GNU time (/usr/bin/time).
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

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
BUILD = os.path.join(REPO, "build-bench")
MIB = 1 << 20

# Pairs of runs behind each ratio of wall times for a small file.
PAIRS = int(os.environ.get("BENCH_PAIRS", "2000"))


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, **kw)


def build():
    sh("cmake", "-S", REPO, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=OFF", "-DCHECKER_STATIC=ON",
       stdout=subprocess.DEVNULL)
    sh("cmake", "--build", BUILD, "--target", "checker",
       stdout=subprocess.DEVNULL)
    floor = os.path.join(BUILD, "floor")
    sh(os.environ.get("CXX", "c++"), "-O2", "-static", "-o", floor,
       os.path.join(BENCH, "floor.cpp"))
    return os.path.join(BUILD, "checker"), floor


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


def main():
    checker, floor = build()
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

        t_floor, t_small = in_turn(floor_small, small, PAIRS)
        row("small answer", "wall time, checker / floor",
            "%.3f (%.0f µs / %.0f µs)" % (t_small / t_floor, t_small * 1e6,
                                          t_floor * 1e6),
            "≤ 1.10", t_small / t_floor <= 1.10)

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
        t_small, t_trailing = in_turn(small, trailing, PAIRS // 2)
        row("1 GiB after the answer", "wall time, against small",
            "%.3f (%.0f µs / %.0f µs)" % (t_trailing / t_small,
                                          t_trailing * 1e6, t_small * 1e6),
            "about 1", True)

        for name, label in (("whitespace", "64 MiB of whitespace first"),
                            ("zeros", "64 MiB of leading zeros first")):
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
            kib = peak_kib(cmd)
            row(name, "peak resident memory", "%d KiB" % kib,
                "≤ 4096 KiB" if name != "floor, small answer" else "-",
                kib <= 4096)

    header = ("case", "measure", "result", "target", "verdict")
    table = [header, ("---",) * 5] + rows
    lines = ["| " + " | ".join(r) + " |" for r in table]
    print("\n".join(lines))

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
    return 0 if all(r[4] == "met" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
