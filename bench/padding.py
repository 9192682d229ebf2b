#!/usr/bin/env python3
"""The padding before the answer that the instruction guard, the read count
and the benchmark judge, made in one place, and what they hold it to: the
instructions a byte of padding_bounds.txt, whose head gives its format,
and the read() calls worked out from the reader's sizes as facts.py gives
them.

	python3 -m bench.padding DIR SIZE [KIND...]
	python3 -m bench.padding --bound KIND LABEL
	python3 -m bench.padding --reads SIZE

writes, into DIR, a file of each KIND (whitespace, spaces, zeros; all by
default) that holds SIZE bytes of that padding and then the answer 42;
or prints the guard's bound on a KIND of padding for the build of LABEL,
a label of padding_builds in lib.sh, or the read() calls of SIZE bytes
of padding.
"""

import os
import random
import sys

from facts import facts

KINDS = ("whitespace", "spaces", "zeros")
BOUNDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "padding_bounds.txt")
ANSWER = b"42\n"
_mixed = []


def padding(kind, n):
    """n bytes of the padding of a kind; the mixed whitespace is the same
    random MiB of the six whitespace bytes, over and over."""
    if kind == "spaces":
        return b" " * n
    if kind == "zeros":
        return b"0" * n
    if kind != "whitespace":
        raise ValueError("no padding " + kind)
    if not _mixed:
        rng = random.Random(1)
        _mixed.append(bytes(rng.choice(b" \t\n\v\f\r") for _ in range(1 << 20)))
    m = _mixed[0]
    return (m * (n // len(m) + 1))[:n]


def write(directory, size, kinds=KINDS):
    """The path of each file written: size bytes of padding, then 42."""
    paths = {}
    for kind in kinds:
        paths[kind] = os.path.join(directory, kind)
        with open(paths[kind], "wb") as f:
            f.write(padding(kind, size) + ANSWER)
    return paths


def _fail(why):
    sys.exit("padding: %s: %s" % (BOUNDS, why))


def _bounds():
    """{label: {kind: figure}} and the margin, as padding_bounds.txt holds
    them; a malformed file stops here, before anything is measured."""
    rows, margin, columns = {}, None, None
    with open(BOUNDS) as f:
        for n, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            words = line.rstrip("\n").split("\t")
            try:
                if words[0] == "build":
                    columns = words[1:]
                    if sorted(columns) != sorted(KINDS):
                        _fail("line %d: the columns must be %s" % (n, ", ".join(KINDS)))
                elif words[0] == "margin" and len(words) == 2:
                    margin = float(words[1])
                elif columns is None or len(words) != len(columns) + 1:
                    _fail("line %d: not a label and a figure for each of %s" % (
                        n, ", ".join(columns or KINDS)))
                elif words[0] in rows:
                    _fail("line %d: a second line for %s" % (n, words[0]))
                else:
                    rows[words[0]] = dict(zip(columns, map(float, words[1:])))
            except ValueError:
                _fail("line %d: a figure that is no number" % n)
    if margin is None:
        _fail("no margin")
    return rows, margin


def figures(label):
    """Today's instructions a byte of each padding on the build of a
    label: the benchmark's targets."""
    rows, _ = _bounds()
    if label not in rows:
        _fail("no line for the build %r; give it its own figures" % label)
    return rows[label]


def bound(kind, label):
    """The instruction guard's bound: today's figure and the margin."""
    return round(figures(label)[kind] * _bounds()[1], 2)


def reads(size, sizes=None):
    """The read() calls that size bytes of padding and the answer, against
    the reference 42, cost a reader of the checker's sizes (facts.facts()
    unless given) through a C library that reads an unbuffered stream as
    asked: one page, then a chunk at a time until a short read brings the
    answer, one more that the short read leaves asked for, and the
    reference's two, a short read and the end."""
    z = sizes or facts.facts()
    rest = size + len(ANSWER) - z["first_read"]
    return 1 + -(-rest // z["chunk"]) + (1 if rest % z["chunk"] else 0) + 2


def main(argv):
    if len(argv) == 4 and argv[1] == "--bound":
        if argv[2] not in KINDS:
            sys.exit("padding: no padding %s" % argv[2])
        print(bound(argv[2], argv[3]))
        return 0
    if len(argv) == 3 and argv[1] == "--reads" and argv[2].isdigit():
        print(reads(int(argv[2])))
        return 0
    if len(argv) < 3 or not argv[2].isdigit():
        sys.exit("usage: python3 -m bench.padding DIR SIZE [KIND...] | --bound KIND LABEL | "
                 "--reads SIZE")
    write(argv[1], int(argv[2]), argv[3:] or KINDS)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
