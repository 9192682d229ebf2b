"""The sets of the suite's tests that scripts select, read from sets.txt."""

import os
import sys

SETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sets.txt")


def test_set(name):
    """The GoogleTest filter of the named set."""
    with open(SETS) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[0] == name:
                return words[1]
    sys.exit("no test set %s in %s" % (name, SETS))
