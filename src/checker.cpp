/*
 * checker: score one answer to a task whose answer is a single integer.
 *
 *	checker judged-output unused reference-answer score-file
 *
 * Reads the integer that begins the reference answer and the one that
 * begins the judged output, and writes the score line "5" when they are
 * equal, "0" otherwise, into the score file.  A verdict travels only in
 * the score file: such a run prints nothing and exits 0.  When the
 * grader's side fails (the score file cannot be written, the reference
 * cannot be read or holds no value) there is no verdict: the run says why
 * on standard error and exits 1.
 */

/*
 * On a 32-bit POSIX host a file of 2 GiB or more opens only with 64-bit
 * file offsets, which the C library takes from this macro before its
 * headers; elsewhere it changes nothing.
 */
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
	 * One buffer serves both files in turn.  The C streams are unbuffered,
	 * so each fread goes straight into it in one read of the size asked
	 * for, whatever the C++ library, and nothing past the chunk that ends
	 * the number is ever read, however large the file.  Large chunks keep
	 * the system calls few.  The buffer is an array of words, so that
	 * padding can be tested eight bytes at a time; its bytes are read
	 * through a char pointer, as those of any object may be.
	 */
	using word = std::uint64_t;
	constexpr std::size_t chunk = 1 << 18;
	static word words[chunk / sizeof(word)];
	char *const buf = reinterpret_cast<char *>(words);

	/*
	 * Padding is tested a block of 32 words at a time, and only the block
	 * that holds the first other byte is then looked at byte by byte.
	 * The block tests below have a fixed count, no early exit and nothing
	 * but exclusive-or, add and or on whole words: a vectorizer turns them
	 * into wide operations, and without one they still cost about one
	 * instruction a byte, where a byte loop costs four or more.  Each is
	 * written in the form that measured fastest on g++ and clang++ alike:
	 * an early exit, a byte loop, a table or the C library's strspn (which
	 * musl runs a byte at a time) makes padding cost several times as
	 * much, and so, on one compiler or the other, does a rewrite as small
	 * as splitting or merging the accumulators.
	 */
	constexpr std::size_t block = 256;
	constexpr word ones = 0x0101010101010101U;
	/*
	 * Nonzero when a byte of the block is not whitespace: each word sets
	 * the top bit of each byte that is not.  For a byte below 0x80 no step
	 * carries into the next byte, and the last sum's top bit is set
	 * exactly when the byte is not one of 9 to 13 or 32 (constants found
	 * by a search over every byte).  A byte from 0x80 up may carry into
	 * the bytes above it, but marks the word by its own top bit.
	 */
	auto block_not_space = [](const word *q) {
		word other = 0;
		for (std::size_t i = 0; i < block / sizeof(word); ++i)
			other |= q[i] | ((((q[i] ^ ones * 0x20) + ones * 0x3F) ^
			                  ones * 0x28) +
			                 ones * 0x3B);
		return other & ones * 0x80;
	};
	/* Nonzero when a byte of the block is not '0'. */
	auto block_not_zero = [](const word *q) {
		word o0 = 0;
		word o1 = 0;
		word o2 = 0;
		word o3 = 0;
		for (std::size_t i = 0; i < block / sizeof(word); i += 4) {
			o0 |= q[i] ^ ones * '0';
			o1 |= q[i + 1] ^ ones * '0';
			o2 |= q[i + 2] ^ ones * '0';
			o3 |= q[i + 3] ^ ones * '0';
		}
		return o0 | o1 | o2 | o3;
	};

	/*
	 * Reads the answer value at the start of in: optional whitespace, at
	 * most one sign, then decimal digits forming a number that fits in 32
	 * bits.  The outcome is settled by the bytes up to the one that ends
	 * the number, or by the end of the file: a read that fails after that
	 * byte changes nothing, one that fails before it leaves the value
	 * unread, so that a verdict never rests on text that was not seen.
	 */
	enum class got { value, none, unread };
	auto read_answer = [&](std::FILE *in, std::int32_t &value) {
		char *p = buf;
		char *end = buf;
		/*
		 * The first read asks for one page, which holds nearly every
		 * answer, so that a file with much after its answer costs no
		 * more than a small one; padding is then read in large chunks.
		 */
		std::size_t want = 4096;
		/*
		 * True when p is at a byte of the file, reading if need be.
		 * The bytes a read brought before one of its calls failed are
		 * bytes of the file; the failure counts once they are used up.
		 */
		auto more = [&]() {
			if (p != end)
				return true;
			if (std::feof(in) || std::ferror(in))
				return false;
			const std::size_t n = std::fread(buf, 1, want, in);
			want = chunk;
			p = buf;
			end = buf + n;
			return p != end;
		};
		/* Where a byte was wanted and none came. */
		auto short_of = [&]() {
			return std::ferror(in) ? got::unread : got::none;
		};
		/*
		 * Skips whitespace, or zeros, from p, which must be at a byte
		 * of the file: bytes up to a word boundary, whole blocks while
		 * their test finds no other byte in them, then bytes again.
		 * True when a byte of the file follows.  An answer that starts
		 * at once costs one byte test.
		 */
		auto skip = [&](bool zeros) {
			auto padding = [&](char c) {
				return zeros ? c == '0'
				             : c == ' ' ||
				                   (c >= '\t' && c <= '\r');
			};
			auto clear = [&](std::size_t at) {
				const word *q = words + at / sizeof(word);
				return (zeros ? block_not_zero(q)
				              : block_not_space(q)) == 0;
			};
			while (padding(*p)) {
				const auto n =
				    static_cast<std::size_t>(end - buf);
				auto at = static_cast<std::size_t>(p - buf);
				while (at != n && at % sizeof(word) != 0 &&
				       padding(buf[at]))
					++at;
				if (at % sizeof(word) == 0)
					while (n - at >= block && clear(at))
						at += block;
				while (at != n && padding(buf[at]))
					++at;
				p = buf + at;
				if (p == end && !more())
					return false;
			}
			return true;
		};

		if (!more() || !skip(false))
			return short_of();
		const bool negative = *p == '-';
		if (*p == '-' || *p == '+') {
			++p;
			if (!more())
				return short_of();
		}
		if (*p < '0' || *p > '9')
			return got::none;
		/* Leading zeros do not count towards the range. */
		skip(true);
		/* Ten significant digits span the range; eleven never fit. */
		unsigned long long magnitude = 0;
		for (int digits = 0; more() && *p >= '0' && *p <= '9'; ++p) {
			if (++digits > 10)
				return got::none;
			magnitude =
			    magnitude * 10 + static_cast<unsigned>(*p - '0');
		}
		/* A number that ends the file might have gone on. */
		if (p == end && std::ferror(in))
			return got::unread;
		if (magnitude > (negative ? 2147483648U : 2147483647U))
			return got::none;
		value = static_cast<std::int32_t>(
		    negative ? -static_cast<long long>(magnitude)
		             : static_cast<long long>(magnitude));
		return got::value;
	};

	/* Opens path to be read, unbuffered; null when it cannot be opened. */
	auto open_input = [](const char *path) {
		std::FILE *in = std::fopen(path, "r");
		/* Only the cost rests on it: a buffered stream reads alike. */
		if (in != nullptr)
			(void)std::setvbuf(in, nullptr, _IONBF, 0);
		return in;
	};

	/*
	 * The first failure on the grader's side: what failed, the argument
	 * it concerns and the C library's reason, its errno (0 for none).  It
	 * is reported only once every file of the run is closed, because with
	 * standard error closed on entry a file of the run may hold its
	 * descriptor until then.
	 */
	const char *failure = nullptr;
	const char *role = nullptr;
	const char *where = nullptr;
	int reason = 0;
	auto fail = [&](const char *what, const char *which, const char *path,
	                int why) {
		if (failure == nullptr) {
			failure = what;
			role = which;
			where = path;
			reason = why;
		}
	};

	std::FILE *score = std::fopen(argv[4], "w");
	if (score == nullptr) {
		fail("cannot create", "score-file", argv[4], errno);
	} else {
		/*
		 * A buffer of its own spares the C library a look at the file
		 * to size one; the line goes out at the flush.  Should this
		 * fail, the library's own buffer writes the same line.
		 */
		static char line[BUFSIZ];
		(void)std::setvbuf(score, line, _IOFBF, sizeof line);

		/*
		 * The reference is read and closed before the judged file is
		 * opened, so that no judged path (a link to a descriptor of
		 * this process, say) can reach it.  A reference without a
		 * value gives no verdict, but the score line 0 still goes out,
		 * so that a grading system that ignores the exit status awards
		 * nothing.
		 */
		std::int32_t expected = 0;
		std::FILE *reference = open_input(argv[3]);
		if (reference == nullptr) {
			fail("cannot open", "reference-answer", argv[3], errno);
		} else {
			const got have = read_answer(reference, expected);
			if (have == got::unread)
				fail("cannot read", "reference-answer", argv[3],
				     errno);
			else if (have == got::none)
				fail("holds no answer value",
				     "reference-answer", argv[3], 0);
			if (std::fclose(reference) == EOF)
				fail("cannot close", "reference-answer",
				     argv[3], errno);
		}

		bool right = false;
		if (failure == nullptr) {
			std::FILE *judged = open_input(argv[1]);
			std::int32_t answer = 0;
			right = judged != nullptr &&
			        read_answer(judged, answer) == got::value &&
			        answer == expected;
			/* The verdict is settled, and nothing was written. */
			if (judged != nullptr)
				(void)std::fclose(judged);
		}

		if (std::fputs(right ? "5\n" : "0\n", score) == EOF ||
		    std::fflush(score) == EOF)
			fail("cannot write", "score-file", argv[4], errno);
		if (std::fclose(score) == EOF)
			fail("cannot close", "score-file", argv[4], errno);
	}

	if (failure == nullptr)
		return 0;
	/*
	 * The message is put together in the buffer, which the files no longer
	 * need, and goes out at the flush in one write: put in parts, it needs
	 * no more stack than a verdict, where printf-style formatting needs
	 * more.  A byte of the path below 0x20, or 0x7F, goes out as an
	 * escape, so that the message is one line that does nothing to a
	 * terminal, whatever the path holds.
	 */
	(void)std::setvbuf(stderr, buf, _IOFBF, chunk);
	auto put = [](const char *text) {
		(void)std::fputs(text, stderr);
	};
	put("checker: ");
	put(role);
	put(" ");
	for (const char *c = where; *c != '\0'; ++c) {
		const auto b = static_cast<unsigned char>(*c);
		if (b >= 0x20 && b != 0x7F) {
			(void)std::putc(b, stderr);
			continue;
		}
		/* C's own escapes where it has one, else two hex digits. */
		char escape[] = "\\x00";
		if (b >= '\a' && b <= '\r') {
			escape[1] = "abtnvfr"[b - '\a'];
			escape[2] = '\0';
		} else {
			escape[2] = "0123456789abcdef"[b >> 4];
			escape[3] = "0123456789abcdef"[b & 0xF];
		}
		put(escape);
	}
	put(": ");
	put(failure);
	if (reason != 0) {
		put(": ");
		put(std::strerror(reason));
	}
	put("\n");
	(void)std::fflush(stderr);
	return 1;
}
