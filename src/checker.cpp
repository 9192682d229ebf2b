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
	 * ends the number is ever read, however large the file.
	 */
	static char buf[1 << 16];

	/*
	 * Padding is skipped sixteen bytes at a time, so that megabytes of
	 * whitespace or leading zeros cost no more than reading them.
	 */
	using block = unsigned char __attribute__((vector_size(16)));
	/* By reference: a block passed by value has no one ABI on x86. */
	auto load = [](block &b, const char *p) {
		std::memcpy(&b, p, sizeof b);
	};
	auto all = [](const auto &mask) {
		std::uint64_t half[2];
		static_assert(sizeof mask == sizeof half, "one block");
		std::memcpy(half, &mask, sizeof half);
		return (half[0] & half[1]) == ~std::uint64_t{0};
	};
	auto is_space = [](int c) {
		return c == ' ' || (c >= '\t' && c <= '\r');
	};
	auto all_space = [&](const char *p) {
		block b;
		load(b, p);
		return all((b == ' ') |
		           (static_cast<block>(b - '\t') <= '\r' - '\t'));
	};
	auto is_zero = [](int c) {
		return c == '0';
	};
	auto all_zero = [&](const char *p) {
		block b;
		load(b, p);
		return all(b == '0');
	};

	/*
	 * Reads the answer value at the start of in: optional whitespace, at
	 * most one sign, then decimal digits forming a number that fits in 32
	 * bits.  False when the file holds no such value or a read fails, so
	 * that a verdict never rests on text that was not seen.
	 */
	auto read_answer = [&](std::ifstream &in, std::int32_t &value) {
		const char *p = buf;
		const char *end = buf;
		/*
		 * The first read asks for one page, which holds nearly every
		 * answer, so that a file with much after its answer costs no
		 * more than a small one; padding is then read in large chunks.
		 */
		std::streamsize want = 4096;
		auto refill = [&in, &p, &end, &want]() {
			if (!in)
				return false;
			in.read(buf, want);
			want = sizeof buf;
			p = buf;
			end = buf + in.gcount();
			return !in.bad() && p != end;
		};
		auto at = [&p, &end, &refill]() -> int {
			if (p == end && !refill())
				return -1;
			return static_cast<unsigned char>(*p);
		};
		auto skip = [&](auto all_in_run, auto in_run) -> int {
			for (;;) {
				while (end - p >= 16 && all_in_run(p))
					p += 16;
				while (p != end &&
				       in_run(static_cast<unsigned char>(*p)))
					++p;
				if (p != end)
					return static_cast<unsigned char>(*p);
				if (!refill())
					return -1;
			}
		};

		int c = skip(all_space, is_space);
		bool negative = c == '-';
		if (c == '-' || c == '+') {
			++p;
			c = at();
		}
		if (c < '0' || c > '9')
			return false;
		skip(all_zero, is_zero);

		/* Ten significant digits span the range; eleven never fit. */
		std::uint64_t magnitude = 0;
		int digits = 0;
		while ((c = at()) >= '0' && c <= '9') {
			if (++digits > 10)
				return false;
			magnitude =
			    magnitude * 10 + static_cast<unsigned>(c - '0');
			++p;
		}
		if (in.bad())
			return false;
		if (magnitude > (negative ? 2147483648U : 2147483647U))
			return false;
		value = static_cast<std::int32_t>(
		    negative ? -static_cast<std::int64_t>(magnitude)
		             : static_cast<std::int64_t>(magnitude));
		return true;
	};

	std::ofstream score(argv[4]);

	std::ifstream reference;
	reference.rdbuf()->pubsetbuf(nullptr, 0);
	reference.open(argv[3]);
	std::int32_t expected = 0;
	bool have_expected =
	    reference.is_open() && read_answer(reference, expected);

	std::ifstream judged;
	judged.rdbuf()->pubsetbuf(nullptr, 0);
	judged.open(argv[1]);
	std::int32_t answer = 0;
	/* A reference that yields no value can confirm no answer. */
	bool right = have_expected && judged.is_open() &&
	             read_answer(judged, answer) && answer == expected;

	score << (right ? "5\n" : "0\n");
	score.flush();

	reference.close();
	judged.close();
	score.close();
	return 0;
}
