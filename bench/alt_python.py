#!/usr/bin/env python3
"""The checker an organiser would write in Python: the first token, int()."""
import sys


def first(path):
    with open(path) as f:
        return int(f.read().split()[0])


try:
    ok = first(sys.argv[3]) == first(sys.argv[1])
except (OSError, ValueError, IndexError, UnicodeDecodeError):
    ok = False
with open(sys.argv[4], "w") as f:
    f.write("5\n" if ok else "0\n")
