#!/usr/bin/env python3
"""The grading-host function, examples/judge.sh, sourced as a host sources
it, on every outcome, in each shell it supports: as an unprivileged user
(nobody, where this runs as root) from a directory that user cannot write,
into which it must write nothing.  No failure may print a score or leave a
score file behind.

	tests/judge_test.py CHECKER DOUBLE

CHECKER is a built checker, DOUBLE a built tests/checker_double.  Exits 77,
which CTest takes for a skip, where the suite judges another checker.
"""

import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

JUDGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                     "examples", "judge.sh")
SHELLS = (["bash"], ["dash"], ["busybox", "sh"])


def checker_pid(path, deadline):
    """The process whose program is the checker at path, once it runs."""
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv[0] == path.encode():
                return int(entry)
        time.sleep(0.02)
    return None


class Files:
    """The run's files: a directory nobody may read, holding the checker,
    the answers and what a solution could have planted; a locked directory,
    the current one, holding a stale 5; and a directory for score and log."""

    def __init__(self, top, checker, double):
        os.chmod(top, 0o755)
        self.top = top
        # Copies, not the clone's files, which nobody may not reach where
        # the clone lies in a directory of mode 0700.
        self.judge = self.put("judge.sh", JUDGE, 0o644)
        self.checker = self.put("checker", checker, 0o755)
        self.double = self.put("double", double, 0o755)
        self.judged = self.text("judged", "42\n")
        self.wrong = self.text("wrong", "41\n")
        self.reference = self.text("reference", "42\n")
        self.kill_after_5 = self.text("kill-after-5", "5-then-SIGKILL\n")
        self.descriptors = self.text("descriptors", "descriptors\n")
        self.exit_200 = self.text("exit-200", "5-then-200\n")
        self.log_fifo = os.path.join(top, "log-fifo")
        os.mkfifo(self.log_fifo, 0o666)
        self.none = os.path.join(top, "none")
        self.fifo = os.path.join(top, "fifo")
        os.mkfifo(self.fifo, 0o666)
        self.directory = os.path.join(top, "directory")
        os.mkdir(self.directory)
        self.link = self.symlink("link", self.reference)
        self.dangling = self.symlink("dangling", self.none)
        self.fd9 = self.symlink("fd9", "/proc/self/fd/9")
        self.newline_link = self.symlink("odd\nname", self.reference)
        self.hard = os.path.join(top, "hard")
        os.link(self.reference, self.hard)
        self.locked = os.path.join(top, "locked")
        os.mkdir(self.locked)
        self.stale = self.text("locked/stale-score", "5\n")
        self.locked_log = os.path.join(self.locked, "a\\cb")
        os.chmod(self.locked, 0o555)
        work = os.path.join(top, "work")
        os.mkdir(work)
        os.chmod(work, 0o777)
        self.score = os.path.join(work, "score")
        self.log = os.path.join(work, "log")

    def put(self, name, source, mode):
        path = os.path.join(self.top, name)
        shutil.copy(source, path)
        os.chmod(path, mode)
        return path

    def text(self, name, content):
        path = os.path.join(self.top, name)
        with open(path, "w") as f:
            f.write(content)
        os.chmod(path, 0o644)
        return path

    def symlink(self, name, target):
        path = os.path.join(self.top, name)
        os.symlink(target, path)
        return path


def cases(f):
    """name, judge's arguments (None keeps the usual one), what the caller
    adds (a prlimit before the shell, a descriptor 9 on the reference, a
    signal for the checker once it runs, set -e, standard output on a full
    disk), the status, standard output, what standard error must hold (all
    of it, where it is a list of lines), and what the log must hold after
    the run."""
    missing = "checker: reference-answer %s: cannot open: %s" % (
        f.none, os.strerror(errno.ENOENT))
    planted = "which the solution may have planted"
    return [
        ("right answer", {}, {}, 0, "5\n", [], ""),
        ("wrong answer", {"output": f.wrong}, {}, 0, "0\n", [], ""),
        ("no output", {"output": f.none}, {}, 0, "0\n", [], ""),
        ("missing reference", {"answer": f.none}, {}, 1, "",
         ["judge failure: the checker failed: " + missing], missing + "\n"),
        ("link to the reference", {"output": f.link}, {}, 1, "",
         ["judge failure: %s is a symbolic link, %s" % (f.link, planted)], ""),
        ("dangling link", {"output": f.dangling}, {}, 1, "",
         ["judge failure: %s is a symbolic link, %s" % (f.dangling, planted)], ""),
        ("link to a descriptor of the host", {"output": f.fd9}, {"fd9": True}, 1, "",
         ["judge failure: %s is a symbolic link, %s" % (f.fd9, planted)], ""),
        ("a newline in the path", {"output": f.newline_link}, {}, 1, "",
         ["judge failure: %s is a symbolic link, %s" % (f.newline_link, planted)], ""),
        ("hard link to the reference", {"output": f.hard}, {}, 1, "",
         ["judge failure: %s is the reference answer %s" % (f.hard, f.reference)], ""),
        ("a directory", {"output": f.directory}, {}, 1, "",
         ["judge failure: %s is not a regular file, %s" % (f.directory, planted)], ""),
        ("a FIFO", {"output": f.fifo}, {}, 1, "",
         ["judge failure: %s is not a regular file, %s" % (f.fifo, planted)], ""),
        ("host's descriptors closed", {"checker": f.double, "answer": f.descriptors},
         {"fd9": True}, 0, "5\n", [], ""),
        ("killed after it wrote 5", {"checker": f.double, "answer": f.kill_after_5}, {},
         1, "", ["judge failure: the checker died of SIGKILL"], ""),
        ("killed by a signal", {"answer": f.fifo}, {"signal": signal.SIGSEGV}, 1, "",
         ["judge failure: the checker died of SIGSEGV"], ""),
        ("killed after it wrote 5, under set -e",
         {"checker": f.double, "answer": f.kill_after_5}, {"errexit": True}, 1, "",
         ["judge failure: the checker died of SIGKILL"], ""),
        ("missing reference, under set -e", {"answer": f.none}, {"errexit": True}, 1, "",
         ["judge failure: the checker failed: " + missing], missing + "\n"),
        ("a status past 128 that is no signal",
         {"checker": f.double, "answer": f.exit_200}, {}, 1, "",
         ["judge failure: the checker exited with status 200: it said nothing"], ""),
        ("points it cannot print", {}, {"stdout_full": True}, 1, "",
         ["judge failure: cannot write the points to standard output"], ""),
        ("score file at the reference", {"score": f.reference}, {}, 1, "",
         ["judge failure: the score file %s or the log %s is an input of the run" % (
             f.reference, f.log)], ""),
        ("score file at the output", {"score": f.judged}, {}, 1, "",
         ["judge failure: the score file %s or the log %s is an input of the run" % (
             f.judged, f.log)], ""),
        ("log at the reference", {"log": f.reference}, {}, 1, "",
         ["judge failure: the score file %s or the log %s is an input of the run" % (
             f.score, f.reference)], None),
        ("a FIFO as the log", {"log": f.log_fifo}, {}, 1, "",
         ["judge failure: cannot write the log " + f.log_fifo], None),
        ("caller's file size 1 byte", {}, {"fsize": 1}, 1, "",
         ["judge failure: the checker died of SIGXFSZ"], ""),
        ("caller's file size 2 bytes", {}, {"fsize": 2}, 0, "5\n", [], ""),
        ("caller's file size 2 bytes, a failure", {"answer": f.none}, {"fsize": 2}, 1, "",
         ["judge failure: cannot append the checker's message to the log " + f.log,
          "judge failure: the checker failed: " + missing], None),
        ("full disk under the log", {"answer": f.none, "log": "/dev/full"}, {}, 1, "",
         ["judge failure: cannot append the checker's message to the log /dev/full",
          "judge failure: the checker failed: " + missing], None),
        ("checker missing, full disk", {"checker": f.none, "log": "/dev/full"}, {}, 1, "",
         ["judge failure: cannot append the checker's message to the log /dev/full",
          "judge failure: cannot start %s: prlimit: failed to execute %s: %s" % (
              f.none, f.none, os.strerror(errno.ENOENT))], None),
        ("checker that cannot run", {"checker": f.reference}, {}, 1, "",
         "judge failure: cannot start %s: prlimit: failed to execute %s: %s" % (
             f.reference, f.reference, os.strerror(errno.EACCES)),
         "prlimit: failed to execute %s: %s\n" % (f.reference, os.strerror(errno.EACCES))),
        ("no verdict in time", {"answer": f.fifo, "seconds": "1"}, {}, 1, "",
         ["judge failure: no verdict in 1 s"], ""),
        ("no time limit", {"seconds": "0"}, {}, 1, "",
         ["judge failure: SECONDS must be a positive number, not 0"], ""),
        ("time limit given empty", {"seconds": ""}, {}, 1, "",
         ["judge failure: SECONDS must be a positive number, not "], ""),
        ("time limit not a number", {"seconds": "abc"}, {}, 1, "",
         ["judge failure: SECONDS must be a positive number, not abc"], ""),
        ("negative time limit", {"seconds": "-5"}, {}, 1, "",
         ["judge failure: SECONDS must be a positive number, not -5"], ""),
        ("score file it cannot remove", {"score": f.stale}, {}, 1, "",
         "judge failure: cannot remove the score file " + f.stale, ""),
        ("log it cannot write", {"log": f.locked_log}, {}, 1, "",
         ["judge failure: cannot write the log " + f.locked_log], ""),
    ]


def run(shell, f, name, changed, caller, status, out, err, logged, user):
    args = {"checker": f.checker, "output": f.judged, "answer": f.reference,
            "score": f.score, "log": f.log}
    args.update(changed)
    words = [args[k] for k in ("checker", "output", "answer", "score", "log")]
    if "seconds" in args:
        words.append(args["seconds"])
    for p in (f.score, f.log):
        if os.path.exists(p):
            os.remove(p)
    with open(f.log, "w"):
        pass
    os.chmod(f.log, 0o666)
    limit = ["prlimit", "--fsize=%d" % caller["fsize"], "--"] if "fsize" in caller else []
    script = 'set -e; . "$0"; judge "$@"' if caller.get("errexit") else '. "$0" && judge "$@"'
    command = user + limit + shell + ["-c", script, f.judge] + words
    pass_fds = ()
    if caller.get("fd9"):
        fd = os.open(f.reference, os.O_RDONLY)
        os.dup2(fd, 9, inheritable=True)
        os.close(fd)
        pass_fds = (9,)
    try:
        stdout = open("/dev/full", "w") if caller.get("stdout_full") else subprocess.PIPE
        p = subprocess.Popen(command, cwd=f.locked, stdin=subprocess.DEVNULL,
                             stdout=stdout, stderr=subprocess.PIPE,
                             text=True, pass_fds=pass_fds)
        if stdout is not subprocess.PIPE:
            stdout.close()
    finally:
        if pass_fds:
            os.close(9)
    faults = []
    if "signal" in caller:
        pid = checker_pid(args["checker"], time.monotonic() + 10)
        if pid is None:
            faults.append("the checker never ran")
        else:
            os.kill(pid, caller["signal"])
    try:
        got_out, got_err = p.communicate(timeout=30)
        got_out = got_out or ""
    except subprocess.TimeoutExpired:
        p.kill()
        got_out, got_err = p.communicate()
        got_out = got_out or ""
        faults.append("still running after 30 s")
    with open(f.log) as log:
        got_log = log.read()
    if (p.returncode, got_out) != (status, out):
        faults.append("status %d, printed %r, said %r" % (p.returncode, got_out, got_err))
    if isinstance(err, list):
        if got_err != "".join(line + "\n" for line in err):
            faults.append("said %r, not %r" % (got_err, "\n".join(err)))
    elif err not in got_err:
        faults.append("said %r, without %r" % (got_err, err))
    if logged is not None and got_log != logged:
        faults.append("the log holds %r, not %r" % (got_log, logged))
    # Where the score path names a file of the host, that file must stay.
    if status != 0 and os.path.exists(args["score"]) and \
            args["score"] not in (f.stale, f.reference, f.judged):
        faults.append("left a score file behind")
    for path, content in ((f.reference, "42\n"), (f.judged, "42\n")):
        with open(path) as kept:
            if kept.read() != content:
                faults.append("changed %s" % path)
    if sorted(os.listdir(f.locked)) != ["stale-score"]:
        faults.append("wrote into its current directory: %s" % sorted(os.listdir(f.locked)))
    return ["%s, %s: %s" % (" ".join(shell), name, x) for x in faults]


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: tests/judge_test.py CHECKER DOUBLE")
    if os.environ.get("CHECKER_COMMAND"):
        print("judge_test: the suite judges another checker; examples/judge.sh "
              "runs this build's")
        return 77
    root = os.geteuid() == 0
    if root and not shutil.which("setpriv"):
        sys.exit("judge_test: setpriv is missing (Debian: util-linux)")
    user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] if root else []
    shells = [s for s in SHELLS if shutil.which(s[0])]
    missing = [s[0] for s in SHELLS if s not in shells]
    if missing and os.environ.get("CI"):
        sys.exit("judge_test: %s missing" % ", ".join(missing))
    faults = []
    with tempfile.TemporaryDirectory(prefix="checker-judge-") as top:
        f = Files(top, argv[1], argv[2])
        table = cases(f)
        for shell in shells:
            for case in table:
                faults += run(shell, f, *case, user=user)
    for fault in faults:
        print("judge_test: " + fault, file=sys.stderr)
    print("judge_test: examples/judge.sh on %d outcomes in %s, as %s from a directory "
          "it cannot write%s" % (len(table), ", ".join(" ".join(s) for s in shells),
                                 "nobody" if root else "this user",
                                 "; not here: " + ", ".join(missing) if missing else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
