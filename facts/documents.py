#!/usr/bin/env python3
"""The documents' blocks, written from their sources.  Each fact stands in
one source (contract/limits.txt, contract/syscalls.txt, bench/RESULTS.md,
the checker's own definitions and CMake's version as facts/facts.cpp
prints them, the reading table's rows as facts/reading_table.cpp prints
them), and the documents state it only inside marked blocks, which this
script writes, touching nothing else:

	<!-- facts:NAME --> ... <!-- /facts:NAME -->	in Markdown
	.\\" facts:NAME ... .\\" /facts:NAME			in the manual

	python3 -m facts.documents --facts FACTS --reading-table TABLE

FACTS is the checker_facts that the build made, which knows CMake's
version; TABLE the tests/reading_table it made.  It fails where a block
has no source, or a source no block.  CI runs it and fails on any change
it makes; tests/documents_test.py checks what the documents describe.
"""

import argparse
import os
import re
import subprocess
import sys
import textwrap

import contract
from facts import facts as checker_facts
from facts import packages

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCUMENTS = ("README.md", "man/checker.1", "man/checker-judge.1", "docs/DEVELOPING.md")


def read(path):
    with open(os.path.join(REPO, path), encoding="utf-8") as f:
        return f.read()


def kib(n):
    return "%d KiB" % (n // 1024)


def words(names, conj="and"):
    """Names in backticks, with commas and conj before the last."""
    quoted = ["`%s`" % n for n in names]
    return quoted[0] if len(quoted) == 1 else "%s %s %s" % (", ".join(quoted[:-1]), conj,
                                                            quoted[-1])


def roff_list(macro, words, conj="and", end=""):
    """words as one macro line each, with commas, conj before the last
    (none where it is empty) and end after it."""
    lines = []
    for i, w in enumerate(words):
        last, before_last = i == len(words) - 1, i == len(words) - 2
        punct = end if last else ("" if before_last and conj else ",")
        lines.append(".%s %s%s" % (macro, w, " " + punct if punct else ""))
        if before_last and conj:
            lines.append(conj)
    return lines


class Sources:
    def __init__(self, facts_binary, reading_table):
        self.facts = checker_facts.facts(facts_binary)
        self.reading_table = subprocess.run([reading_table], check=True, capture_output=True,
                                            text=True).stdout.splitlines()
        self.limits = contract.limits()
        self.syscalls = contract.syscalls()
        self.results = read("bench/RESULTS.md")
        self.packages = {}
        for package, _, kind in packages.packages():
            self.packages.setdefault(kind, []).append(package)

    def version(self):
        """CMake's version of the project, as the build gave it the facts
        program."""
        if "version" not in self.facts:
            raise SystemExit("documents: the facts hold no version: give --facts, a "
                             "checker_facts that the build made")
        return self.facts["version"]

    def speed(self):
        """The most wall time of one run, over every build of RESULTS.md's
        targets table: a small answer in ms, and 64 MiB of padding."""
        small, padded, size = [], [], None
        for line in self.results.splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) != 5 or cells[4] not in ("met", "MISSED", "-"):
                continue
            m = re.search(r"\((\d+) µs /", cells[2])
            if cells[1] == "small answer, wall time against the floor of its C library" and m:
                small.append(int(m.group(1)))
            m = re.search(r"medians ([\d.]+) ms /", cells[2])
            measure = re.match(r"(\d+ [KMG]iB) of .* first, wall time against cat$", cells[1])
            if measure and m:
                padded.append(float(m.group(1)))
                size = measure.group(1)
        if not small or not padded:
            raise SystemExit("documents: bench/RESULTS.md holds no wall times of a small "
                             "answer or of padding")
        return max(small) / 1000, max(padded), size


def blocks(s):
    """{(document, name): the lines of the block}."""
    f, lim = s.facts, s.limits
    small, padded, size = s.speed()
    needed = [n for n, kind in s.syscalls if kind == "needed"]
    refusable = [n for n, kind in s.syscalls if kind == "refusable"]
    builds = (("static", ""), ("dynamic", "dynamic-"))
    runner = (lim["seconds"], lim["seconds-most"])
    out = {
        ("README.md", "about"): [
            "Version %s ([CHANGELOG.md](CHANGELOG.md)). The full score is `%d`." % (
                s.version(), f["full_score"])],
        ("docs/DEVELOPING.md", "full-score"): [
            "The full score, `%d`, is the default of `CHECKER_FULL_SCORE` in" % f["full_score"],
            "`src/checker.cpp`, which the CMake option of that name, or the compiler's",
            "`-DCHECKER_FULL_SCORE=N`, sets to another."],
        ("README.md", "packages"): textwrap.wrap(
            "The test suite, on Debian with `%s` (and `%s`, without which some tests "
            "skip), is this command, which CI takes from here:" % (
                " ".join(s.packages["build"] + s.packages["suite"]),
                " ".join(s.packages["suite-optional"])), 74, break_long_words=False,
            break_on_hyphens=False),
        ("docs/DEVELOPING.md", "packages"): textwrap.wrap(
            "Debian packages, as `facts/packages.txt` lists them: %s to build, and for "
            "the tests %s; without %s some tests skip, saying why." % (
                words(s.packages["build"]), words(s.packages["suite"]),
                words(s.packages["suite-optional"], "or")), 74, break_long_words=False,
            break_on_hyphens=False),
        ("docs/DEVELOPING.md", "bench-packages"): textwrap.wrap(
            "%s, as `facts/packages.txt` lists them for the benchmark." % words(
                s.packages["bench"]), 74, break_long_words=False, break_on_hyphens=False),
        ("README.md", "quick-start"): [
            "One file of ISO C++ (C++11 or later) and its standard library. Compile it",
            "and judge the bundled example, which prints `%d`:" % f["full_score"]],
        ("README.md", "reading"): s.reading_table,
        ("man/checker.1", "full-score"): [".Ql %d" % f["full_score"]],
        ("man/checker.1", "full-score-comma"): [".Ql %d ," % f["full_score"]],
        ("man/checker.1", "full-score-line"): ["%d" % f["full_score"]],
        ("README.md", "speed"): [
            "On the benchmark's machine a run takes at most %.1f ms on a small answer" % small,
            "and %.0f ms behind %s of padding, on every build measured." % (padded, size)],
        ("man/checker.1", "errors"): (
            ['.Bl -tag -width "read" -compact', ".It open"] +
            roff_list("Er", f["open_errors"], conj="") +
            [".It read"] + roff_list("Er", f["read_errors"], conj="") + [".El"]),
        ("man/checker.1", "one-write"): [
            "It goes out in one write as long as it is no longer than %s and" % kib(f["chunk"])],
        ("man/checker.1", "syscalls"): (
            ["a seccomp filter must allow"] + roff_list("Fn", needed, end=";") +
            ["it may refuse with", ".Er EPERM"] + roff_list("Fn", refusable, end=".")),
        ("man/checker.1", "limits"): [".Bl -tag -width \"dynamic\" -compact"] + sum(
            ([".It " + b,
              "%s of address space, %s of data, %s of stack beyond the" % (
                  kib(lim[p + "as"]), kib(lim[p + "data"]), kib(lim[p + "stack"])),
              "arguments and environment, %d open files" % lim["nofile"]]
             for b, p in builds), []) + [".El"],
        ("docs/DEVELOPING.md", "reader"): [
            "The reader asks for %d bytes first, then %s at a time, and tests padding a" % (
                f["first_read"], kib(f["chunk"])),
            "block of %s at a time." % kib(f["block"])],
        ("man/checker-judge.1", "limits"): [
            '.Bl -tag -width "address space" -compact',
            ".It address space", kib(lim["as"]), ".It data", kib(lim["data"]),
            ".It stack", kib(lim["stack"]) + " beyond the arguments",
            ".It open files", "%d, and the two passed" % lim["nofile"], ".El"],
        ("man/checker-judge.1", "runner-needs"): [
            "an address space of %s, a stack of %s and %d open files;" % (
                kib(lim["runner-as"]), kib(lim["runner-stack"]), lim["runner-nofile"])],
        ("man/checker-judge.1", "runner-message"): [
            "Of the checker's message, the first %s are kept; the rest is dropped." % kib(
                lim["runner-message"])],
        ("man/checker-judge.1", "runner"): [
            "Unless given, the limit is %d s; it may be at most %d s." % runner],
        ("README.md", "runner"): [
            "SECONDS is %d unless given, and at most %d." % runner],
    }
    return out


MARKS = {".md": ("<!-- facts:%s -->", "<!-- /facts:%s -->"),
         ".1": ('.\\" facts:%s', '.\\" /facts:%s')}


def marks(document):
    return MARKS[os.path.splitext(document)[1]]


def rewrite(document, text, generated):
    """text with each block of the document replaced by its lines; faults
    for a block that has no source or a source with no block."""
    begin, end = marks(document)
    pattern = re.compile(r"^([ \t]*)%s\n(.*?)^[ \t]*%s\n" % (
        re.escape(begin).replace("%s", r"([\w-]+)"),
        re.escape(end).replace("%s", r"\2")), re.M | re.S)
    faults, seen = [], set()

    def one(m):
        name = m.group(2)
        seen.add(name)
        if (document, name) not in generated:
            faults.append("%s: a block %s that no source writes" % (document, name))
            return m.group(0)
        indent = m.group(1)
        return "%s%s\n%s\n%s%s\n" % (indent, begin % name,
                                     "\n".join(generated[(document, name)]), indent,
                                     end % name)

    new = pattern.sub(one, text)
    for d, name in generated:
        if d == document and name not in seen:
            faults.append("%s: no block %s, which its source writes" % (document, name))
    return new, faults


def write_blocks(sources):
    generated = blocks(sources)
    faults = []
    for document in DOCUMENTS:
        text = read(document)
        new, f = rewrite(document, text, generated)
        faults += f
        if new != text:
            with open(os.path.join(REPO, document), "w", encoding="utf-8") as out:
                out.write(new)
            print("documents: wrote %s" % document)
    return faults


def main(argv):
    p = argparse.ArgumentParser(description="The documents' blocks, written from their sources.")
    p.add_argument("--facts", required=True, help="the checker_facts that the build made")
    p.add_argument("--reading-table", required=True,
                   help="the tests/reading_table that the build made")
    a = p.parse_args(argv[1:])
    faults = write_blocks(Sources(a.facts, a.reading_table))
    for f in faults:
        print("documents: " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
