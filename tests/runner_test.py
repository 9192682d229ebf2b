#!/usr/bin/env python3
"""The grading host's runner, checker-judge, on every outcome, as an
unprivileged user (nobody, where this runs as root) from a directory that
user cannot write, into which it must write nothing; and against a
solution's process that outlives the solution.  No failure may print
points, and no run may leave a file in TMPDIR or a process of the
checker's behind.

	python3 -m tests.runner_test RUNNER CHECKER DOUBLE FACTS

RUNNER is a built checker-judge, CHECKER a built checker, DOUBLE a built
tests/checker_double, FACTS a built checker_facts, which gives the
checker's full score.  Each case prints a line, ok or FAIL, and a closing
line counts what ran and held.  Exits 77, which CTest takes for a skip,
where the suite judges another checker; with RUNNER_TEST_FAIL_FAST set, 1
at the first failing case (for mutation/runner.py).
"""

import ctypes
import dataclasses
import errno
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import typing

import contract
from facts import facts
from facts import packages

SHELLS = (["bash"], ["dash"], ["busybox", "sh"])
TIMEOUT = 30


def processes():
    """Each process now, as (pid, the path of its program)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        yield int(entry), program.decode(errors="replace")


def find_pid(program, deadline):
    """The process whose program is at path program, once it runs."""
    while time.monotonic() < deadline:
        for pid, path in processes():
            if path == program:
                return pid
        time.sleep(0.01)
    return None


class Files:
    """The run's files: copies of the programs and the answers, in a
    directory nobody may read, with what a solution could have planted; a
    locked directory, the current one; the runner's TMPDIR, which must be
    empty after every run; and a box that a solution's process may write."""

    def __init__(self, top, runner, checker, double, facts_binary):
        self.full_score = facts.facts(facts_binary)["full_score"]
        os.chmod(top, 0o755)
        self.top = top
        # Copies, not the build's files, which nobody may not reach where
        # the clone lies in a directory of mode 0700.
        self.bin = self.mkdir("bin", 0o755)
        self.runner = self.put("bin/checker-judge", runner)
        self.checker = self.put("bin/checker", checker)
        self.double = self.put("bin/double", double)
        self.version = facts.facts(facts_binary)["version"]
        self.judged = self.text("judged", "42\n")
        self.wrong = self.text("wrong", "41\n")
        self.reference = self.text("reference", "42\n")
        # The stand-in's modes, as it lists them, each a reference that
        # names it.
        listed = subprocess.run([double, "--modes"], capture_output=True, text=True,
                                check=True).stdout.split()
        self.mode = {m: self.text("mode-" + m, m + "\n") for m in listed}
        self.noexec = self.mkdir("noexec", 0o755)
        self.text("noexec/checker", "", 0o644)
        self.none = os.path.join(top, "none")
        self.fifo = os.path.join(top, "fifo")
        os.mkfifo(self.fifo, 0o666)
        self.directory = self.mkdir("directory", 0o755)
        self.link = self.symlink("link", self.reference)
        self.dangling = self.symlink("dangling", self.none)
        self.fd9 = self.symlink("fd9", "/proc/self/fd/9")
        self.newline_link = self.symlink("odd\nname", self.reference)
        self.escape_link = self.symlink("odd\x1bname", self.reference)
        self.hard = os.path.join(top, "hard")
        os.link(self.reference, self.hard)
        self.unreadable = self.text("unreadable", "42\n", 0o000)
        self.leased = self.text("leased", "42\n")
        self.locked = self.mkdir("locked", 0o555)
        self.tmp = self.mkdir("tmp", 0o777)
        self.box = self.mkdir("box", 0o777)

    def mkdir(self, name, mode):
        path = os.path.join(self.top, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def put(self, name, source):
        path = os.path.join(self.top, name)
        shutil.copy(source, path)
        os.chmod(path, 0o755)
        return path

    def score(self, line):
        """A reference that has the stand-in write line as its score."""
        return self.text("score-%d" % len(os.listdir(self.top)), "score=%s\n" % line)

    def text(self, name, content, mode=0o644):
        path = os.path.join(self.top, name)
        with open(path, "w") as f:
            f.write(content)
        os.chmod(path, mode)
        return path

    def symlink(self, name, target):
        path = os.path.join(self.top, name)
        os.symlink(target, path)
        return path


def failure(text):
    return ["checker-judge: " + text]


@dataclasses.dataclass
class Caller:
    """What the caller adds to a run: each default is a plain call."""
    env: dict = None           # the environment; None for PATH alone
    fd9: bool = False          # a descriptor 9 open on the reference
    signal: int = None         # sent to the checker once it runs
    to_runner: list = None     # sent to the runner once the checker runs
    fifo: str = None           # then written to the FIFO, which the
                               # checker reads as its reference
    stopped: float = None      # the runner held stopped this long once the
                               # checker runs
    own_group: bool = False    # the runner in a process group of its own,
                               # which this test's keeps from being orphaned
                               # (the kernel drops a stop signal sent to an
                               # orphaned group's process)
    sent_after: tuple = None   # (signal, seconds): sent to the runner this
                               # long after its start
    ignores: list = None       # signals ignored in the caller, 32 and 33 too
    stdout_closed: bool = False
    stdout_full: bool = False  # standard output /dev/full
    stdout_broken: bool = False  # standard output a pipe whose reader has
                               # gone
    stderr_broken: bool = False  # standard error such a pipe
    stdout_file: str = None    # standard output a file holding this text,
                               # which must be left as it was
    stdout_full_disk: bool = False  # standard output a file on a file
                               # system with room for one byte more
    stdout_stuck: bool = False  # standard output a full pipe never read
    stderr_stuck: bool = False  # standard error a full pipe never read
    stderr_late: float = None  # standard error a full pipe read only this
                               # long after the start
    limits: list = None        # prlimit's options before the runner
    inject: str = None         # a fault strace injects, -e inject=...
    umask: int = None
    sigterm_off: bool = False  # SIGTERM blocked and ignored
    shell: list = None         # the runner called from this shell, with an
                               # IFS of digits and a function named cat
    as_root: bool = False      # the runner as this user, not nobody
    real_root: bool = False    # the runner as nobody, but for its real user,
                               # root
    ambient: bool = False      # the runner as nobody with CAP_SYS_ADMIN,
                               # ambient, which would pass to what it runs
    namespace_first: bool = False  # the runner the first process of a PID
                               # namespace, which no signal of its own ends
    lease: str = None          # a write lease held on this file
    took: float = None         # the most seconds the run may take
    idle: bool = False         # the runner waits without spinning: it
                               # takes less than a tenth of a second of CPU


class Case(typing.NamedTuple):
    """A row: the runner's arguments and what the caller adds; then the
    status, standard output, and the lines of standard error (None: not
    read)."""
    name: str
    args: list
    caller: Caller
    status: int
    out: str
    err: list


def start_rows(f, full):
    """Each step of the start failing, by a fault strace injects into it, or
    by the caller's limits."""
    def row(name, inject, text, **more):
        return Case("the start failing: " + name, [f.checker, f.judged, f.reference],
                    Caller(inject=["-e", "inject=" + inject], **more), 1, "", failure(text))
    perm = os.strerror(errno.EPERM)
    rows = [
        row("its group", "setpgid:error=EPERM",
            "cannot give the checker a group of its own: " + perm),
        row("its tie", "prctl:error=EPERM:when=1",
            "cannot tie the checker's end to this run's: " + perm),
        row("its privileges", "prctl:error=EPERM:when=2",
            "cannot deny the checker new privileges: " + perm),
        row("its powers", "capset:error=EPERM",
            "cannot take the runner's powers from the checker: " + perm),
        row("its descriptors", "dup2:error=EBADF",
            "cannot give the checker its descriptors: " + os.strerror(errno.EBADF)),
        row("the check that the run still lives", "poll:error=EINVAL:when=1",
            "cannot tie the checker's end to this run's: " + os.strerror(errno.EINVAL)),
        row("the wait", "waitid:error=ECHILD",
            "cannot wait for the checker: " + os.strerror(errno.ECHILD)),
        row("its directory", "chdir:error=EACCES",
            "cannot put the checker in the root directory: " + os.strerror(errno.EACCES)),
        row("the signals", "signalfd4:error=EMFILE",
            "cannot take signals: " + os.strerror(errno.EMFILE)),
        row("a pipe", "pipe2:error=EMFILE", "cannot make a pipe: " + os.strerror(errno.EMFILE)),
        # The fifth open, after those of OUTPUT and of the three /dev/null.
        row("the child's /dev/null", "openat:error=EMFILE:when=5",
            "cannot open /dev/null: " + os.strerror(errno.EMFILE)),
        row("the score file", "memfd_create:error=ENOMEM",
            "cannot make the score file in memory: " + os.strerror(errno.ENOMEM)),
        row("the fork", "clone:error=EAGAIN",
            "cannot start a process: " + os.strerror(errno.EAGAIN)),
        # After the three of /dev/null that hold descriptors 3 to 5 (strace's -P
        # cannot read the path of a process that is not dumpable).
        row("the output's open", "openat:error=EIO:when=4",
            "cannot open %s: %s" % (f.judged, os.strerror(errno.EIO))),
    ]
    # A caller's hard limit of open files below the checker's is below the
    # runner's own need too: only the injected fault reaches that step.
    for n, (name, option) in enumerate((("address space", "--as=2000000"),
                                        ("data", "--data=1000000"),
                                        ("stack", "--stack=32768"),
                                        ("open files", None)), 1):
        rows.append(row("the limit of " + name, "prlimit64:error=EPERM:when=%d" % n,
                        "cannot set the checker's limit of %s: %s" % (name, perm)))
        if option:
            rows.append(Case("caller's hard limit of %s below the stated one" % name,
                             [f.checker, f.judged, f.reference], Caller(limits=[option]), 1,
                             "", failure("cannot set the checker's limit of %s: %s" % (
                                 name, perm))))
    if os.geteuid() == 0:
        rows += [row("its namespace", "unshare:error=EPERM",
                     "cannot give the checker a PID namespace: " + perm, as_root=True),
                 row("root's powers", "capset:error=EPERM",
                     "cannot take the runner's powers from the checker: " + perm,
                     as_root=True)]
    # Just below each need the runner states, where it still starts.
    needs = contract.limits()
    for name, key, below in (("address space", "as", 65536), ("stack", "stack", 12768),
                             ("open files", "nofile", 4)):
        need = needs["runner-" + key]
        option = "--%s=%d" % (key, need - below)
        rows.append(Case("the caller's limit of %s below the runner's need" % name,
                         [f.checker, f.judged, f.reference], Caller(limits=[option]), 1, "",
                         failure("cannot run under the caller's limit of %s: it needs %d" % (
                             name, need))))
    return rows


def score_rows(f, full):
    """The score lines a checker may write, each with what it gives."""
    rows = []
    for line in ("0", "10", "2147483647"):
        rows.append(Case("the score line %s" % line, [f.double, f.judged, f.score(line)], Caller(),
                         0, line + "\n", []))
    for line in ("05", "-0", "-5", "+5", "00", "2147483648", "9999999999999999999", "5x"):
        rows.append(Case("no score line: %r" % line, [f.double, f.judged, f.score(line)],
                         Caller(), 1, "", failure("the checker %s exited 0 with no score line"
                                                  % f.double)))
    return rows


def interface_rows(f, full):
    """Help, version, the end of the options, and a CHECKER looked up on PATH."""
    usage = "usage: checker-judge [-t SECONDS] CHECKER OUTPUT ANSWER\n"
    return [
        Case("-h", ["-h"], Caller(), 0, usage, []),
        Case("--help", ["--help", f.checker], Caller(), 0, usage, []),
        Case("--version", ["--version"], Caller(), 0, "checker-judge %s\n" % f.version, []),
        Case("--version to a full device", ["--version"], Caller(stdout_full=True), 1, "",
             failure("cannot write to standard output: " + os.strerror(errno.ENOSPC))),
        Case("-h to a pipe whose reader has gone", ["-h"], Caller(stdout_broken=True), 1, "",
             failure("cannot write to standard output: " + os.strerror(errno.EPIPE))),
        Case("-h with standard output closed", ["-h"], Caller(stdout_closed=True), 1, "",
             failure("cannot write to standard output: it is closed")),
        Case("-- ends the options", ["-t", "2", "--", f.checker, f.judged, f.reference], Caller(),
             0, full, []),
        Case("a long option cut short", ["--he", f.checker, f.judged, f.reference],
             Caller(), 2, "", failure("unknown option --he") + [usage.rstrip("\n")]),
        Case("a long option given a value", ["--help=1", f.checker, f.judged, f.reference],
             Caller(), 2, "", failure("unknown option --help=1") + [usage.rstrip("\n")]),
        Case("an unknown long option", ["--verbose", f.checker, f.judged, f.reference],
             Caller(), 2, "", failure("unknown option --verbose") + [usage.rstrip("\n")]),
        Case("a checker on PATH that cannot run", ["checker", f.judged, f.reference],
             Caller(env={"PATH": "/nowhere:" + f.noexec}), 1, "",
             failure("cannot run %s/checker, found on PATH: %s" % (
                 f.noexec, os.strerror(errno.EACCES)))),
        Case("a checker on PATH after one that cannot run", ["checker", f.judged, f.reference],
             Caller(env={"PATH": f.noexec + ":" + f.bin}), 0, full, []),
        Case("a checker on a relative directory of PATH", ["checker", f.judged, f.reference],
             Caller(env={"PATH": "../bin"}), 0, full, []),
    ]


def cases(f):
    """The table of outcomes: a Case a row."""
    full = "%d\n" % f.full_score
    missing = "checker: reference-answer %s: cannot open: %s" % (
        f.none, os.strerror(errno.ENOENT))
    planted = "which the solution may have planted; judged as empty"
    most = contract.limits()["seconds-most"]
    seconds = "SECONDS must be a positive number of at most %d, to the millisecond, not " % most
    usage = "usage: checker-judge [-t SECONDS] CHECKER OUTPUT ANSWER"
    many = {"VARIABLE_%05d" % i: "x" * 8 for i in range(17000)}
    rows = [
        Case("right answer", [f.checker, f.judged, f.reference], Caller(), 0, full, []),
        Case("wrong answer", [f.checker, f.wrong, f.reference], Caller(), 0, "0\n", []),
        Case("no output", [f.checker, f.none, f.reference], Caller(), 0, "0\n",
             failure("%s cannot be opened: %s; judged as empty" % (
                 f.none, os.strerror(errno.ENOENT)))),
        Case("an output it may not read", [f.checker, f.unreadable, f.reference], Caller(), 0,
             "0\n", failure("%s cannot be opened: %s; judged as empty" % (
                 f.unreadable, os.strerror(errno.EACCES)))),
        Case("an output under a file", [f.checker, f.judged + "/x", f.reference], Caller(), 0,
             "0\n", failure("%s/x cannot be opened: %s; judged as empty" % (
                 f.judged, os.strerror(errno.ENOTDIR)))),
        Case("missing reference", [f.checker, f.judged, f.none], Caller(), 1, "",
         failure("the checker failed: " + missing)),
        Case("no output, missing reference", [f.checker, f.none, f.none], Caller(), 1, "",
         failure("the checker failed: " + missing)),
        Case("link to the reference", [f.checker, f.link, f.reference], Caller(), 0, "0\n",
         failure("%s is a symbolic link, %s" % (f.link, planted))),
        Case("dangling link", [f.checker, f.dangling, f.reference], Caller(), 0, "0\n",
         failure("%s is a symbolic link, %s" % (f.dangling, planted))),
        Case("link to a descriptor of the host", [f.checker, f.fd9, f.reference],
         Caller(fd9=True), 0, "0\n", failure("%s is a symbolic link, %s" % (f.fd9, planted))),
        Case("a newline in the path", [f.checker, f.newline_link, f.reference], Caller(), 0, "0\n",
         failure("%s is a symbolic link, %s" % (f.newline_link.replace("\n", "\\n"),
                                                planted))),
        Case("an escape byte in the path", [f.checker, f.escape_link, f.reference], Caller(), 0,
         "0\n", failure("%s is a symbolic link, %s" % (f.escape_link.replace("\x1b", "\\x1b"),
                                                       planted))),
        Case("a checker that closes its standard error before it ends",
             ["-t", "5", f.double, f.judged, f.mode["closes-its-stderr"]], Caller(took=3), 0,
             "5\n", []),
        Case("a message in two writes", [f.double, f.judged, f.mode["says-in-two-writes"]],
         Caller(), 1, "", failure("the checker failed: said in two writes")),
        Case("killed by a real-time signal", [f.checker, f.judged, f.fifo],
         Caller(signal=signal.SIGRTMIN + 6), 1, "", failure("the checker died of SIGRTMIN+6")),
        Case("a checker that would start a process", [f.double, f.judged, f.mode["escapes"]],
         Caller(), 1, "", failure("the checker failed: fork: " + os.strerror(errno.EAGAIN))),
        Case("a planted link, missing reference", [f.checker, f.link, f.none], Caller(), 1, "",
         failure("the checker failed: " + missing)),
        Case("hard link to the reference", [f.checker, f.hard, f.reference], Caller(), 1, "",
         failure("%s is the reference answer %s" % (f.hard, f.reference))),
        Case("a directory", [f.checker, f.directory, f.reference], Caller(), 0, "0\n",
         failure("%s is not a regular file, %s" % (f.directory, planted))),
        Case("a FIFO", [f.checker, f.fifo, f.reference], Caller(), 0, "0\n",
         failure("%s is not a regular file, %s" % (f.fifo, planted))),
        Case("what the checker inherits", [f.double, f.judged, f.mode["inherits"]],
         Caller(fd9=True, sigterm_off=True), 0, "5\n", []),
        Case("another full score", [f.double, f.judged, f.score("10")], Caller(), 0, "10\n", []),
        Case("a score line without its end", [f.double, f.judged, f.mode["5-unended"]], Caller(), 1, "",
         failure("the checker %s exited 0 with no score line" % f.double)),
        Case("a checker that stops the runner", ["-t", "1", f.double, f.judged,
                                             f.mode["stops-the-runner"]],
         Caller(own_group=True, took=2.5), 1, "", failure("no verdict in 1 s")),
        Case("a checker that unties its end from the runner's, past its deadline",
             ["-t", "1", f.double, f.judged, f.mode["drops-its-tie"]], Caller(took=3), 1, "",
             failure("no verdict in 1 s")),
        Case("standard output a pipe that takes nothing", ["-t", "1", f.checker, f.judged,
                                                       f.reference],
         Caller(stdout_stuck=True, took=3.5), 1, "",
         failure("cannot write the points to standard output: it takes nothing in time")),
        Case("a checker that leaves its process group", ["-t", "1", f.double, f.judged,
                                                     f.mode["leaves-its-group"]],
         Caller(took=2.5), 1, "", failure("no verdict in 1 s")),
        Case("a checker that takes its score file's permissions",
         [f.double, f.judged, f.mode["locks-its-score"]], Caller(), 0, "5\n", []),
        Case("standard output closed", [f.checker, f.judged, f.reference], Caller(stdout_closed=True),
         1, "", failure("cannot write the points: standard output is closed")),
        Case("a long message under the caller's soft limit of address space",
         [f.double, f.judged, f.mode["long-message"]],
         Caller(limits=["--as=%d:unlimited" % contract.limits()["runner-as"]]),
         1, "", failure("the checker failed: " + "x" * contract.limits()["runner-message"])),
        Case("SIGTERM to the runner as the checker ends", [f.double, f.judged, f.mode["5-then-TERM"]],
         Caller(), -signal.SIGTERM, "", []),
        Case("killed after it wrote 5", [f.double, f.judged, f.mode["5-then-SIGKILL"]], Caller(), 1, "",
         failure("the checker died of SIGKILL")),
        Case("killed by a signal", [f.checker, f.judged, f.fifo], Caller(signal=signal.SIGSEGV),
         1, "", failure("the checker died of SIGSEGV")),
        Case("a status past 128 that is no signal", [f.double, f.judged, f.mode["5-then-200"]], Caller(),
         1, "", failure("the checker exited with status 200: it said nothing")),
        Case("points it cannot print", [f.checker, f.judged, f.reference],
         Caller(stdout_full=True), 1, "",
         failure("cannot write the points to standard output: " +
                 os.strerror(errno.ENOSPC))),
        Case("standard output a byte short of the caller's file-size limit",
         [f.checker, f.judged, f.reference], Caller(stdout_file="x" * 9, limits=["--fsize=10"]),
         1, full[0], failure("cannot write the points to standard output: only 1 of its %d "
                             "bytes went out" % len(full))),
        Case("standard output at the caller's file-size limit",
         [f.checker, f.judged, f.reference], Caller(stdout_file="x" * 10, limits=["--fsize=10"]),
         1, "", failure("cannot write the points to standard output: " +
                        os.strerror(errno.EFBIG))),
        Case("a runner stopped past its deadline", ["-t", "1", f.double, f.judged,
                                                     f.mode["forever"]],
         Caller(stopped=2.5, took=6), 1, "", failure("no verdict in 1 s")),
        Case("a checker that stops itself for its tracer", ["-t", "1", f.double, f.judged,
                                                             f.mode["traces-itself"]],
         Caller(took=4), 1, "", failure("no verdict in 1 s")),
        Case("SIGCHLD ignored in the caller, which would have the checker reaped unseen",
         [f.checker, f.judged, f.reference], Caller(ignores=[signal.SIGCHLD]), 0, full, []),
        Case("a caller's limit of no pending signal, which the writes' timer does not need",
         [f.checker, f.judged, f.reference], Caller(limits=["--sigpending=0"]), 0, full, []),
        Case("SIGTERM queued just before the points, which it ends",
             ["-t", "2", f.checker, f.judged, f.reference],
             Caller(inject=["-e", "inject=setitimer:delay_enter=700000"],
                    sent_after=(signal.SIGTERM, 0.35), took=4), -signal.SIGTERM, "", []),
        Case("the stated needs unmet, standard error a pipe whose reader has gone",
             [f.checker, f.judged, f.reference],
             Caller(limits=["--nofile=%d" % (contract.limits()["runner-nofile"] - 1)],
                    stderr_broken=True), 1, "", None),
        Case("signals 32 and 33 ignored in the caller, sent to the runner",
         [f.checker, f.judged, f.fifo], Caller(ignores=[32, 33], to_runner=[32, 33],
                                               fifo="42\n"), 0, full, []),
        Case("SIGTERM while the points wait on a pipe that takes nothing",
         ["-t", "5", f.checker, f.judged, f.reference],
         Caller(stdout_stuck=True, sent_after=(signal.SIGTERM, 1), took=4), -signal.SIGTERM, "",
         []),
        Case("SIGTERM once the points are out, while the note waits on a pipe that takes "
             "nothing", ["-t", "5", f.checker, f.none, f.reference],
             Caller(stderr_stuck=True, sent_after=(signal.SIGTERM, 1), took=4), 0, "0\n", None),
        Case("a misuse whose usage waits on a pipe that takes nothing", ["-t", "1", "-x"],
             Caller(stderr_stuck=True, took=4), 2, "", None),
        Case("a misuse whose usage waits on a pipe read within its deadline",
             ["-t", "1", "-x"], Caller(stderr_late=1.5, took=4), 2, "",
             failure("unknown option -x") + [usage]),
        Case("standard error a pipe that takes nothing", ["-t", "1", f.checker, f.judged, f.none],
         Caller(stderr_stuck=True, took=4), 1, "", None),
        Case("SIGTERM while a message waits on a pipe that takes nothing",
         ["-t", "5", f.checker, f.judged, f.none],
         Caller(stderr_stuck=True, sent_after=(signal.SIGTERM, 1), took=4), -signal.SIGTERM, "",
         None),
        Case("caller's file size 1 byte", [f.checker, f.judged, f.reference],
         Caller(limits=["--fsize=1"]), 1, "", failure("the checker died of SIGXFSZ")),
        Case("caller's file size, the score line's bytes", [f.checker, f.judged, f.reference],
         Caller(limits=["--fsize=%d" % len(full)]), 0, full, []),
        Case("caller's hard limits below the stated ones", [f.checker, f.judged, f.reference],
         Caller(limits=["--as=2000000"]), 1, "",
         failure("cannot set the checker's limit of address space: " +
                 os.strerror(errno.EPERM))),
        Case("checker missing", [f.none, f.judged, f.reference], Caller(), 1, "",
         failure("cannot start %s: %s" % (f.none, os.strerror(errno.ENOENT)))),
        Case("checker that cannot run", [f.reference, f.judged, f.reference], Caller(), 1, "",
         failure("cannot start %s: %s" % (f.reference, os.strerror(errno.EACCES)))),
        Case("a checker only on PATH", ["checker", f.judged, f.reference],
         Caller(env={"PATH": "/nowhere:" + f.bin}), 0, full, []),
        Case("a checker on no directory of PATH", ["checker", f.judged, f.reference],
         Caller(env={"PATH": "/nowhere"}), 1, "", failure("cannot find checker on PATH")),
        Case("17,000 variables in the caller's environment", [f.checker, f.judged, f.reference],
         Caller(env=many), 0, full, []),
        Case("umask 0777", [f.checker, f.judged, f.reference], Caller(umask=0o777), 0, full, []),
        Case("no verdict in time", ["-t", "1", f.checker, f.judged, f.fifo],
         Caller(took=3, idle=True), 1, "", failure("no verdict in 1 s")),
        Case("SIGTERM blocked and ignored in the caller, a checker that never ends",
         ["-t", "0.5", f.double, f.judged, f.mode["forever"]], Caller(sigterm_off=True, took=2.5), 1, "",
         failure("no verdict in 0.5 s")),
        Case("a write lease on the output", ["-t", "2", f.checker, f.leased, f.reference],
         Caller(lease=f.leased, took=3), 0, "0\n",
         failure("%s is leased by another process, which the solution may hold; "
                 "judged as empty" % f.leased)),
        Case("SECONDS given as -tN", ["-t2", f.checker, f.judged, f.reference], Caller(), 0, full, []),
        Case("no SECONDS after -t", ["-t"], Caller(), 2, "", failure("-t needs SECONDS") + [usage]),
        Case("an unknown option", ["-x", f.checker, f.judged, f.reference], Caller(), 2, "",
         failure("unknown option -x") + [usage]),
        Case("too few arguments", [f.checker, f.judged], Caller(), 2, "",
         failure("too few arguments") + [usage]),
        Case("too many arguments", [f.checker, f.judged, f.reference, f.reference], Caller(), 2, "",
         failure("too many arguments") + [usage]),
    ]
    # Sent, not raised by the runner's own write, which they would fail.
    for s in (signal.SIGPIPE, signal.SIGXFSZ):
        rows.append(Case("%s from another process while the points wait on a pipe that takes "
                         "nothing" % s.name, ["-t", "5", f.checker, f.judged, f.reference],
                         Caller(stdout_stuck=True, sent_after=(s, 1), took=4), -s, "", []))
    for given in ("0", "", "abc", "-5", "0.0001", "0.000", str(most + 1), "1e3", "1.", ".5",
                  "99999999999999999999"):
        rows.append(Case("SECONDS of %r" % given, ["-t", given, f.checker, f.judged, f.reference],
                     Caller(), 2, "", failure(seconds + given) + [usage]))
    # A process limit does not hold root's checker, whose process may then
    # leave the checker's group and session; only root mounts a small disk.
    if os.geteuid() == 0:
        rows.append(Case("standard output on a disk with room for a byte",
                     [f.checker, f.judged, f.reference], Caller(stdout_full_disk=True), 1,
                     full[0], failure("cannot write the points to standard output: only 1 "
                                      "of its %d bytes went out" % len(full))))
        rows.append(Case("a runner of nobody's with ambient powers, whose checker would start "
                         "a process", [f.double, f.judged, f.mode["escapes"]],
                         Caller(ambient=True), 1, "",
                         failure("the checker failed: fork: " + os.strerror(errno.EAGAIN))))
        rows.append(Case("a runner of nobody's whose real user is root, whose checker would "
                         "start a process", [f.double, f.judged, f.mode["escapes"]],
                         Caller(real_root=True), 1, "",
                         failure("the checker failed: fork: " + os.strerror(errno.EAGAIN))))
        rows.append(Case("SIGTERM to a runner that is the first process of a PID namespace",
                         ["-t", "5", f.double, f.judged, f.mode["forever"]],
                         Caller(namespace_first=True, to_runner=[signal.SIGTERM], took=4), 1, "",
                         failure("SIGTERM ends the run, which, the first process of a PID "
                                 "namespace, cannot die of it")))
        rows.append(Case("a checker run as root whose child calls setsid",
                     [f.double, f.judged, f.mode["escapes"]], Caller(as_root=True), 0, "5\n", []))
        rows.append(Case("a checker run as root reads a file only root may read",
                     [f.checker, f.unreadable, f.reference], Caller(as_root=True), 0, full, []))
        rows.append(Case("a checker run as root whose child forks and calls setsid for ever",
                     [f.double, f.judged, f.mode["breeds"]], Caller(as_root=True), 0, "5\n", []))
        rows.append(Case("a checker run as root whose child writes 5 once it has ended",
                     [f.double, f.judged, f.mode["writes-after-it-ends"]], Caller(as_root=True),
                     0, "0\n", []))
    for shell in SHELLS:
        if shutil.which(shell[0]):
            rows.append(Case("called from %s" % " ".join(shell), [f.checker, f.wrong, f.reference],
                         Caller(shell=shell), 0, "0\n", []))
    return rows + start_rows(f, full) + score_rows(f, full) + interface_rows(f, full)


DISK_PAGE = 4096


def full_disk(f):
    """Standard output on a file system of two pages, one taken by another
    file, the other by the output, a byte short of full: a write of the
    points fits its first byte alone."""
    small = os.path.join(f.top, "small")
    os.makedirs(small, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % (2 * DISK_PAGE),
                    "tmpfs", small], check=True)
    with open(os.path.join(small, "fill"), "wb") as fill:
        fill.write(b"\0" * DISK_PAGE)
    out = open(os.path.join(small, "stdout"), "w+")
    out.write("x" * (DISK_PAGE - 1))
    out.flush()
    return out


def stuck_pipe():
    """The write end of a full pipe that no one reads, its read end kept in
    stuck_pipe.kept."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    stuck_pipe.kept.append(read_end)
    return os.fdopen(write_end, "w")


stuck_pipe.kept = []


def broken_pipe():
    """The write end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return os.fdopen(write_end, "w")


def read_late(after):
    """What the runner wrote to the full pipe of standard error, read to
    its end once after seconds have passed, past the bytes that filled it."""
    time.sleep(after)
    got = b""
    while chunk := os.read(stuck_pipe.kept[-1], 65536):
        got += chunk
    return got.decode(errors="replace").lstrip("x")


def hold_lease(path):
    """A process that holds a write lease on path, as one of a solution
    could, until it is killed."""
    code = ("import fcntl, os, signal, sys, time\n"
            "signal.signal(signal.SIGIO, signal.SIG_IGN)\n"
            "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
            "fcntl.fcntl(fd, 1024, fcntl.F_WRLCK)\n"
            "print('held', flush=True)\n"
            "time.sleep(60)\n")
    p = subprocess.Popen([sys.executable, "-c", code, path], stdout=subprocess.PIPE,
                         text=True)
    if p.stdout.readline() != "held\n":
        p.kill()
        raise SystemExit("runner_test: cannot take a lease on %s" % path)
    return p


def nobody_with_ambient_powers():
    """In a preexec function, as root: becomes nobody, keeping CAP_SYS_ADMIN,
    which a limit of processes does not hold, and raises it as an ambient
    capability, which passes to what it runs."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_keepcaps, pr_cap_ambient, pr_cap_ambient_raise = 8, 47, 2
    sys_capset, version_3 = 126, 0x20080522
    powers = (21,)  # CAP_SYS_ADMIN
    if libc.prctl(pr_set_keepcaps, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_KEEPCAPS")
    os.setgroups([])
    os.setresgid(65534, 65534, 65534)
    os.setresuid(65534, 65534, 65534)
    bits = sum(1 << c for c in powers)
    head = (ctypes.c_uint32 * 2)(version_3, 0)
    data = (ctypes.c_uint32 * 6)(bits, bits, bits, 0, 0, 0)
    if libc.syscall(sys_capset, head, data) != 0:
        raise OSError(ctypes.get_errno(), "capset")
    for c in powers:
        if libc.prctl(pr_cap_ambient, pr_cap_ambient_raise, c, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "PR_CAP_AMBIENT_RAISE")


def dispositions(ignored=()):
    """A preexec function that sets every signal to its default but those
    ignored, which it ignores, by the kernel's own call, which, unlike the
    C library's, takes 32 and 33 (x86-64's): what started this test with
    signals ignored (a shell's background job, SIGINT and SIGQUIT) passes
    none of them to the runner."""
    def set_them():
        libc = ctypes.CDLL(None, use_errno=True)
        rt_sigaction = 13
        for s in range(1, signal.SIGRTMAX + 1):
            if s in (signal.SIGKILL, signal.SIGSTOP):
                continue
            action = (ctypes.c_ulong * 4)(1 if s in ignored else 0, 0, 0, 0)
            if libc.syscall(rt_sigaction, s, action, None, 8) != 0:
                raise OSError(ctypes.get_errno(), "rt_sigaction %d" % s)
    return set_them


class Arranged(typing.NamedTuple):
    command: list
    env: dict
    stdout: object
    stderr: object
    pass_fds: tuple
    prepare: object


def arrange(f, user, caller, args):
    """The command, environment and streams of a row's run."""
    env = dict(caller.env if caller.env is not None else
               {"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    env["TMPDIR"] = f.tmp
    command = [f.runner] + args
    if caller.shell:
        command = caller.shell + ["-c", 'IFS=0123456789; cat() { echo 5; }; "$@"',
                                     "sh"] + command
    if caller.limits:
        command = [shutil.which("prlimit")] + caller.limits + ["--"] + command
    if caller.inject:
        command = [shutil.which("strace"), "-f", "-qq", "-o", "/dev/null"] + \
            caller.inject + ["--"] + command
    if caller.real_root:
        command = [shutil.which("setpriv"), "--ruid=0", "--euid=65534", "--regid=65534",
                   "--clear-groups", "--"] + command
    elif not (caller.as_root or caller.ambient):
        command = user + command
    if caller.namespace_first:
        command = [shutil.which("unshare"), "--pid", "--fork", "--"] + command

    def prepare():
        dispositions(caller.ignores or ())()
        if caller.ambient:
            nobody_with_ambient_powers()
        if caller.stdout_closed:
            os.close(1)
        if caller.umask is not None:
            os.umask(caller.umask)
        if caller.sigterm_off:
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})

    stdout = subprocess.PIPE
    if caller.stdout_full:
        stdout = open("/dev/full", "w")
    elif caller.stdout_file is not None:
        stdout = open(os.path.join(f.top, "stdout"), "w+")
        stdout.write(caller.stdout_file)
        stdout.flush()
    elif caller.stdout_full_disk:
        stdout = full_disk(f)
    elif caller.stdout_stuck:
        stdout = stuck_pipe()
    elif caller.stdout_broken:
        stdout = broken_pipe()
    stderr = stuck_pipe() if caller.stderr_stuck or caller.stderr_late else subprocess.PIPE
    if caller.stderr_broken:
        stderr = broken_pipe()
    return Arranged(command, env, stdout, stderr, (9,) if caller.fd9 else (), prepare)


def intervene(p, caller, args):
    """What the caller does once the checker runs: signals to it and to the
    runner, the runner stopped, the FIFO fed; faults where it never ran."""
    if caller.sent_after is not None:
        # The runner itself, not a prefix that runs it.
        runner = find_pid(runner_of(p), time.monotonic() + 10) if caller.inject else p.pid
        time.sleep(caller.sent_after[1])
        try:
            os.kill(runner, caller.sent_after[0])
        except (TypeError, ProcessLookupError):
            return ["the runner had ended before the signal"]
    if not (caller.signal or caller.to_runner or caller.stopped or caller.fifo):
        return []
    pid = find_pid(program_of(args), time.monotonic() + 10)
    if pid is None:
        return ["the checker never ran"]
    runner = find_pid(runner_of(p), time.monotonic() + 10) if caller.namespace_first else p.pid
    for s in caller.to_runner or []:
        os.kill(runner, s)
    if caller.stopped:
        p.send_signal(signal.SIGSTOP)
        time.sleep(caller.stopped)
        p.send_signal(signal.SIGCONT)
    if caller.fifo:
        # The reference, the last argument.
        with open(args[-1], "w") as fifo:
            fifo.write(caller.fifo)
    if caller.signal is not None:
        os.kill(pid, caller.signal)
    intervene.checker = pid
    return []


def runner_of(p):
    """The runner's program, the first word of its command after the
    prefixes that exec it."""
    return next(word for word in p.args if os.path.basename(word) == "checker-judge")


def program_of(args):
    """CHECKER among the runner's arguments."""
    i = 0
    while args[i].startswith("-"):
        i += 2 if args[i] == "-t" else 1
    return args[i]


def act(f, case, arranged):
    """The run: its status, what it printed and said, how long it took,
    and what went wrong on the way."""
    caller = case.caller
    if caller.fd9:
        fd = os.open(f.reference, os.O_RDONLY)
        os.dup2(fd, 9, inheritable=True)
        os.close(fd)
    lease = hold_lease(caller.lease) if caller.lease else None
    cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    try:
        p = subprocess.Popen(arranged.command, cwd=f.locked, stdin=subprocess.DEVNULL,
                             stdout=arranged.stdout, stderr=arranged.stderr, text=True,
                             env=arranged.env, pass_fds=arranged.pass_fds,
                             preexec_fn=arranged.prepare,
                             process_group=0 if caller.own_group else None)
    finally:
        if caller.fd9:
            os.close(9)
        for stream in (arranged.stdout, arranged.stderr):
            if stream is not subprocess.PIPE:
                stream.close()
    intervene.checker = None
    faults = intervene(p, caller, case.args)
    late = read_late(caller.stderr_late) if caller.stderr_late else None
    try:
        got_out, got_err = p.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        got_out, got_err = p.communicate()
        faults.append("still running after %d s" % TIMEOUT)
    took = time.monotonic() - started
    # Reaped by the runner before it ended, not left a zombie to another.
    if intervene.checker is not None and os.path.exists("/proc/%d" % intervene.checker):
        faults.append("the checker %d was not reaped when the runner ended" % intervene.checker)
    got_err = late if late is not None else got_err
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    spun = used.ru_utime + used.ru_stime - cpu.ru_utime - cpu.ru_stime
    if caller.idle and spun > 0.1:
        faults.append("spun: %.2f s of CPU" % spun)
    if lease is not None:
        lease.kill()
        lease.wait()
    return p.returncode, got_out, got_err, took, faults


def kept_output(f, caller, got_out):
    """What the run wrote to standard output, beyond what the caller's file
    held before; the file and the pipes it had put away."""
    for kept in stuck_pipe.kept:
        os.close(kept)
    stuck_pipe.kept.clear()
    if caller.stdout_file is not None:
        with open(os.path.join(f.top, "stdout")) as kept:
            got_out = kept.read()[len(caller.stdout_file):]
        os.remove(os.path.join(f.top, "stdout"))
    if caller.stdout_full_disk:
        with open(os.path.join(f.top, "small", "stdout")) as kept:
            got_out = kept.read()[DISK_PAGE - 1:]
        subprocess.run(["umount", os.path.join(f.top, "small")], check=True)
    return got_out or ""


def run(f, user, case):
    """A row's run, and how it differs from the row."""
    arranged = arrange(f, user, case.caller, case.args)
    status, got_out, got_err, took, faults = act(f, case, arranged)
    got_out = kept_output(f, case.caller, got_out)
    if (status, got_out) != (case.status, case.out):
        faults.append("status %d, printed %r, said %r" % (status, got_out, got_err))
    if case.err is not None and got_err != "".join(line + "\n" for line in case.err):
        faults.append("said %r, not %r" % (got_err, "\n".join(case.err)))
    if took > (case.caller.took or TIMEOUT):
        faults.append("took %.1f s" % took)
    return faults


def running(programs):
    """The processes whose program is one of programs, at their paths."""
    return [pid for pid, path in processes() if path in programs]


def gone(pid, seconds=2):
    """Whether the process pid has ended, within seconds; a zombie has."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)


def check_after(f):
    """What no run may leave: a file in its current directory or its
    TMPDIR, a changed input, a process of the checker's still running."""
    faults = []
    for pid in running((f.checker, f.double)):
        if not gone(pid):
            faults.append("left a process of the checker's running: %d" % pid)
            # Until none is left: one that forks and ends moves on.
            for _ in range(1000):
                left = running((f.checker, f.double))
                if not left:
                    break
                for other in left:
                    try:
                        os.kill(other, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
    if os.listdir(f.locked):
        faults.append("wrote into its current directory: %s" % os.listdir(f.locked))
    if os.listdir(f.tmp):
        faults.append("left in TMPDIR: %s" % os.listdir(f.tmp))
        for name in os.listdir(f.tmp):
            shutil.rmtree(os.path.join(f.tmp, name), ignore_errors=True)
    for path, content in ((f.reference, "42\n"), (f.judged, "42\n")):
        with open(path) as kept:
            if kept.read() != content:
                faults.append("changed %s" % path)
    return faults


def swap_forever(a, b):
    """A process that swaps the names a and b for ever, as a solution's
    process that outlives it could."""
    libc = ctypes.CDLL(None, use_errno=True)
    pid = os.fork()
    if pid == 0:
        try:
            rename_exchange = 2
            at_fdcwd = -100
            while True:
                libc.renameat2(at_fdcwd, a.encode(), at_fdcwd, b.encode(), rename_exchange)
        finally:
            os._exit(0)
    return pid


def replace_forever(box, text):
    """A process that replaces every file of the box, and the score file a
    careless host would put there, with text, for ever."""
    pid = os.fork()
    if pid == 0:
        try:
            while True:
                for name in os.listdir(box) + ["score"]:
                    if name.startswith("."):
                        continue
                    tmp = os.path.join(box, ".new")
                    with open(tmp, "w") as out:
                        out.write(text)
                    os.rename(tmp, os.path.join(box, name))
        finally:
            os._exit(0)
    return pid


def move_away_forever(box, uid, victim, full):
    """A process of another user than the runner's that moves everything
    the runner makes in the box, which the host gave it for TMPDIR, and
    puts in its place a directory of its own holding the full score, or a
    score file that links to a file of the runner's user, victim."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgid(uid)
            os.setuid(uid)
            n = 0
            while True:
                for name in os.listdir(box):
                    if name.startswith(".moved-"):
                        continue
                    n += 1
                    try:
                        os.rename(os.path.join(box, name), os.path.join(box, ".moved-%d" % n))
                        os.mkdir(os.path.join(box, name))
                        score = os.path.join(box, name, "score")
                        if n % 2:
                            os.symlink(victim, score)
                        else:
                            with open(score, "w") as out:
                                out.write(full)
                    except OSError:
                        pass
        finally:
            os._exit(0)
    return pid


def loop(f, user, args, runs, tmp=None):
    """Each run's status and what it printed, from one shell that calls the
    runner runs times."""
    script = ('i=0; while [ $i -lt %d ]; do "$@"; echo "status $?"; i=$((i + 1)); done'
              % runs)
    p = subprocess.run(user + ["sh", "-c", script, "sh", f.runner] + args, cwd=f.locked,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                            "TMPDIR": tmp or f.tmp},
                       timeout=600)
    return p.stdout, p.stderr


def against(pid, f, user, args, runs, tmp=None):
    """loop's runs while the process pid, a solution's, goes on; then it
    is killed."""
    try:
        return loop(f, user, args, runs, tmp)
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)


class Race(typing.NamedTuple):
    """A solution's process that goes on during runs of the runner."""
    name: str
    start: object      # starts the process, giving its pid
    args: list
    runs: int
    in_box: bool       # the output and a link to the reference in the box
    tmp: str           # the runner's TMPDIR; None for the run's own
    statuses: tuple    # what each run may exit with
    said: str          # what each line of standard error must hold


def races(f, user):
    """A solution's process that outlives it: no run may print the full
    score for a wrong answer.  The faults, and the runs made."""
    wrong = os.path.join(f.box, "output")
    link = os.path.join(f.box, "link")
    full = "%d" % f.full_score
    victim = f.text("victim", "victim\n")
    os.chown(victim, 65534, 65534)
    table = [
        Race("an output swapped with a link to the reference",
             lambda: swap_forever(wrong, link), [f.checker, wrong, f.reference], 500, True,
             None, ("status 0", "status 1"), "is a symbolic link"),
        Race("every file of the box replaced", lambda: replace_forever(f.box, full + "\n"),
             [f.checker, wrong, f.reference], 100, True, None, ("status 0",), ""),
    ]
    # Another user than the runner's, which only root can arrange here.
    if user:
        table.append(Race("a TMPDIR that the solution may write",
                          lambda: move_away_forever(f.box, 65533, victim, full + "\n"),
                          [f.checker, f.wrong, f.reference], 100, False, f.box, ("status 0",),
                          ""))
    faults = []
    for race in table:
        if race.in_box:
            with open(wrong, "w") as out:
                out.write("41\n")
            os.symlink(f.reference, link)
        out, err = against(race.start(), f, user, race.args, race.runs, race.tmp)
        printed = out.splitlines()
        if printed.count(full) or sum(map(printed.count, race.statuses)) != race.runs:
            faults.append("%s: %r" % (race.name, (out + err)[-300:]))
        if any(line and race.said not in line for line in err.splitlines()):
            faults.append("%s: said %r" % (race.name, err[-300:]))
        if not race.in_box and os.listdir(f.box):
            faults.append("%s: the runner made %s there" % (race.name, os.listdir(f.box)))
        shutil.rmtree(f.box)
        os.mkdir(f.box)
        os.chmod(f.box, 0o777)
    with open(victim) as kept:
        if kept.read() != "victim\n":
            faults.append("a file of the runner's user written through a link")
    return faults + check_after(f), sum(race.runs for race in table)


# Every signal whose default action ends a process, but SIGKILL: the
# real-time ones from Linux's first, 32, below the C library's SIGRTMIN.
ENDING = [signal.Signals(s) for s in (
    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
    signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE,
    signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ,
    signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS)] + list(
        range(32, signal.SIGRTMAX + 1))


def signal_text(s):
    return s.name if isinstance(s, signal.Signals) else "signal %d" % s


def reachable(user, pid):
    """Whether a process of the runner's user may list the descriptors of
    the process pid."""
    probe = "import os, sys; os.listdir('/proc/%s/fd' % sys.argv[1])"
    return subprocess.run(user + [sys.executable, "-c", probe, str(pid)],
                          stdin=subprocess.DEVNULL, capture_output=True).returncode == 0


# A caller that leaves what it execs children: one ended and unreaped, a
# sleep, and one that starts another sleep as the run goes on and leaves
# it an orphan; the sleeps' numbers into the file argv[1], their output
# away from the runner's pipes, which they would hold open.
BORN_WITH_CHILDREN = """
import os, sys, time
def sleeper():
    pid = os.fork()
    if pid == 0:
        null = os.open("/dev/null", os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execvp("sleep", ["sleep", "5"])
    with open(sys.argv[1], "a") as pids:
        pids.write("%d\\n" % pid)
if os.fork() == 0:
    os._exit(0)
sleeper()
if os.fork() == 0:
    time.sleep(0.3)
    sleeper()
    os._exit(0)
time.sleep(0.1)
os.execv(sys.argv[2], sys.argv[2:])
"""


def born_with_children(f, user):
    """A runner started by a caller that leaves it children of its own: one
    that has ended, unreaped, one that runs on, and one whose own child is
    orphaned during the run.  None of theirs is killed."""
    faults = []
    pids = os.path.join(f.box, "pids")
    p = subprocess.run(user + [sys.executable, "-c", BORN_WITH_CHILDREN, pids, f.runner, "-t",
                               "1", f.double, f.judged, f.mode["forever"]],
                       cwd=f.locked, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       env={"TMPDIR": f.tmp}, timeout=TIMEOUT)
    if (p.returncode, p.stdout, p.stderr) != (1, "", "checker-judge: no verdict in 1 s\n"):
        faults.append("born with children: status %d, printed %r, said %r" % (
            p.returncode, p.stdout, p.stderr))
    with open(pids) as listed:
        sleepers = [int(pid) for pid in listed.read().split()]
    if len(sleepers) != 2:
        faults.append("born with children: the caller started %r" % sleepers)
    for pid in sleepers:
        if gone(pid, 0):
            faults.append("born with children: the caller's process %d was ended" % pid)
        else:
            os.kill(pid, signal.SIGKILL)
    os.remove(pids)
    return faults + check_after(f)


def signalled(f, user):
    """Each signal that ends a process to the runner while the checker
    runs: every process of the checker's ended, the runner ended by the
    signal.  As root, whose checker a process limit does not hold, the
    checker has started a process in a session of its own, which only the
    runner's handling of the signal ends; else it waits on a FIFO.  Then
    SIGKILL, after which the checker's tie to the runner ends it, and
    SIGTERM while a checker that left its group runs, and while one that
    untied its end from the runner's runs, which only the runner's own
    kill ends."""
    faults = []
    escaping = ([], f.double, f.mode["escapes-forever"])
    waiting = (user, f.checker, f.fifo)
    runs = [(s,) + (escaping if user else waiting) for s in ENDING]
    runs += [(signal.SIGKILL,) + waiting, (signal.SIGTERM,) + waiting,
             (signal.SIGTERM, user, f.double, f.mode["leaves-its-group"]),
             (signal.SIGTERM, user, f.double, f.mode["drops-its-tie"])]
    # As root, a checker that would lose its tie to the runner by changing
    # its user, also where the caller leaves it that power to inherit.
    if user:
        runs.append((signal.SIGKILL, [], f.double, f.mode["changes-its-user"]))
        runs.append((signal.SIGKILL, [shutil.which("setpriv"), "--inh-caps=+setuid,+setgid",
                                      "--"], f.double, f.mode["changes-its-user"]))
    for s, as_user, program, answer in runs:
        what = "%s to the runner, %s" % (signal_text(s), os.path.basename(answer))
        p = subprocess.Popen(as_user + [f.runner, program, f.judged, answer], cwd=f.locked,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env={"TMPDIR": f.tmp},
                             preexec_fn=dispositions())
        checker = find_pid(program, time.monotonic() + 10)
        if as_user == user and reachable(user, p.pid):
            faults.append("%s: a process of the runner's user reaches its descriptors" % what)
        p.send_signal(s)
        sent = time.monotonic()
        try:
            out, err = p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        # Well before the checker's deadline, 10 s away.
        if time.monotonic() - sent > 5:
            faults.append("%s: the runner took %.1f s to end" % (what, time.monotonic() - sent))
        if p.returncode != -s or out or err:
            faults.append("%s: status %d, printed %r, said %r" % (what, p.returncode, out, err))
        if checker is None:
            faults.append("%s: the checker never ran" % what)
        elif not gone(checker):
            faults.append("%s: the checker still runs" % what)
        faults += ["%s: %s" % (what, x) for x in check_after(f)]
        if faults and os.environ.get("RUNNER_TEST_FAIL_FAST"):
            break
    return faults, len(runs)


def main(argv):
    if len(argv) != 5:
        sys.exit("usage: python3 -m tests.runner_test RUNNER CHECKER DOUBLE FACTS")
    if os.environ.get("CHECKER_COMMAND"):
        print("runner_test: the suite judges another checker; checker-judge runs this "
              "build's")
        return 77
    root = os.geteuid() == 0
    for tool in ["prlimit", "strace"] + (["setpriv"] if root else []):
        if not shutil.which(tool):
            sys.exit("runner_test: %s is missing (Debian: %s)" % (tool, packages.package_of(tool)))
    user = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--"] if root else []
    missing = [s[0] for s in SHELLS if not shutil.which(s[0])]
    if missing and os.environ.get("CI"):
        sys.exit("runner_test: %s missing (Debian: %s)" % (
            ", ".join(missing), ", ".join(packages.package_of(m) for m in missing)))
    failed, cases_failed = [], 0
    with tempfile.TemporaryDirectory(prefix="checker-runner-") as top:
        f = Files(top, *argv[1:])
        table = cases(f)
        for case in table:
            faults = run(f, user, case) + check_after(f)
            print("runner_test: %s %s" % ("FAIL" if faults else "ok  ", case.name))
            failed += ["%s: %s" % (case.name, x) for x in faults]
            cases_failed += bool(faults)
            # For the mutation tool, which needs only the first.
            if faults and os.environ.get("RUNNER_TEST_FAIL_FAST"):
                print("runner_test: " + failed[0], file=sys.stderr)
                return 1
        race_faults, race_runs = races(f, user)
        born_faults = born_with_children(f, user)
        signal_faults, signals = signalled(f, user)
    for fault in failed + race_faults + born_faults + signal_faults:
        print("runner_test: " + fault, file=sys.stderr)
    print("runner_test: %d of %d cases held; %d runs against a solution's process %s; a "
          "runner born with children %s; %d signals to the runner %s; as %s from a directory "
          "it cannot write%s%s" % (
              len(table) - cases_failed, len(table), race_runs,
              "held" if not race_faults else "FAILED", "held" if not born_faults else "FAILED",
              signals, "held" if not signal_faults else "FAILED",
              "nobody" if root else "this user",
              "" if root else " (not root: the rows of a root checker do not run)",
              "; no shell here: " + ", ".join(missing) if missing else ""))
    return 1 if failed or race_faults or born_faults or signal_faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
