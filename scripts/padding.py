#!/usr/bin/env python3
"""The padding before the answer that the instruction guard, the read count
and the benchmark judge, made in one place, and what they hold it to: the
instructions a byte of padding_bounds.txt, and the read() calls worked out
from the reader's sizes in src/checker.cpp.

	scripts/padding.py DIR SIZE [KIND...]
	scripts/padding.py --bound KIND LABEL
	scripts/padding.py --reads SIZE

writes, into DIR, a file of each KIND (whitespace, spaces, zeros; all by
default) that holds SIZE bytes of that padding and then the answer 42;
or prints the guard's bound on a KIND of padding for the build of LABEL,
or the read() calls of SIZE bytes of padding.
"""

import os
import random
import re
import sys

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


def matches(key, label):
    """Whether a kind matches a build's label: one of the label's
    comma-separated parts begins with it, or each of the kind's parts
    begins one of the label's, or it is "*"."""
    names = {part.strip() for part in label.split(",")} | {label}
    return key == "*" or all(any(n.startswith(k.strip()) for n in names)
                             for k in key.split(","))


def _bounds():
    rows, margin = [], None
    with open(BOUNDS) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            words = line.rstrip("\n").split("\t")
            if words[0] == "margin":
                margin = float(words[1])
            else:
                rows.append((words[0], words[1], float(words[2])))
    return rows, margin


def figures(kind):
    """Today's figures of a padding, [(kind of build, instructions a
    byte)], in the order they are matched."""
    return [(key, figure) for padding_kind, key, figure in _bounds()[0]
            if padding_kind == kind]


def today(kind, label):
    """What a byte of a padding costs today's reader on the build of a
    label, in instructions: the benchmark's target."""
    for key, figure in figures(kind):
        if matches(key, label):
            return figure
    raise KeyError("no figure of %s for %s in %s" % (kind, label, BOUNDS))


def bound(kind, label):
    """The instruction guard's bound: today's figure and the margin."""
    return round(today(kind, label) * _bounds()[1], 2)


SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "src", "checker.cpp")


def sizes():
    """The reader's sizes as src/checker.cpp defines them, by name:
    chunk, block and first_read, as the suite's CMake reads them too."""
    out = {}
    with open(SOURCE) as f:
        for line in f:
            m = re.match(r"constexpr std::size_t (chunk|block|first_read) = ([0-9 <*]+);$",
                         line.strip())
            if m:
                value = 1
                for factor in m.group(2).split("*"):
                    base, _, shift = factor.partition("<<")
                    value *= int(base) << int(shift or 0)
                out[m.group(1)] = value
    missing = {"chunk", "block", "first_read"} - set(out)
    if missing:
        raise SystemExit("padding: no %s in %s" % (", ".join(sorted(missing)), SOURCE))
    return out


def reads(size):
    """The read() calls that size bytes of padding and the answer, against
    the reference 42, cost a reader of these sizes through a C library that
    reads an unbuffered stream as asked: one page, then a chunk at a time
    until a short read brings the answer, one more that the short read
    leaves asked for, and the reference's two, a short read and the end."""
    z = sizes()
    rest = size + len(ANSWER) - z["first_read"]
    return 1 + -(-rest // z["chunk"]) + (1 if rest % z["chunk"] else 0) + 2


def main(argv):
    if len(argv) == 4 and argv[1] == "--bound":
        print(bound(argv[2], argv[3]))
        return 0
    if len(argv) == 3 and argv[1] == "--reads" and argv[2].isdigit():
        print(reads(int(argv[2])))
        return 0
    if len(argv) < 3 or not argv[2].isdigit():
        sys.exit("usage: scripts/padding.py DIR SIZE [KIND...] | --bound KIND LABEL | "
                 "--reads SIZE")
    write(argv[1], int(argv[2]), argv[3:] or KINDS)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
