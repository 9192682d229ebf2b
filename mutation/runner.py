#!/usr/bin/env python3
"""Mutation testing of the runner: how many of its safeguards the runner's
test sees.

Makes the mutants of src/checker_judge.cpp that take a safeguard away, by
the rules of mutation/mutants.py: each statement deleted (a prctl, a
limit, a kill, a close, a check with what it does on failure) and each
condition negated or its ! dropped.  Builds each with the flags of the
build's compile_commands.json and links it as CMake links checker-judge;
judges it with tests/runner_test.py, which stops at its first failing
case.  A mutant that fails a case, or hangs past the timeout, is caught.
runner_mutants.txt lists, each with its reason, as mutants.txt does for
the checker, those that change nothing a run can show ([equivalent]),
those of code this machine never runs ([unreached]), and those that
differ only in a race between processes that no test can win every time
([race]); each kind is counted apart, and any other survivor is listed
and makes the script exit 1.

	python3 -m mutation.runner [-B build] [-j JOBS] [--only REGEX] [--list]

The build must have been configured and built with its tests, static (the
runner's test needs the build's checker, tests/checker_double and
checker_facts).  Run as root, the test runs the runner as nobody, and the
rows of a root checker too.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from mutation import mutants as checker_mutants

REPO = checker_mutants.REPO
SOURCE = os.path.join(REPO, "src", "checker_judge.cpp")
KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runner_mutants.txt")


def safeguard_mutants(src):
    """The edits that take a safeguard away: deleted statements, negated
    conditions, a ! dropped."""
    out = []
    for start, end, rep in checker_mutants.mutants(src):
        deleted = rep == "" and src[start:end].rstrip().endswith(";")
        if deleted or rep.startswith("!(") or (rep == "" and src[start:end] == "!"):
            out.append((start, end, rep))
    return out


def compile_command(build):
    """The compile words for a mutant, less its source and output, and the
    link options of checker-judge."""
    return checker_mutants.compile_command(build, SOURCE, "checker-judge")


def judge(build, binary, timeout, scratch):
    """caught, hung or survived, and the case that caught it."""
    programs = [os.path.join(build, p) for p in ("checker", "tests/checker_double",
                                                   "checker_facts")]
    env = dict(os.environ, PYTHONPATH=REPO, RUNNER_TEST_FAIL_FAST="1", TMPDIR=scratch)
    log = os.path.join(scratch, "test.log")
    with open(log, "w") as out:
        status = checker_mutants.within(
            timeout, [sys.executable, "-m", "tests.runner_test", binary] + programs,
            stdout=out, stderr=subprocess.STDOUT, env=env, cwd=scratch)
    if status is None:
        return "hung", "the test's deadline"
    if status == 0:
        return "survived", ""
    with open(log, errors="replace") as f:
        failed = re.findall(r"^runner_test: FAIL (.*)$", f.read(), re.M)
    return "caught", failed[0] if failed else "exit status %d" % status


def retried(tries=30):
    """Whether a fork may go on: true once one works, after waiting out a
    machine's brief shortage of processes (EAGAIN)."""
    for _ in range(tries):
        try:
            subprocess.run(["true"], check=True)
            return True
        except BlockingIOError:
            time.sleep(1)
    return True


def options():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-B", "--build", default=os.path.join(REPO, "build"),
                    help="configured and built build directory (default: build)")
    ap.add_argument("-j", "--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                    help="mutants judged at once (default: one per two cores)")
    ap.add_argument("--timeout", type=float, default=900,
                    help="seconds before a test run counts as hung")
    ap.add_argument("--only", metavar="REGEX", help="only mutants of lines that match REGEX")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    return ap.parse_args()


def main():
    a = options()
    build = os.path.abspath(a.build)
    with open(SOURCE) as f:
        src = f.read()
    every = safeguard_mutants(src)
    chosen = [e for e in every
              if not a.only or re.search(a.only, checker_mutants.describe(src, e)[1])]
    if a.list:
        for e in chosen:
            print("%d: %s  ->  %s" % checker_mutants.describe(src, e))
        return 0
    checker_mutants.KNOWN = KNOWN
    kinds = checker_mutants.known_mutants()
    known = {(b, m): kind for kind in ("equivalent", "unreached", "race")
             for b, m, _ in kinds.get(kind, [])}
    flags, link = compile_command(build)
    counts = dict.fromkeys(("no build", "caught", "hung", "equivalent", "unreached", "race",
                            "survived"), 0)
    survivors, lock, started = [], threading.Lock(), time.monotonic()

    def one(e):
        with tempfile.TemporaryDirectory(prefix="checker-judge-mutant-") as d:
            path = os.path.join(d, "checker_judge.cpp")
            with open(path, "w") as f:
                f.write(src[:e[0]] + e[2] + src[e[1]:])
            binary = os.path.join(d, "checker-judge")
            built = subprocess.run(flags + ["-Werror=return-type", path, "-o", binary] + link,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL).returncode == 0 \
                if retried() else False
            os.chmod(d, 0o755)
            verdict, by = judge(build, binary, a.timeout, d) if built else ("no build", "")
        where = checker_mutants.describe(src, e)
        if verdict == "survived" and where[1:] in known:
            verdict = known[where[1:]]
        with lock:
            counts[verdict] += 1
            if verdict == "survived":
                survivors.append(where)
            print("%s: line %d: %s  ->  %s%s" % ((verdict,) + where + (
                " by " + by if by else "",)), file=sys.stderr, flush=True)

    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        list(pool.map(one, chosen))
    made = {checker_mutants.describe(src, e)[1:] for e in every}
    stale = [(b, m) for b, m in known if (b, m) not in made]
    print("%d mutants of the runner's safeguards: %d did not build, %d caught by its test "
          "(%d of them hung), %d equivalent, %d in code not run here, %d only in a race, "
          "%d survivors, in %.0f s" % (
              len(chosen), counts["no build"], counts["caught"] + counts["hung"],
              counts["hung"], counts["equivalent"], counts["unreached"], counts["race"],
              counts["survived"], time.monotonic() - started))
    for line, before, after in sorted(survivors):
        print("  survivor: line %d: %s\n      ->  %s" % (line, before, after))
    for b, m in stale:
        print("  stale record in runner_mutants.txt, no such mutant: %s  ->  %s" % (b, m))
    return 1 if survivors or stale else 0


if __name__ == "__main__":
    sys.exit(main())
