// The facts of the checker that the build, the scripts and the documents
// state, printed from the checker's own definitions, so that nothing reads
// its source as text:
//
//	chunk N, block N, first_read N	the reader's sizes, in bytes
//	full_score N			the score of a right answer
//	open_errors E..., read_errors E...
//		the errnos of the judged file's open and read that score 0,
//		as numbers of this platform
//	version V			the project's version, where the build
//					gives it as CHECKER_VERSION
//
// With --definitions, the reader's sizes and the full score as the
// suite's header of them, facts/checker_facts.h, which the build makes:
// CHECKER_CHUNK, CHECKER_BLOCK, CHECKER_FIRST_READ, CHECKER_FULL_SCORE.
//
// CHECKER_SOURCE names another source to describe (a planted copy, say).

#ifndef CHECKER_SOURCE
#define CHECKER_SOURCE "../src/checker.cpp"
#endif
#define main checker_main
#include CHECKER_SOURCE
#undef main

#include <cstdio>
#include <cstring>

template <std::size_t n>
static void
print_list(const char *name, const int (&list)[n])
{
	std::printf("%s", name);
	for (const int e : list)
		std::printf(" %d", e);
	std::printf("\n");
}

// The suite's header, so that its boundary cases and verdicts move with
// the checker's definitions.
static int
print_definitions()
{
	std::printf("// Made by the build from the checker's definitions "
	            "(facts/facts.cpp).\n"
	            "#define CHECKER_CHUNK %zu\n#define CHECKER_BLOCK %zu\n"
	            "#define CHECKER_FIRST_READ %zu\n"
	            "#define CHECKER_FULL_SCORE \"%.*s\"\n",
	            chunk, block, first_read,
	            static_cast<int>(sizeof full_score - 2), full_score);
	return std::fflush(stdout) == 0 ? 0 : 1;
}

int
main(int argc, char *argv[])
{
	if (argc > 1 && std::strcmp(argv[1], "--definitions") == 0)
		return print_definitions();
	std::printf("chunk %zu\nblock %zu\nfirst_read %zu\n", chunk, block,
	            first_read);
	std::printf("full_score %.*s\n",
	            static_cast<int>(sizeof full_score - 2), full_score);
	print_list("open_errors", solutions_open_errors);
	print_list("read_errors", solutions_read_errors);
#ifdef CHECKER_VERSION
	std::printf("version %s\n", CHECKER_VERSION);
#endif
	return std::fflush(stdout) == 0 ? 0 : 1;
}
