#!/usr/bin/env python3
"""The documents against the facts they state, each of which stands in one
source: every system call of tests/syscalls.txt, and the limits of
tests/limits.txt, in the README and in the manual; each row of the
README's reading-rules table run through the checker; the grading-host
function of the README run as it is written; and the test filters both
ways: each one the README or the guide names selects a test, and each
suite of the suite stands in the guide's table of tests.

	scripts/documents.py CHECKER SUITE

CHECKER is a built checker, SUITE a built tests/checker_test.
"""

import os
import re
import subprocess
import sys
import tempfile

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
    flat = {"README": " ".join(readme.split()), "checker.1": " ".join(manual.split())}
    texts = ("%d KiB of address space" % (stated["as"] // 1024),
             "%d KiB of data" % (stated["data"] // 1024),
             "%d KiB of stack beyond" % (stated["stack"] // 1024),
             "%d open files" % stated["nofile"])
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


def grading_host(readme, checker):
    """The README's function, run on the bundled example and on a missing
    reference."""
    m = re.search(r"```sh\n(.*?)```", section(readme, "Running it on a grading host"), re.S)
    if not m:
        return ["no sh block in the README's grading-host section"]
    faults = []
    examples = os.path.join(REPO, "examples")
    with tempfile.TemporaryDirectory(prefix="checker-documents-") as d:
        for answer, want in (("reference-answer.txt", (0, "5")), ("none", (1, ""))):
            script = m.group(1) + '\njudge "$@"\n'
            r = subprocess.run(["bash", "-c", script, "judge",
                                os.path.abspath(checker),
                                os.path.join(examples, "judged-output.txt"),
                                os.path.join(examples, answer), os.path.join(d, "score")],
                               cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if (r.returncode != 0, r.stdout.strip()) != (bool(want[0]), want[1]):
                faults.append("the README's grading-host function on %s: status %d, "
                              "printed %r, said %r" % (answer, r.returncode, r.stdout,
                                                       r.stderr))
            elif want[0] and "judge failure" not in r.stderr:
                faults.append("the README's grading-host function did not say "
                              "'judge failure' on %s" % answer)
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
              filters(suite, readme, guide))
    for f in faults:
        print("documents: " + f, file=sys.stderr)
    if not faults:
        print("documents: the README and the manual agree with tests/syscalls.txt, "
              "tests/limits.txt and the checker")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
