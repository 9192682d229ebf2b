#!/usr/bin/env python3
"""The padding before the answer that the instruction guard, the read count
and the benchmark judge, made in one place, and the bounds they hold it to,
read from padding_bounds.txt.

	scripts/padding.py DIR SIZE [KIND...]

writes, into DIR, a file of each KIND (whitespace, spaces, zeros; all by
default) that holds SIZE bytes of that padding and then the answer 42.
"""

import os
import random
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


def bounds():
    """{(kind, vectorized): instructions a byte} and the read() calls."""
    per_byte, reads = {}, None
    with open(BOUNDS) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "reads":
                reads = int(words[1])
            else:
                per_byte[(words[0], True)] = float(words[1])
                per_byte[(words[0], False)] = float(words[2])
    return per_byte, reads


def main(argv):
    if len(argv) < 3 or not argv[2].isdigit():
        sys.exit("usage: scripts/padding.py DIR SIZE [KIND...]")
    write(argv[1], int(argv[2]), argv[3:] or KINDS)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
