#!/usr/bin/env python3
"""What the documents describe holds: each test filter that the README or
the guide names selects a test of SUITE, the guide's table of tests names
every suite, and CMake's version, as FACTS knows it, is CHANGELOG.md's
newest.  The README's reading table needs no check here: each of its rows
names cases of the suite, which run them through the checker, and
facts/reading_table.cpp fails where a row names none.

	python3 -m tests.documents_test SUITE FACTS

SUITE is a built tests/checker_test, FACTS a built checker_facts.
"""

import os
import re
import subprocess
import sys

from facts import facts as checker_facts

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(path):
    with open(os.path.join(REPO, path), encoding="utf-8") as f:
        return f.read()


def listed_tests(suite, gtest_filter):
    return subprocess.run([suite, "--gtest_list_tests", "--gtest_filter=" + gtest_filter],
                          capture_output=True, text=True, check=True).stdout


def named_filters(*texts):
    named = set()
    for text in texts:
        named |= set(re.findall(r"`((?:Table/)?[A-Z][A-Za-z]*\.(?:\*|[A-Z][A-Za-z]*\*?))`", text))
        named |= set(re.findall(r"--gtest_filter='([^']*)'", text))
    return sorted(named)


def filter_faults(suite, readme, guide):
    faults = ["the filter %s selects no test" % f for f in named_filters(readme, guide)
              if not re.search(r"^  \S", listed_tests(suite, f), re.M)]
    table = re.search(r"^\| Tests \| What they check \|\n(.*?)\n\n", guide, re.M | re.S)
    if not table:
        return faults + ["no table of tests in the guide"]
    in_table = set(re.findall(r"`([^`]+)\.\*`", table.group(1)))
    suites = {m.group(1) for m in re.finditer(r"^(\S+)\.(?:\s|$)", listed_tests(suite, "*"),
                                              re.M)}
    return faults + ["the guide's table of tests does not name %s.*" % s
                     for s in sorted(suites - in_table)]


def version_faults(facts_binary):
    version = checker_facts.facts(facts_binary).get("version")
    m = re.search(r"^## ([0-9.]+)", read("CHANGELOG.md"), re.M)
    if not m:
        return ["CHANGELOG.md has no version heading"]
    if m.group(1) != version:
        return ["CMake states version %s, CHANGELOG.md's newest entry is %s" % (
            version, m.group(1))]
    return []


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    suite, facts_binary = argv[1:]
    readme, guide = read("README.md"), read("docs/DEVELOPING.md")
    faults = filter_faults(suite, readme, guide) + version_faults(facts_binary)
    for f in faults:
        print("documents_test: " + f, file=sys.stderr)
    if not faults:
        print("documents_test: %d filters named, each selects a test; every suite in the "
              "guide's table; the version is the changelog's" % len(
                  named_filters(readme, guide)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
