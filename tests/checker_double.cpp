// A stand-in for the checker, for the grading-host function's outcomes that
// the real checker never shows.  What it does is the first word of its
// reference file, so that the function passes it as it passes any other:
//
//   5-then-SIGKILL  writes the score line 5, then dies of SIGKILL;
//   descriptors     writes 5 when it holds no descriptor from 3 to 9 that
//                   it did not open, else says which and exits 1;
//   5-then-200      writes the score line 5, then exits 200, which is no
//                   death by a signal.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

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
	if (std::strcmp(mode, "descriptors") == 0) {
		for (int fd = 3; fd <= 9; ++fd)
			if (fcntl(fd, F_GETFD) != -1) {
				std::fprintf(stderr, "descriptor %d is open\n",
				             fd);
				return 1;
			}
	}
	std::FILE *score = std::fopen(argv[4], "w");
	if (score == nullptr || std::fputs("5\n", score) == EOF ||
	    std::fclose(score) == EOF)
		return 1;
	if (std::strcmp(mode, "5-then-SIGKILL") == 0)
		(void)std::raise(SIGKILL);
	if (std::strcmp(mode, "5-then-200") == 0)
		return 200;
	return std::strcmp(mode, "descriptors") == 0 ? 0 : 3;
}
