"""The contract's data, as every Python tool reads it: the limits stated to
hosts (limits.txt), every path of a run (paths.txt) and the system calls of
a run (syscalls.txt).  Each file's head says what its lines hold."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def _lines(name):
    """The lines of a data file here, as lists of words, less comments."""
    with open(os.path.join(HERE, name)) as f:
        return [line.split() for line in f if line.split() and not line.startswith("#")]


def limits():
    """{key: value} of limits.txt."""
    return {key: int(value) for key, value in _lines("limits.txt")}


def arguments_in(arguments, run_dir):
    """A path's arguments, as paths() gives them, for a run in run_dir,
    each {d} standing for it."""
    return [a.replace("{d}", run_dir) for a in arguments]


def paths():
    """The files of a run's directory, {name: bytes}, and its paths,
    [(name, status, score, arguments)], of paths.txt, whose arguments
    arguments_in() gives for a run's directory."""
    files, out = {}, []
    for words in _lines("paths.txt"):
        if words[0] == "file":
            files[words[1]] = words[2].replace("\\n", "\n").encode()
        elif words[0] == "path":
            out.append((words[1], int(words[2]), words[3], words[4:]))
    return files, out


def syscalls():
    """[(call, kind)] of syscalls.txt, kind "needed" or "refusable"."""
    return [(words[0], words[1]) for words in _lines("syscalls.txt")]
