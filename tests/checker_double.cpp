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
//                   privileges, and SIGKILL should the runner end; else
//                   says what it inherited and exits 1;
//   10              writes the score line 10, as a checker with another
//                   full score would;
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
//                   it, and exits 0.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

extern char **environ;

namespace
{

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
	return nullptr;
}

bool
write_score(const char *path, const char *line)
{
	std::FILE *score = std::fopen(path, "w");
	return score != nullptr && std::fputs(line, score) != EOF &&
	       std::fclose(score) != EOF;
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc < 5)
		return 2;
	char mode[32] = "";
	if (std::FILE *reference = std::fopen(argv[3], "r")) {
		if (std::fscanf(reference, "%31s", mode) != 1)
			mode[0] = '\0';
		(void)std::fclose(reference);
	}
	const std::string_view m = mode;
	if (m == "inherits") {
		if (const char *what = inherited(argv[1], argv[4])) {
			std::fprintf(stderr, "inherited %s\n", what);
			return 1;
		}
	}
	if (m == "long-message") {
		const std::string line = std::string(70000, 'x') + "\n";
		(void)!write(2, line.data(), line.size());
		return 1;
	}
	if (m == "escapes" || m == "escapes-forever") {
		const pid_t child = fork();
		if (child < 0) {
			std::perror("fork");
			return 1;
		}
		if (child == 0) {
			(void)setsid();
			(void)std::signal(SIGTERM, SIG_IGN);
			for (;;)
				(void)pause();
		}
	}
	if (m == "leaves-its-group")
		(void)setpgid(0, getpgid(getppid()));
	if (m == "stops-the-runner")
		(void)kill(getppid(), SIGTSTP);
	if (m == "locks-its-score") {
		return write_score(argv[4], "5\n") && chmod(argv[4], 0) == 0
		           ? 0
		           : 1;
	}
	if (m == "forever" || m == "leaves-its-group" ||
	    m == "escapes-forever" || m == "stops-the-runner") {
		(void)std::signal(SIGTERM, SIG_IGN);
		for (;;)
			(void)pause();
	}
	if (!write_score(argv[4], m == "10"          ? "10\n"
	                          : m == "5-unended" ? "5"
	                                             : "5\n"))
		return 1;
	if (m == "5-then-TERM")
		(void)kill(getppid(), SIGTERM);
	if (m == "5-then-SIGKILL")
		(void)std::raise(SIGKILL);
	if (m == "5-then-200")
		return 200;
	return 0;
}
