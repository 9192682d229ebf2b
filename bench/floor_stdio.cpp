// The least a checker that reads through C streams can do for a small
// answer, as a yardstick: the C stream calls the checker makes for it, in
// its order (the score file created and given a buffer, each input opened
// unbuffered, one read of a page and closed), and the score line written,
// but no parsing: the two first pages compared as bytes.

#include <cstdio>
#include <cstring>

static char page[2][4096];

static std::size_t
first_page(const char *path, char *into)
{
	std::FILE *in = std::fopen(path, "r");
	if (in == nullptr)
		return 0;
	(void)std::setvbuf(in, nullptr, _IONBF, 0);
	const std::size_t n = std::fread(into, 1, sizeof page[0], in);
	(void)std::fclose(in);
	return n;
}

int
main(int argc, char *argv[])
{
	if (argc < 5)
		return 2;
	std::FILE *score = std::fopen(argv[4], "w");
	if (score == nullptr)
		return 1;
	static char line[BUFSIZ];
	(void)std::setvbuf(score, line, _IOFBF, sizeof line);
	const std::size_t want = first_page(argv[3], page[0]);
	const std::size_t got = first_page(argv[1], page[1]);
	const bool same =
	    want == got && std::memcmp(page[0], page[1], got) == 0;
	(void)std::fputs(same ? "5\n" : "0\n", score);
	(void)std::fflush(score);
	(void)std::fclose(score);
	return 0;
}
