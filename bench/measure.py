"""The tools of measurement that the benchmark's parts share: running
commands, timing two in turn, counting instructions, memory and reads."""

import collections
import json
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
MIB = 1 << 20

# The inputs that every part measures and its prose names: padding before
# the answer, and a sparse tail after it.
PADDING = 64 * MIB
TRAILING = 1024 * MIB
# The pairs of a timing in turn that run first and are thrown away.
WARM_UP = 10


def size(n):
    """n bytes as the measures' names and the prose state it."""
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if n >= 1 << shift and n % (1 << shift) == 0:
            return "%d %s" % (n >> shift, unit)
    return "%d bytes" % n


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


def lib_sh(function, *args, env=None, capture=False):
    """Runs a function of ci/lib.sh, the one home of the build recipes."""
    r = subprocess.run(["bash", "-c", '. ci/lib.sh && "$@"', "lib.sh", function,
                        *args], cwd=REPO, env=env or os.environ, check=True,
                       capture_output=capture, text=True)
    return r.stdout if capture else None


def version(compiler):
    """The first line of what a compiler says it is."""
    r = subprocess.run([compiler, "--version"], capture_output=True, text=True)
    return r.stdout.splitlines()[0] if r.returncode == 0 and r.stdout else compiler


def hyperfine_command(cmd):
    """cmd as one string for hyperfine without a shell, which splits it
    as a shell would."""
    return shlex.join(cmd)


def checker_command(cmd):
    """cmd as the suite's CHECKER_COMMAND, which it splits at spaces and
    nothing else: a word with whitespace in it cannot be passed so."""
    for word in cmd:
        if not word or any(c.isspace() for c in word):
            raise ValueError("CHECKER_COMMAND cannot hold the word %r" % word)
    return " ".join(cmd)


def in_turn(a, b, pairs):
    """Median wall times of a and b, timed by hyperfine, run in turn.

    On a shared machine the speed drifts by more than the difference being
    measured; running the two alternately, A B then B A, each first in
    every other pair, puts every drift on both alike.
    """
    r = pair_ratio(a, b, pairs)
    return r.a, r.b


# The medians of a timing in turn, and the median and quartiles of the
# pairs' ratios b / a.
Pairs = collections.namedtuple("Pairs", "a b ratio low high")


def pair_ratio(a, b, pairs, user=(), scratch=None):
    """As in_turn, and the median of the ratios b / a of the pairs, which a
    drift between pairs moves less than the ratio of the two medians, with
    their quartiles, how far the pairs disagree; hyperfine run after the
    words of user (setpriv's, say), writing its results in scratch."""
    runs = []
    ca, cb = hyperfine_command(a), hyperfine_command(b)
    with tempfile.NamedTemporaryFile(suffix=".json", dir=scratch) as out:
        os.chmod(out.name, 0o666)
        for i in range(pairs + WARM_UP):
            sh(*user, "hyperfine", "-N", "-i", "--style", "none", "-r", "1",
               "--export-json", out.name, *([ca, cb] if i % 2 == 0 else [cb, ca]),
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if i < WARM_UP:
                continue
            with open(out.name) as f:
                times = {r["command"]: r["times"][0] for r in json.load(f)["results"]}
            runs.append((times[ca], times[cb]))
    ratios = [r[1] / r[0] for r in runs]
    low, _, high = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    return Pairs(statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                 statistics.median(ratios), low, high)


def median_time(cmd, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        sh("hyperfine", "-N", "-i", "--style", "none", "-w", "1", "-r", str(runs),
           "--export-json", out.name, hyperfine_command(cmd),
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
                            "CMakeLists.txt", "ci/lib.sh"], cwd=REPO,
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
