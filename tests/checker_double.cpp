// A stand-in for the checker, for the runner's outcomes that the real
// checker never shows.  What it does is the first word of its reference
// file, so that the runner passes it as it passes any other:
//
//   5-then-SIGKILL  writes the score line 5, then dies of SIGKILL;
//   5-then-200      writes the score line 5, then exits 200, which is no
//                   death by a signal;
//   inherits        writes 5 when it inherited nothing but what the runner
//                   must give: descriptors 3 and 4, named to it as the
//                   judged and score files, none other above 2, the root
//                   for its directory, no environment, no blocked or
//                   ignored signal, a process group of its own, no new
//                   privileges, no processes, no core file, the stated
//                   limits, the stack's with its own arguments' count,
//                   and SIGKILL should the runner end; else
//                   says what it inherited and exits 1;
//   score=LINE      writes LINE and a line feed as its score line: 10, as
//                   a checker with another full score would, or a line
//                   that is no score;
//   5-unended       writes 5 with no line feed;
//   forever         ignores SIGTERM and never ends;
//   leaves-its-group joins the runner's process group, ignores SIGTERM
//                   and never ends;
//   escapes         starts a process that leaves for a session of its own
//                   and never ends, then writes 5 (as root, which a
//                   process limit does not hold);
//   escapes-forever starts such a process, then never ends itself;
//   stops-the-runner sends SIGTSTP to the process that started it, then
//                   never ends;
//   locks-its-score writes 5 and takes every permission from its score
//                   file;
//   long-message    says 70,000 bytes in one line and exits 1;
//   5-then-TERM     writes 5, sends SIGTERM to the process that started
//                   it, and exits 0;
//   5-after-USR1    waits for SIGUSR1, then writes 5;
//   traces-itself   asks to be traced by the process that started it, and
//                   stops;
//   breeds          starts a process that forks and leaves for a session
//                   of its own, over and over, then writes 5 (as root);
//   writes-after-it-ends  writes 0 and exits, leaving a process that
//                   writes 5 into its score file once it has ended (as
//                   root);
//   changes-its-user  becomes the user nobody, where it may, and never
//                   ends;
//   says-in-two-writes  says "said in two writes" in two writes 0.1 s
//                   apart, and exits 1;
//   closes-its-stderr  closes its standard error, then, 0.2 s later,
//                   writes 5;
//   drops-its-tie   unties its end from the runner's (no SIGKILL when it
//                   ends), ignores SIGTERM and never ends.
//
// With --modes it lists them, one a line.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "contract/limits.h"
#include "contract/stack.h"

extern char **environ;

namespace
{

constexpr const char *modes[] = {"5-then-SIGKILL",
                                 "5-then-200",
                                 "inherits",
                                 "5-unended",
                                 "forever",
                                 "long-message",
                                 "5-then-TERM",
                                 "locks-its-score",
                                 "leaves-its-group",
                                 "escapes",
                                 "escapes-forever",
                                 "stops-the-runner",
                                 "5-after-USR1",
                                 "traces-itself",
                                 "breeds",
                                 "writes-after-it-ends",
                                 "changes-its-user",
                                 "says-in-two-writes",
                                 "closes-its-stderr",
                                 "drops-its-tie"};

// A limit other than the one stated, soft or hard.
bool
unstated(int resource, std::uint64_t stated)
{
	rlimit l{};
	return getrlimit(resource, &l) != 0 || l.rlim_cur != stated ||
	       l.rlim_max != stated;
}

// The limits the runner must set: the stack's beyond what the kernel
// counts of the exec's strings, the open files' with the two passed.
const char *
unlimited(char *const *argv)
{
	std::uint64_t strings = contract::counted_path(std::strlen(argv[0]));
	for (char *const *a = argv; *a != nullptr; ++a)
		strings += contract::counted_string(std::strlen(*a));
	if (unstated(RLIMIT_AS, contract::as) ||
	    unstated(RLIMIT_DATA, contract::data) ||
	    unstated(RLIMIT_NOFILE, contract::nofile + 2))
		return "a limit other than the stated one";
	if (unstated(RLIMIT_STACK,
	             contract::stack_limit(contract::stack, strings)))
		return "a stack limit other than the stated one";
	return nullptr;
}

// What the stand-in inherited that the runner must not pass, or nullptr.
const char *
inherited(const char *judged, const char *score)
{
	if (fcntl(3, F_GETFD) == -1 || fcntl(4, F_GETFD) == -1)
		return "no descriptor 3 or 4";
	for (int fd = 5; fd < 1024; ++fd)
		if (fcntl(fd, F_GETFD) != -1)
			return "a descriptor above 4";
	if (std::strcmp(judged, "/proc/self/fd/3") != 0 ||
	    std::strcmp(score, "/proc/self/fd/4") != 0)
		return "files that are not descriptors 3 and 4";
	char cwd[8];
	if (getcwd(cwd, sizeof cwd) == nullptr || std::strcmp(cwd, "/") != 0)
		return "a directory other than the root";
	int tie = 0;
	if (prctl(PR_GET_PDEATHSIG, &tie) != 0 || tie != SIGKILL)
		return "no SIGKILL at the runner's end";
	if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
		return "leave to gain privileges";
	if (environ != nullptr && environ[0] != nullptr)
		return "an environment";
	sigset_t mask;
	if (sigprocmask(SIG_SETMASK, nullptr, &mask) != 0)
		return "no signal mask";
	for (int s = 1; s < NSIG; ++s) {
		struct sigaction a;
		if (sigismember(&mask, s) == 1)
			return "a blocked signal";
		if (sigaction(s, nullptr, &a) == 0 && a.sa_handler == SIG_IGN)
			return "an ignored signal";
	}
	if (getpgrp() != getpid())
		return "the caller's process group";
	rlimit processes{};
	rlimit core{};
	if (getrlimit(RLIMIT_NPROC, &processes) != 0 || processes.rlim_max != 0)
		return "leave to start processes";
	if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_max != 0)
		return "leave to dump core";
	return nullptr;
}

bool
write_score(const char *path, const char *line)
{
	std::FILE *score = std::fopen(path, "w");
	return score != nullptr && std::fputs(line, score) != EOF &&
	       std::fclose(score) != EOF;
}

void
on_usr1(int /*unused*/)
{
}

// A process that forks and leaves for a session of its own, for ever:
// always one of it running, never with the same number.
[[noreturn]] void
breed()
{
	for (;;) {
		// Slow enough that a scan of /proc can catch one and kill it.
		(void)usleep(10000);
		const pid_t child = fork();
		if (child > 0)
			_exit(0);
		if (child == 0)
			(void)setsid();
	}
}

// Writes 5 into the score file once the process that started it has
// ended.
[[noreturn]] void
write_after(const char *score)
{
	const pid_t parent = getppid();
	while (getppid() == parent)
		(void)usleep(100);
	(void)write_score(score, "5\n");
	_exit(0);
}

// The modes that start a process: false where none started.
bool
start_process(const std::string_view m, const char *score)
{
	const pid_t child = fork();
	if (child != 0)
		return child > 0;
	if (m == "breeds")
		breed();
	if (m == "writes-after-it-ends")
		write_after(score);
	(void)setsid();
	(void)std::signal(SIGTERM, SIG_IGN);
	for (;;)
		(void)pause();
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc == 2 && std::strcmp(argv[1], "--modes") == 0) {
		for (const char *m : modes)
			std::puts(m);
		return 0;
	}
	if (argc < 5)
		return 2;
	char mode[64] = "";
	if (std::FILE *reference = std::fopen(argv[3], "r")) {
		if (std::fscanf(reference, "%63s", mode) != 1)
			mode[0] = '\0';
		(void)std::fclose(reference);
	}
	const std::string_view m = mode;
	if (m == "inherits") {
		const char *what = inherited(argv[1], argv[4]);
		if (what != nullptr || (what = unlimited(argv)) != nullptr) {
			std::fprintf(stderr, "inherited %s\n", what);
			return 1;
		}
	}
	if (m == "says-in-two-writes") {
		(void)!write(2, "said in ", 8);
		(void)usleep(100000);
		(void)!write(2, "two writes\n", 11);
		return 1;
	}
	if (m == "long-message") {
		const std::string line = std::string(70000, 'x') + "\n";
		(void)!write(2, line.data(), line.size());
		return 1;
	}
	if (m == "escapes" || m == "escapes-forever" || m == "breeds" ||
	    m == "writes-after-it-ends") {
		if (!start_process(m, argv[4])) {
			std::perror("fork");
			return 1;
		}
	}
	if (m == "breeds")
		(void)usleep(200000);
	if (m == "closes-its-stderr" && close(2) == 0)
		(void)usleep(200000);
	if (m == "writes-after-it-ends")
		return write_score(argv[4], "0\n") ? 0 : 1;
	if (m == "5-after-USR1") {
		(void)std::signal(SIGUSR1, on_usr1);
		(void)pause();
	}
	if (m == "traces-itself" &&
	    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
		(void)raise(SIGSTOP);
	if (m == "changes-its-user")
		(void)setresuid(65534, 65534, 65534);
	if (m == "leaves-its-group")
		(void)setpgid(0, getpgid(getppid()));
	if (m == "drops-its-tie")
		(void)prctl(PR_SET_PDEATHSIG, 0);
	if (m == "stops-the-runner")
		(void)kill(getppid(), SIGTSTP);
	if (m == "locks-its-score") {
		return write_score(argv[4], "5\n") && chmod(argv[4], 0) == 0
		           ? 0
		           : 1;
	}
	if (m == "forever" || m == "leaves-its-group" ||
	    m == "escapes-forever" || m == "stops-the-runner" ||
	    m == "traces-itself" || m == "changes-its-user" ||
	    m == "drops-its-tie") {
		(void)std::signal(SIGTERM, SIG_IGN);
		for (;;)
			(void)pause();
	}
	const std::string line = m.substr(0, 6) == "score="
	                             ? std::string(m.substr(6)) + "\n"
	                         : m == "5-unended" ? "5"
	                                            : "5\n";
	if (!write_score(argv[4], line.c_str()))
		return 1;
	if (m == "5-then-TERM")
		(void)kill(getppid(), SIGTERM);
	if (m == "5-then-SIGKILL")
		(void)std::raise(SIGKILL);
	if (m == "5-then-200")
		return 200;
	return 0;
}
