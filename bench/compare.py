"""The checker beside the programs an organiser would write instead:
their verdicts over the reading-rules table, their cost side by side, how
the cost grows with the input, plotted into bench/cost.svg, and a grading
farm.

Run from the repository's root, as bench/bench.py is, with the rest as
packages.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import time

from bench import padding
from bench.measure import (PADDING, checker_command, in_turn, instructions, median_time, peak_kib,
                     progress, sh, size, table)
from tests.sets import test_set

# The runs behind the side-by-side table's column of padding before the
# answer, which takes each program seconds.
PADDING_RUNS = 5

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


def verdicts(p, programs, d):
    """For each program, the reading-rules cases it scores wrongly."""
    out = {}
    report = os.path.join(d, "verdicts.json")
    for name, cmd in programs.items():
        progress("verdicts:", name)
        subprocess.run([p["suite"], "--gtest_filter=" + test_set("reading-rules"),
                        "--gtest_output=json:" + report],
                       env=dict(os.environ, CHECKER_COMMAND=checker_command(cmd)),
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
    PADDING of zeros before the answer.  The checker's pair is the one its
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
                     "%.0f ms, %d KiB" % (median_time(zeros, PADDING_RUNS) * 1e3,
                                          peak_kib(zeros))))
    rows.append(("floor", "-", instructions(floor_small),
                 "%d KiB" % peak_kib(floor_small), "-"))
    return rows


def grow(programs, d, top):
    """Wall time against padding before the answer and text after it."""
    # From 1 KiB to 2**top bytes before the answer, and to 16 times that
    # after it, where a reader that reads through shows far sooner.
    sizes = [1 << k for k in range(10, top + 1, 2)]
    after = [1 << k for k in range(10, top + 5, 2)]
    ref = os.path.join(d, "reference")
    score = os.path.join(d, "grow-score")
    path = os.path.join(d, "grow")
    curves = {}
    for kind, ns in (("whitespace before", sizes), ("zeros before", sizes),
                     ("after the answer", after)):
        for n in ns:
            with open(path, "wb") as f:
                if kind == "whitespace before":
                    f.write(padding.padding("whitespace", n) + padding.ANSWER)
                elif kind == "zeros before":
                    f.write(padding.padding("zeros", n) + padding.ANSWER)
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
    # Fixed ids, no date, text as text rather than glyph outlines, and
    # coordinates rounded, so that the same figures make the same file and
    # a new run changes only what moved.
    plt.rcParams["svg.hashsalt"] = "checker"
    plt.rcParams["svg.fonttype"] = "none"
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
    plt.close(fig)
    with open(svg) as f:
        text = f.read()
    with open(svg, "w") as f:
        f.write(re.sub(r"(?<![\w#])(-?\d+\.\d+)",
                       lambda m: "%.1f" % float(m.group(1)), text))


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


def sections(o, p, wrong, side, rates, beaten):
    """The sections of bench/RESULTS.md on the other programs: (heading and
    text, table lines)."""
    n = os.cpu_count()
    sections = []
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
        "compiler, `fscanf` by %s. The last column is the median of %d runs with "
        "%s of zeros before the answer, and the peak memory of one. `cat` "
        "reads the judged file only." % (
            o.alt_pairs, p["checker label"], o.pairs, os.environ.get("CXX", "c++"),
            p["compilers"]["CXX"], p["compilers"]["CC"], PADDING_RUNS, size(PADDING)),
        table(("program", "wall time against the floor, small answer",
               "instructions", "peak memory", "%s of zeros first" % size(PADDING)), side)))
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
    return sections
