"""The checker's facts (its reader's sizes, its full score, the errnos of
the judged file's open and read that score 0) from its own definitions, as
facts/facts.cpp prints them: the binary the build made of it where one is
given, else one built here with the system's C++ compiler.

	facts.facts(binary=None, source=None) -> {"chunk": 262144, ...,
	    "open_errors": ["ENOENT", ...], "read_errors": [...]}

source builds the facts of another source (a planted copy, say)."""

import errno
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def parse(text):
    out = {}
    for line in text.splitlines():
        name, *values = line.split()
        if name.endswith("_errors"):
            out[name] = [errno.errorcode[int(v)] for v in values]
        elif name == "version":
            out[name] = values[0]
        else:
            out[name] = int(values[0])
    return out


def facts(binary=None, source=None):
    if binary is not None:
        return parse(subprocess.run([binary], check=True, capture_output=True,
                                    text=True).stdout)
    compiler = os.environ.get("CXX") or shutil.which("c++") or "g++"
    with tempfile.TemporaryDirectory(prefix="checker-facts-") as d:
        built = os.path.join(d, "facts")
        define = ['-DCHECKER_SOURCE="%s"' % os.path.abspath(source)] if source else []
        subprocess.run([compiler, "-std=c++17", "-O0", *define, "-o", built,
                        os.path.join(HERE, "facts.cpp")], check=True)
        return facts(built)
