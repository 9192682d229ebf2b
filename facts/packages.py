"""facts/packages.txt as the Python tools read it."""

import os

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "packages.txt")


def packages():
    """[(package, [check...], kind)]: each check a command, or a file's
    path from /."""
    out = []
    with open(LIST) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                out.append((words[0], words[1].split("|"), words[2]))
    return out


def package_of(check):
    """The package that a command, or a file named by its last component,
    comes in."""
    for package, checks, _ in packages():
        if any(os.path.basename(c) == check for c in checks):
            return package
    raise SystemExit("facts/packages.txt names no package of %s" % check)
