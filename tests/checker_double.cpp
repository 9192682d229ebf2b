// A stand-in for the checker, for the runner's outcomes that the real
// checker never shows.  What it does is the first word of its reference
// file, so that the runner passes it as it passes any other:
//
//   5-then-SIGKILL  writes the score line 5, then dies of SIGKILL;
//   5-then-200      writes the score line 5, then exits 200, which is no
//                   death by a signal;
//   inherits        writes 5 when it inherited nothing but what the runner
//                   must give: descriptor 3 open on the judged file, none
//                   other above 2, no environment, no blocked or ignored
//                   signal, a process group of its own; else says what it
//                   inherited and exits 1;
//   10              writes the score line 10, as a checker with another
//                   full score would;
//   5-unended       writes 5 with no line feed;
//   forever         ignores SIGTERM and never ends;
//   litters         writes 5, then leaves beside its score file two
//                   directories with a file in each, one of them with no
//                   permissions, and takes every permission from the
//                   directory that holds them;
//   locks-its-score writes 5 and takes every permission from its score
//                   file;
//   long-message    says 70,000 bytes in one line and exits 1;
//   5-then-TERM     writes 5, sends SIGTERM to the process that started
//                   it, and exits 0.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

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
inherited(const char *judged)
{
	if (fcntl(3, F_GETFD) == -1)
		return "no descriptor 3";
	for (int fd = 4; fd < 1024; ++fd)
		if (fcntl(fd, F_GETFD) != -1)
			return "a descriptor above 3";
	if (std::strcmp(judged, "/proc/self/fd/3") != 0 &&
	    std::strcmp(judged, "/dev/fd/3") != 0)
		return "a judged path that is not descriptor 3";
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
		if (const char *what = inherited(argv[1])) {
			std::fprintf(stderr, "inherited %s\n", what);
			return 1;
		}
	}
	if (m == "long-message") {
		const std::string line = std::string(70000, 'x') + "\n";
		(void)!write(2, line.data(), line.size());
		return 1;
	}
	if (m == "litters") {
		if (!write_score(argv[4], "5\n") ||
		    mkdir("litter", 0700) != 0 ||
		    !write_score("litter/file", "litter\n") ||
		    mkdir("locked", 0700) != 0 ||
		    !write_score("locked/file", "litter\n") ||
		    chmod("locked", 0) != 0 || chmod(".", 0) != 0)
			return 1;
		return 0;
	}
	if (m == "locks-its-score") {
		return write_score(argv[4], "5\n") && chmod(argv[4], 0) == 0
		           ? 0
		           : 1;
	}
	if (m == "forever") {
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
