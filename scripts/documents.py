#!/usr/bin/env python3
"""The documents against the facts they state, each of which stands in one
source: every system call of tests/syscalls.txt, and the limits of
tests/limits.txt, static and dynamic, in the README and in the manual;
each row of the README's reading-rules table run through the checker; the
grading-host function of the README run as it is written, on each of its
outcomes; the README's speed table and absolute times against
bench/RESULTS.md; the
reader's sizes, wherever the README, the manual and the guide state them,
against src/checker.cpp; the errors of the judged file's open that score 0
against src/checker.cpp; and the
test filters both ways: each one the README or the guide names selects a
test, and each suite of the suite stands in the guide's table of tests.

	scripts/documents.py CHECKER SUITE

CHECKER is a built checker, SUITE a built tests/checker_test.
"""

import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import padding

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(REPO, "README.md")
MANUAL = os.path.join(REPO, "checker.1")
GUIDE = os.path.join(REPO, "docs", "DEVELOPING.md")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def data(name):
    """The lines of a data file of tests/, as lists of words, less comments."""
    out = []
    for line in read(os.path.join(REPO, "tests", name)).splitlines():
        words = line.split()
        if words and not words[0].startswith("#"):
            out.append(words)
    return out


def section(text, heading):
    """The text under a heading of the README, to the next of its level."""
    m = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(heading), text, re.M | re.S)
    if not m:
        raise SystemExit("documents: no section %r in the README" % heading)
    return m.group(1)


def system_calls(readme, manual):
    faults = []
    for name, _ in data("syscalls.txt"):
        if "`%s`" % name not in readme:
            faults.append("the README does not name the system call %s" % name)
        if not re.search(r"^\.Fn %s\b" % re.escape(name), manual, re.M):
            faults.append("checker.1 does not name the system call %s" % name)
    return faults


def limits(readme, manual):
    stated = {k: int(v) for k, v in data("limits.txt")}
    faults = []
    flat = {"README": " ".join(readme.replace("**", "").split()),
            "checker.1": " ".join(manual.split())}
    texts = ["%d open files" % stated["nofile"]]
    for prefix in ("", "dynamic-"):
        texts.append("%d KiB of address space, %d KiB of data and %d KiB of stack beyond" % (
            stated[prefix + "as"] // 1024, stated[prefix + "data"] // 1024,
            stated[prefix + "stack"] // 1024))
    for where, text in flat.items():
        for t in texts:
            if t not in text:
                faults.append("%s does not state %r (tests/limits.txt)" % (where, t))
    snippet = section(readme, "Running it on a grading host")
    # Four paths of up to 4 KiB each are the arguments the function passes.
    for flag, value in (("as", stated["as"]), ("data", stated["data"]),
                        ("stack", stated["stack"] + 4 * 4096),
                        ("nofile", stated["nofile"])):
        if "--%s=%d" % (flag, value) not in snippet:
            faults.append("the README's grading-host function has no --%s=%d" % (flag, value))
    for flag in ("data", "stack"):
        if stated["dynamic-" + flag] != stated[flag]:
            faults.append("the README says a dynamic build's %s is the static build's; "
                          "tests/limits.txt differs" % flag)
    if "`--as=%d`" % stated["dynamic-as"] not in snippet:
        faults.append("the README's grading-host section does not give a dynamic build "
                      "`--as=%d`" % stated["dynamic-as"])
    return faults


# The phrases of the reading table's first column that are no literal text.
PHRASES = {
    "blank lines and tabs, then `7`": ["\n\n\t \t7"],
    "empty file": [""],
    "a byte-order mark, then `7`": ["\ufeff7"],
}


def reading_table(readme, checker):
    faults, rows = [], 0
    table = section(readme, "Reading rules")
    with tempfile.TemporaryDirectory(prefix="checker-documents-") as d:
        reference, judged, score = (os.path.join(d, n) for n in ("reference", "judged", "score"))
        with open(reference, "w") as f:
            f.write("7\n")
        for line in table.splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) != 3 or not cells[2].isdigit():
                continue
            rows += 1
            inputs = []
            if cells[0] in PHRASES:
                inputs = PHRASES[cells[0]]
            else:
                inputs = re.findall(r"`([^`]*)`", cells[0])
                for rest in re.sub(r"`[^`]*`", "", cells[0]).split(","):
                    if rest.strip() in PHRASES:
                        inputs += PHRASES[rest.strip()]
                    elif rest.strip():
                        faults.append("the reading table's %r is neither text in "
                                      "backticks nor a phrase this check knows" % rest)
            for text in inputs:
                with open(judged, "w", encoding="utf-8") as f:
                    f.write(text)
                r = subprocess.run([checker, judged, "unused", reference, score],
                                   stdin=subprocess.DEVNULL, capture_output=True)
                got = read(score).strip() if os.path.exists(score) else "nothing"
                if r.returncode != 0 or got != cells[2]:
                    faults.append("the reading table says %r scores %s; the checker "
                                  "gives %s, status %d" % (text, cells[2], got, r.returncode))
    if rows == 0:
        faults.append("no rows in the README's reading table")
    return faults


# Where the documents state the reader's sizes, by document: the size's
# name in src/checker.cpp, a pattern whose group is the size as stated,
# in KiB unless the pattern says "page", and how often it must stand.
SIZES = {
    "README": [("chunk", r"no longer than (\d+) KiB", 1),
               ("chunk", r"(\d+) KiB at a time after it", 1),
               ("first_read", r"(one page) first", 1),
               ("block", r"tested (\d+) KiB at a time", 1)],
    "checker.1": [("chunk", r"no longer than (\d+) KiB", 1)],
    "guide": [("block", r"block of (\d+) KiB at a time", 1),
              ("block", r"(\d+) KiB \(the reader\)", 1),
              ("chunk", r"chunks of (\d+) KiB beat", 1)],
}


def sizes(readme, manual, guide):
    """The reader's sizes where the documents state them, against the
    source; a changed size fails every document that states the old one."""
    source = padding.sizes()
    faults = []
    for where, text in (("README", readme), ("checker.1", manual), ("guide", guide)):
        flat = " ".join(text.split())
        for name, pattern, count in SIZES[where]:
            found = re.findall(pattern, flat)
            stated = [4096 if v == "one page" else int(v) * 1024 for v in found]
            if len(found) != count:
                faults.append("%s states the %s %d times, not %d, as %r" % (
                    where, name, len(found), count, pattern))
            for v in stated:
                if v != source[name]:
                    faults.append("%s states the %s as %d bytes; src/checker.cpp has %d" % (
                        where, name, v, source[name]))
    return faults


def judge_function(readme):
    """The sh block of the README's grading-host section."""
    m = re.search(r"```sh\n(.*?)```", section(readme, "Running it on a grading host"), re.S)
    return m.group(1) if m else None


def checker_pid(path, deadline):
    """The process whose program is the checker at path, once it runs."""
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv[0] == path.encode():
                return int(entry)
        time.sleep(0.05)
    return None


def grading_host(readme, checker):
    """The README's function, as it is written, in each shell it names that
    is here, on every outcome of its table but misuse, which it never
    causes: as an unprivileged user (nobody, where this runs as root) from
    a directory that user cannot write, into which it must write nothing."""
    function = judge_function(readme)
    if function is None:
        return ["no sh block in the README's grading-host section"]
    faults = []
    root = os.geteuid() == 0
    if root and not shutil.which("setpriv"):
        return ["documents: setpriv is missing (Debian: util-linux)"]
    user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] if root else []
    with tempfile.TemporaryDirectory(prefix="checker-documents-") as d:
        os.chmod(d, 0o755)
        files = {n: os.path.join(d, n) for n in
                 ("checker", "judged", "reference", "fifo", "none", "locked", "work")}
        shutil.copy(checker, files["checker"])
        os.chmod(files["checker"], 0o755)
        examples = os.path.join(REPO, "examples")
        shutil.copy(os.path.join(examples, "judged-output.txt"), files["judged"])
        shutil.copy(os.path.join(examples, "reference-answer.txt"), files["reference"])
        for name in ("judged", "reference"):
            os.chmod(files[name], 0o644)
        os.mkfifo(files["fifo"], 0o666)
        os.mkdir(files["work"], 0o777)
        os.chmod(files["work"], 0o777)
        locked = files["locked"]
        os.mkdir(locked)
        stale = os.path.join(locked, "stale-score")
        with open(stale, "w") as f:
            f.write("5\n")
        os.chmod(locked, 0o555)
        score, log = os.path.join(files["work"], "score"), os.path.join(files["work"], "log")
        good = [files["checker"], files["judged"], files["reference"], score, log]

        def but(**changed):
            keys = ("checker", "output", "answer", "score", "log")
            return [changed.get(k, v) for k, v in zip(keys, good)]

        # name, arguments, a signal sent to the checker once it runs,
        # status, standard output, what standard error must hold, what the
        # log must gain (None: anything, as dash writes its own report of
        # a death by a signal there).
        cases = [
            ("the example", good, None, 0, "5\n", None, ""),
            ("a missing reference", but(answer=files["none"]), None, 1, "",
             "judge failure: the checker failed, see " + log,
             "checker: reference-answer %s: cannot open: %s\n" % (
                 files["none"], os.strerror(errno.ENOENT))),
            ("a judged FIFO nobody writes", but(output=files["fifo"]) + ["1"], None, 1, "",
             "judge failure: no verdict in 1 s", ""),
            ("a checker killed by SIGSEGV", but(output=files["fifo"]), signal.SIGSEGV, 1, "",
             "judge failure: the checker died of SIGSEGV", None),
            ("a checker that cannot run", but(checker=files["reference"]), None, 1, "",
             "judge failure: cannot start %s, see %s" % (files["reference"], log),
             "prlimit: failed to execute %s: %s" % (files["reference"],
                                                    os.strerror(errno.EACCES))),
            ("a checker that is missing", but(checker=files["none"]), None, 1, "",
             "judge failure: cannot start %s, see %s" % (files["none"], log),
             "prlimit: failed to execute %s: %s" % (files["none"],
                                                    os.strerror(errno.ENOENT))),
            ("a score file it cannot remove", but(score=stale), None, 1, "",
             "judge failure: cannot remove " + stale, ""),
            ("a log it cannot write", but(log=os.path.join(locked, "log")), None, 1, "",
             "judge failure: cannot write the log " + os.path.join(locked, "log"), ""),
        ]
        shells = [s for s in ("bash", "dash") if shutil.which(s)]
        for shell, (name, args, kill, status, out, err, logged) in (
                (sh, c) for sh in shells for c in cases):
            with open(log, "w"):
                pass
            os.chmod(log, 0o666)
            p = subprocess.Popen(user + [shell, "-c", function + '\njudge "$@"\n', "judge"] +
                                 args, cwd=locked, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if kill is not None:
                pid = checker_pid(args[0], time.monotonic() + 10)
                if pid is None:
                    faults.append("%s, %s: the checker never ran" % (shell, name))
                else:
                    os.kill(pid, kill)
            try:
                got_out, got_err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                got_out, got_err = p.communicate()
            got_log = read(log)
            what = "the README's grading-host function, in %s, on %s" % (shell, name)
            if (p.returncode, got_out) != (status, out):
                faults.append("%s: status %d, printed %r, said %r" % (
                    what, p.returncode, got_out, got_err))
            if (err is None and got_err) or (err is not None and err not in got_err):
                faults.append("%s: said %r, not %r" % (what, got_err, err or ""))
            if logged is not None and (logged not in got_log or (not logged and got_log)):
                faults.append("%s: the log holds %r, not %r" % (what, got_log, logged))
            if sorted(os.listdir(locked)) != ["stale-score"]:
                faults.append("%s: wrote into its current directory: %s" % (
                    what, sorted(os.listdir(locked))))
    print("documents: the README's grading-host function, in %s, on %d outcomes, as %s "
          "from a directory it cannot write" % (" and ".join(shells), len(cases),
                                                "nobody" if root else "this user"))
    sys.stdout.flush()
    return faults


def judged_errors(readme, manual):
    """The reasons a judged file cannot be opened that score 0, as the
    source lists them, named in the README and the manual, in that order,
    and no other."""
    source = read(os.path.join(REPO, "src", "checker.cpp"))
    m = re.search(r"^solution_controls\(int error\)\n\{(.*?)^\}", source, re.M | re.S)
    if not m:
        return ["src/checker.cpp has no solution_controls"]
    errors = re.findall(r"case (E[A-Z]+):", m.group(1))
    listed = ", ".join(errors[:-1]) + " and " + errors[-1]
    faults = []
    if listed not in " ".join(readme.split()):
        faults.append("the README does not list the judged file's open errors as %r "
                      "(src/checker.cpp)" % listed)
    in_manual = re.findall(r"^\.Er (E[A-Z]+)", manual.split("for any other reason")[0], re.M)
    if in_manual[-len(errors):] != errors:
        faults.append("checker.1 lists the judged file's open errors as %s, not %s "
                      "(src/checker.cpp)" % (in_manual[-len(errors):], errors))
    return faults


def results_rows():
    """{(build, measure): result} of bench/RESULTS.md's targets table."""
    rows = {}
    for line in read(os.path.join(REPO, "bench", "RESULTS.md")).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and cells[4] in ("met", "MISSED", "-"):
            rows[(cells[0], cells[1])] = cells[2]
    return rows


def speed(readme):
    """The README's speed section against bench/RESULTS.md: each row of its
    table as the results give it, and the times of one run, the most of any
    build: a small answer in ms to a tenth, 64 MiB of padding in whole ms."""
    rows = results_rows()
    builds = []
    for build, _ in rows:
        if build not in builds:
            builds.append(build)
    text = section(readme, "Speed")
    faults = []

    def first(result):
        return float(result.split()[0])

    for build in builds:
        try:
            cells = [", ".join("%.2f" % first(rows[(build, "64 MiB of %s first, wall time "
                                                          "against cat" % w)])
                               for w in ("mixed whitespace", "spaces", "zeros")),
                     ", ".join(rows[(build, "64 MiB of %s first, instructions a byte" % w)]
                               for w in ("mixed whitespace", "zeros")),
                     "%.2f" % first(rows[(build, "small answer, instructions against the "
                                                 "C-stream floor")]),
                     rows[(build, "every case, peak resident memory in KiB")]]
        except KeyError:
            continue
        row = "| %s | %s |" % (build, " | ".join(cells))
        if row not in text:
            faults.append("the README's speed table has no row %r (bench/RESULTS.md)" % row)
    small = [int(re.search(r"\((\d+) µs /", v).group(1)) for (b, m), v in rows.items()
             if m == "small answer, wall time against the floor of its C library"]
    padded = [float(re.search(r"medians ([\d.]+) ms /", v).group(1))
              for (b, m), v in rows.items()
              if re.match(r"64 MiB of .* first, wall time against cat$", m)]
    if not small or not padded:
        return faults + ["bench/RESULTS.md holds no wall times of a small answer or of "
                         "padding"]
    flat = " ".join(text.split())
    for t in ("at most %.1f ms" % (max(small) / 1000), "at most %.0f ms" % max(padded)):
        if t not in flat:
            faults.append("the README's speed section does not say %r (bench/RESULTS.md)" % t)
    return faults


def filters(suite, readme, guide):
    faults = []
    named = set()
    for text in (readme, guide):
        named |= set(re.findall(r"`((?:Table/)?[A-Z][A-Za-z]*\.(?:\*|[A-Z][A-Za-z]*\*?))`", text))
        named |= set(re.findall(r"--gtest_filter='([^']*)'", text))

    def listed(f):
        out = subprocess.run([suite, "--gtest_list_tests", "--gtest_filter=" + f],
                             capture_output=True, text=True, check=True).stdout
        return out

    for f in sorted(named):
        if not re.search(r"^  \S", listed(f), re.M):
            faults.append("the filter %s selects no test" % f)
    # Each suite the suite holds, as the guide's table names it.
    table = re.search(r"^\| Tests \| What they check \|\n(.*?)\n\n", guide, re.M | re.S)
    if not table:
        return faults + ["no table of tests in the guide"]
    in_table = set(re.findall(r"`([^`]+)\.\*`", table.group(1)))
    suites = {m.group(1) for m in re.finditer(r"^(\S+)\.(?:\s|$)", listed("*"), re.M)}
    for s in sorted(suites):
        if s not in in_table:
            faults.append("the guide's table of tests does not name %s.*" % s)
    print("documents: %d filters named, each selects a test; %d suites, each in "
          "the guide's table" % (len(named), len(suites)))
    sys.stdout.flush()
    return faults


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: scripts/documents.py CHECKER SUITE")
    checker, suite = argv[1], argv[2]
    readme, manual, guide = read(README), read(MANUAL), read(GUIDE)
    faults = (system_calls(readme, manual) + limits(readme, manual) +
              reading_table(readme, checker) + grading_host(readme, checker) +
              judged_errors(readme, manual) + speed(readme) +
              sizes(readme, manual, guide) +
              filters(suite, readme, guide))
    for f in faults:
        print("documents: " + f, file=sys.stderr)
    if not faults:
        print("documents: the README and the manual agree with tests/syscalls.txt, "
              "tests/limits.txt and the checker")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
