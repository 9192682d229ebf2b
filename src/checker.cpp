/*
 * checker: score one answer to a task whose answer is a single integer.
 *
 *	checker judged-output unused reference-answer score-file
 *
 * Reads the integer that begins the reference answer and the one that
 * begins the judged output, and writes the score line "5" when they are
 * equal, "0" otherwise, into the score file.  The verdict travels only in
 * the score file: a completed run prints nothing and exits 0.
 */

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

int
main(int argc, char *argv[])
{
	/* Without all four paths there is nowhere to put a verdict. */
	if (argc < 5) {
		(void)std::fputs(
		    "usage: checker judged-output unused reference-answer "
		    "score-file\n",
		    stderr);
		return 2;
	}

	/*
	 * One buffer serves both files in turn.  The streams are unbuffered so
	 * that each read goes straight into it, and nothing past the chunk that
	 * ends the number is ever read, however large the file.  A NUL after
	 * the bytes read lets std::strspn skip padding at the speed of the C
	 * library, which does it many bytes at a time.
	 */
	constexpr std::streamsize chunk = 1 << 16;
	static char buf[chunk + 1];

	/*
	 * Reads the answer value at the start of in: optional whitespace, at
	 * most one sign, then decimal digits forming a number that fits in 32
	 * bits.  False when the file holds no such value or a read fails, so
	 * that a verdict never rests on text that was not seen.
	 */
	auto read_answer = [](std::ifstream &in, std::int32_t &value) {
		char *p = buf;
		char *end = buf;
		*end = '\0';
		/*
		 * The first read asks for one page, which holds nearly every
		 * answer, so that a file with much after its answer costs no
		 * more than a small one; padding is then read in large chunks.
		 */
		std::streamsize want = 4096;
		/* True when p is at a byte of the file, reading if need be. */
		auto more = [&]() {
			if (p != end)
				return true;
			if (!in)
				return false;
			in.read(buf, want);
			want = chunk;
			p = buf;
			end = buf + in.gcount();
			*end = '\0';
			return !in.bad() && p != end;
		};
		/* Skips bytes of set; true when a byte of the file follows. */
		auto skip = [&](const char *set) {
			do
				p += std::strspn(p, set);
			while (p == end && more());
			return p != end;
		};

		if (!skip(" \t\n\v\f\r"))
			return false;
		const bool negative = *p == '-';
		if (*p == '-' || *p == '+') {
			++p;
			if (!more())
				return false;
		}
		if (*p < '0' || *p > '9')
			return false;
		/* Leading zeros do not count towards the range. */
		skip("0");
		/* Ten significant digits span the range; eleven never fit. */
		unsigned long long magnitude = 0;
		for (int digits = 0; more() && *p >= '0' && *p <= '9'; ++p) {
			if (++digits > 10)
				return false;
			magnitude =
			    magnitude * 10 + static_cast<unsigned>(*p - '0');
		}
		if (in.bad() ||
		    magnitude > (negative ? 2147483648U : 2147483647U))
			return false;
		value = static_cast<std::int32_t>(
		    negative ? -static_cast<long long>(magnitude)
		             : static_cast<long long>(magnitude));
		return true;
	};

	std::ofstream score(argv[4]);

	std::ifstream reference;
	reference.rdbuf()->pubsetbuf(nullptr, 0);
	reference.open(argv[3]);
	std::int32_t expected = 0;
	const bool have_expected =
	    reference.is_open() && read_answer(reference, expected);

	std::ifstream judged;
	judged.rdbuf()->pubsetbuf(nullptr, 0);
	judged.open(argv[1]);
	std::int32_t answer = 0;
	/* A reference that yields no value can confirm no answer. */
	const bool right = have_expected && judged.is_open() &&
	                   read_answer(judged, answer) && answer == expected;

	score << (right ? "5\n" : "0\n");
	score.flush();

	reference.close();
	judged.close();
	score.close();
	return 0;
}
