// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The checker's authors; the terms are in LICENSE.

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
 * cannot be read or holds no value, the judged file cannot be opened or
 * read for a reason the solution does not control) there is no verdict:
 * the run says why on standard error and exits 1.
 */

/*
 * On a 32-bit POSIX host a file of 2 GiB or more opens only with 64-bit
 * file offsets, which the C library takes from this macro before its
 * headers; elsewhere it changes nothing.
 */
#define _FILE_OFFSET_BITS 64

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

using word = std::uint64_t;

/*
 * One buffer serves both files in turn.  The input streams are unbuffered,
 * so fread reads straight into it, whatever the C++ library, and nothing
 * past the chunk that ends the number is read, however large the file.
 * Large chunks keep the system calls few.  It is an array of words, so
 * that padding can be tested eight bytes at a time; its bytes are read
 * through a char pointer, as those of any object may be.
 */
constexpr std::size_t chunk = 1 << 18;

/*
 * The first read of a file asks for one page, which holds nearly every
 * answer, so that a file with much after its answer costs no more than a
 * small one; padding is then read in chunks.
 */
constexpr std::size_t first_read = 4096;

/*
 * A failure's message is put together in the same buffer, and a C library
 * may keep a few bytes of a stream's buffer for itself (musl keeps 8), so
 * the buffer has room beyond a chunk: a message of up to a chunk then goes
 * out in one write on every C library.
 */
constexpr std::size_t stdio_slack = 64;
static word buffer_words[(chunk + stdio_slack) / sizeof(word)];

static char *
buffer()
{
	return reinterpret_cast<char *>(buffer_words);
}

/*
 * Padding is tested a block at a time, and only the block that holds the
 * first other byte is looked at byte by byte.  A block's words are taken
 * as eight streams, each a stride apart, joined by a tree of ors into one
 * accumulator: with a fixed count, no early exit and nothing but whole-word
 * exclusive-or, add and or, g++ and clang++ both vectorize the loop, and
 * without a vectorizer it still costs about one instruction a byte.  The
 * forms tried and their costs are in docs/DEVELOPING.md.
 */
constexpr std::size_t block = 2048;
constexpr std::size_t stride = block / sizeof(word) / 8;
constexpr word ones = 0x0101010101010101U;

/*
 * Sets the top bit of each byte of w that is not whitespace; the other
 * bits mean nothing.  For a byte below 0x80 no step carries into the next
 * byte, and the last sum's top bit is set exactly when the byte is not one
 * of 9 to 13 or 32 (constants found by a search over every byte).  A byte
 * from 0x80 up may carry into the bytes above it, but marks the word by
 * its own top bit.
 */
static word
not_space(word w)
{
	return w | ((((w ^ ones * 0x20) + ones * 0x3F) ^ ones * 0x28) +
	            ones * 0x3B);
}

/* Nonzero in each byte of w that is not '0'. */
static word
not_zero(word w)
{
	return w ^ ones * '0';
}

/* The two kinds of padding: whitespace before a sign, zeros after it. */
enum class padding_kind { whitespace, zeros };

/* Marks the bytes of w that are no padding, in the way of the tests above. */
template <padding_kind kind>
static word
padding_marks(word w)
{
	return kind == padding_kind::zeros ? not_zero(w) : not_space(w);
}

/* The or of those marks over the words of the block at q. */
template <padding_kind kind>
static word
block_marks(const word *q)
{
	word marks = 0;
	for (std::size_t i = 0; i < stride; ++i)
		marks |= ((padding_marks<kind>(q[i]) |
		           padding_marks<kind>(q[i + stride])) |
		          (padding_marks<kind>(q[i + 2 * stride]) |
		           padding_marks<kind>(q[i + 3 * stride]))) |
		         ((padding_marks<kind>(q[i + 4 * stride]) |
		           padding_marks<kind>(q[i + 5 * stride])) |
		          (padding_marks<kind>(q[i + 6 * stride]) |
		           padding_marks<kind>(q[i + 7 * stride])));
	return marks;
}

template <padding_kind kind>
static bool
is_padding(char c)
{
	return kind == padding_kind::zeros
	           ? c == '0'
	           : c == ' ' || (c >= '\t' && c <= '\r');
}

/*
 * True when the block of the buffer at offset at, a multiple of the word
 * size, holds padding alone.
 */
template <padding_kind kind>
static bool
block_clear(std::size_t at)
{
	const word marks = block_marks<kind>(buffer_words + at / sizeof(word));
	return (kind == padding_kind::zeros ? marks : marks & ones * 0x80) == 0;
}

/*
 * The reader of one file: the bytes read so far stand in the buffer from p
 * to end.
 */
struct reader {
	std::FILE *in;
	char *p;
	char *end;
	std::size_t want; /* the size of the next read */
	int error;        /* the reason the read failed, 0 for none given */
	/*
	 * Why no value was read, for a reference's message: a cause, or null
	 * where the number was out of range, which these three then give:
	 * its significant digits, at most eleven, how many, and its sign.
	 */
	const char *no_value;
	unsigned long long magnitude;
	int digits;
	bool negative;
};

/*
 * True when r.p is at a byte of the file, reading if need be.  The bytes a
 * read brought before one of its calls failed are bytes of the file; the
 * failure counts once they are used up.  No read follows a failure, which
 * would reset the reason kept for the message.
 */
static bool
fill(reader &r)
{
	if (r.p != r.end)
		return true;
	if (std::feof(r.in) || std::ferror(r.in))
		return false;
	errno = 0;
	const std::size_t n = std::fread(buffer(), 1, r.want, r.in);
	if (std::ferror(r.in))
		r.error = errno;
	r.want = chunk;
	r.p = buffer();
	r.end = r.p + n;
	return r.p != r.end;
}

/*
 * The offset of the first byte from at that is not padding, or n, in the
 * n bytes of the buffer: bytes up to a word boundary, whole blocks while
 * their test finds no other byte in them, then bytes again.
 */
template <padding_kind kind>
static std::size_t
pass_padding(const char *buf, std::size_t at, std::size_t n)
{
	while (at != n && at % sizeof(word) != 0 && is_padding<kind>(buf[at]))
		++at;
	if (at % sizeof(word) == 0)
		while (n - at >= block && block_clear<kind>(at))
			at += block;
	while (at != n && is_padding<kind>(buf[at]))
		++at;
	return at;
}

/*
 * Skips whitespace, or zeros, from r.p, which must be at a byte of the
 * file.  True when a byte of the file follows.  An answer that starts at
 * once costs one byte test.
 */
template <padding_kind kind>
static bool
skip(reader &r)
{
	char *const buf = buffer();
	while (is_padding<kind>(*r.p)) {
		r.p = buf + pass_padding<kind>(
		                buf, static_cast<std::size_t>(r.p - buf),
		                static_cast<std::size_t>(r.end - buf));
		if (r.p == r.end && !fill(r))
			return false;
	}
	return true;
}

enum class read_result { number, no_number, read_failed };

/* What it means that a byte was wanted and none came. */
static read_result
result_at_end(const reader &r)
{
	return std::ferror(r.in) ? read_result::read_failed
	                         : read_result::no_number;
}

/*
 * Reads the digits from r.p, the first of which is there, as the value
 * with the sign given.
 */
static read_result
read_digits(reader &r, bool negative, std::int32_t &value)
{
	/* Leading zeros do not count towards the range. */
	skip<padding_kind::zeros>(r);
	/*
	 * Ten significant digits span the range; the loop stops at the
	 * eleventh, as no number of eleven fits.
	 */
	unsigned long long magnitude = 0;
	r.negative = negative;
	r.no_value = nullptr;
	for (r.digits = 0; fill(r) && *r.p >= '0' && *r.p <= '9'; ++r.p) {
		magnitude = magnitude * 10 + static_cast<unsigned>(*r.p - '0');
		if (++r.digits > 10)
			break;
	}
	r.magnitude = magnitude;
	/* A number that ends the file might have gone on. */
	if (r.p == r.end && std::ferror(r.in))
		return read_result::read_failed;
	if (magnitude > (negative ? 2147483648U : 2147483647U))
		return read_result::no_number;
	value = static_cast<std::int32_t>(
	    negative ? -static_cast<long long>(magnitude)
	             : static_cast<long long>(magnitude));
	return read_result::number;
}

/*
 * What begins the bytes from p to end, which begin a file and no number: a
 * byte-order mark, which an editor may write unseen before a reference's
 * digits, or nothing of note.
 */
template <std::size_t n>
static bool
begins_with(const char *p, const char *end, const char (&mark)[n])
{
	return static_cast<std::size_t>(end - p) >= n - 1 &&
	       std::memcmp(p, mark, n - 1) == 0;
}

static const char *
encoding_mark(const char *p, const char *end)
{
	if (begins_with(p, end, "\xEF\xBB\xBF"))
		return "it begins with a UTF-8 byte-order mark";
	if (begins_with(p, end, "\xFF\xFE"))
		return "it begins with a UTF-16 byte-order mark, little-endian";
	if (begins_with(p, end, "\xFE\xFF"))
		return "it begins with a UTF-16 byte-order mark, big-endian";
	return "it begins with no number";
}

/*
 * Reads the answer value at r: optional whitespace, at most one sign, then
 * decimal digits forming a number that fits in 32 bits.
 * The outcome is settled by the bytes up to the one that ends the number,
 * or by the end of the file: a read that fails after that byte changes
 * nothing, one that fails before it leaves the value unread, so that a
 * verdict never rests on text that was not seen.
 */
static read_result
parse_value(reader &r, std::int32_t &value)
{
	r.no_value = "it is empty";
	if (!fill(r))
		return result_at_end(r);
	/* Only there can an encoding's mark stand. */
	const bool at_start = !is_padding<padding_kind::whitespace>(*r.p);
	r.no_value = "it holds only whitespace";
	if (!skip<padding_kind::whitespace>(r))
		return result_at_end(r);
	r.no_value = "it begins with no number";
	const bool negative = *r.p == '-';
	if (*r.p == '-' || *r.p == '+') {
		++r.p;
		if (!fill(r))
			return result_at_end(r);
	} else if (at_start) {
		r.no_value = encoding_mark(r.p, r.end);
	}
	if (*r.p < '0' || *r.p > '9')
		return read_result::no_number;
	return read_digits(r, negative, value);
}

/* A reader of in from its start, with nothing read. */
static reader
start_reading(std::FILE *in)
{
	reader r = {};
	r.in = in;
	r.want = first_read;
	return r;
}

/*
 * Opens path to be read, unbuffered; null when it cannot be opened, with
 * the reason in errno, 0 where the C library gives none.
 */
static std::FILE *
open_input(const char *path)
{
	errno = 0;
	std::FILE *in = std::fopen(path, "r");
	/* Only the cost rests on it: a buffered stream reads alike. */
	if (in != nullptr)
		(void)std::setvbuf(in, nullptr, _IONBF, 0);
	return in;
}

/*
 * The reasons a judged file cannot be opened, or read once open, that its
 * solution controls: its output is missing, or names no file that can be
 * read (a directory opens on Linux, and only its read fails), or is too
 * large to open.  Any other reason (memory, the file table, a signal, the
 * disk, none given) is the grader's, so that a right answer never
 * silently scores 0.
 */
constexpr int solutions_open_errors[] = {ENOENT, ENOTDIR,  EACCES,       EPERM,
                                         EISDIR, ELOOP,    ENAMETOOLONG, ENXIO,
                                         ENODEV, EOVERFLOW};
constexpr int solutions_read_errors[] = {EISDIR, EINVAL, EACCES, EPERM};

template <std::size_t n>
static bool
listed(int error, const int (&list)[n])
{
	return std::any_of(list, list + n, [error](int e) {
		return e == error;
	});
}

/*
 * The first failure on the grader's side: what failed, the argument it
 * concerns, its path and the C library's reason, an errno (0 for none).
 */
struct failure {
	const char *what; /* null while nothing has failed */
	const char *argument;
	const char *path;
	int error;
	const char *number; /* the number it concerns, or null */
	const char *cause;  /* why, in the checker's words, or null */
};

static void
fail(failure &f, const char *what, const char *argument, const char *path,
     int error, const char *number = nullptr, const char *cause = nullptr)
{
	if (f.what == nullptr)
		f = failure{what, argument, path, error, number, cause};
}

/*
 * Why r read no value, as a reference's message gives it, and where the
 * number was out of range, that number as read, in number (which is
 * otherwise left as it was): its sign and its significant digits, cut
 * after eleven, since no more are read.
 */
static const char *
no_value_cause(const reader &r, const char *&number)
{
	if (r.no_value != nullptr)
		return r.no_value;
	static char text[] = "-12345678901";
	char *t = text;
	if (r.negative)
		*t++ = '-';
	unsigned long long m = r.magnitude;
	for (int i = r.digits - 1; i >= 0; --i, m /= 10)
		t[i] = static_cast<char>('0' + m % 10);
	t[r.digits] = '\0';
	number = text;
	return r.digits > 10 ? "... is out of the 32-bit range"
	                     : " is out of the 32-bit range";
}

/*
 * Reads the expected value.  A reference without a value gives no verdict,
 * but the score line 0 still goes out, so that a grading system that
 * ignores the exit status awards nothing.
 */
static void
read_expected(std::FILE *reference, const char *path, std::int32_t &expected,
              failure &f)
{
	reader r = start_reading(reference);
	const read_result have = parse_value(r, expected);
	if (have == read_result::read_failed)
		fail(f, "cannot read", "reference-answer", path, r.error);
	else if (have == read_result::no_number) {
		const char *number = nullptr;
		const char *cause = no_value_cause(r, number);
		fail(f, "holds no answer value", "reference-answer", path, 0,
		     number, cause);
	}
}

static void
put(const char *text)
{
	(void)std::fputs(text, stderr);
}

/*
 * Where standard error is a pipe whose reader has gone, the message is
 * lost, but the exit status must still say what happened, not a death by
 * SIGPIPE.  Only a run that writes a message makes the call.
 */
static void
keep_status_on_broken_pipe()
{
#ifdef SIGPIPE
	(void)std::signal(SIGPIPE, SIG_IGN);
#endif
}

/*
 * A byte of the path below 0x20, or 0x7F, goes out as an escape, C's own
 * where it has one, else two hex digits, so that the message stays one
 * line and sends no ASCII control to a terminal.  Bytes from 0x80 up pass
 * as they are, as a path in UTF-8 must read as itself: a terminal that
 * takes 0x80 to 0x9F, or a UTF-8 C1 or bidirectional control, as a
 * control still may.
 */
static void
put_path(const char *path)
{
	for (const char *c = path; *c != '\0'; ++c) {
		const auto b = static_cast<unsigned char>(*c);
		if (b >= 0x20 && b != 0x7F) {
			(void)std::putc(b, stderr);
			continue;
		}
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
}

/*
 * The exit status of the run, after the message of its failure.  It is
 * written only once every file of the run is closed, because with standard
 * error closed on entry a file of the run may hold its descriptor until
 * then.  It is put together in the buffer, which the files no longer need,
 * and goes out at the flush in one write; put in parts, it needs less
 * stack than printf-style formatting.
 */
static int
report(const failure &f)
{
	if (f.what == nullptr)
		return 0;
	keep_status_on_broken_pipe();
	(void)std::setvbuf(stderr, buffer(), _IOFBF, sizeof buffer_words);
	put("checker: ");
	put(f.argument);
	put(" ");
	put_path(f.path);
	put(": ");
	put(f.what);
	if (f.cause != nullptr) {
		put(": ");
		if (f.number != nullptr)
			put(f.number);
		put(f.cause);
	}
	if (f.error != 0) {
		put(": ");
		put(std::strerror(f.error));
	}
	put("\n");
	(void)std::fflush(stderr);
	return 1;
}

/*
 * True when the judged file at path begins with the expected value.  One
 * that cannot be opened, or read before its number ends, for a reason that
 * is not the solution's is a failure of the judge, and no answer.
 */
static bool
judge_output(const char *path, std::int32_t expected, failure &f)
{
	std::FILE *judged = open_input(path);
	if (judged == nullptr) {
		if (!listed(errno, solutions_open_errors))
			fail(f, "cannot open", "judged-output", path, errno);
		return false;
	}
	std::int32_t answer = 0;
	reader r = start_reading(judged);
	const read_result have = parse_value(r, answer);
	if (have == read_result::read_failed &&
	    !listed(r.error, solutions_read_errors))
		fail(f, "cannot read", "judged-output", path, r.error);
	/* The verdict is settled, and nothing was written. */
	(void)std::fclose(judged);
	return have == read_result::number && answer == expected;
}

/*
 * The full score.  A task worth other points sets it where it compiles
 * this file, -DCHECKER_FULL_SCORE=10 say, written as the score line is to
 * read: a positive decimal without sign or leading zero.
 */
#ifndef CHECKER_FULL_SCORE
#define CHECKER_FULL_SCORE 5
#endif
#define CHECKER_SPELLED(x) #x
#define CHECKER_TEXT(x) CHECKER_SPELLED(x)

/* The score lines: the full score for a right answer, and none. */
constexpr char full_score[] = CHECKER_TEXT(CHECKER_FULL_SCORE) "\n";
constexpr char no_score[] = "0\n";

#if CHECKER_FULL_SCORE < 1 || CHECKER_FULL_SCORE > 2147483647
#error "CHECKER_FULL_SCORE must be from 1 to 2147483647"
#endif
/* Octal, hex and suffixes would write other text than the number. */
static_assert(full_score[0] >= '1' && full_score[0] <= '9' &&
                  full_score[sizeof full_score - 3] >= '0' &&
                  full_score[sizeof full_score - 3] <= '9',
              "CHECKER_FULL_SCORE must be written in decimal, without sign, "
              "leading zero or suffix");

/* Flushed here, so that a write that fails shows in the result. */
static bool
write_line(std::FILE *score, const char *line)
{
	return std::fputs(line, score) != EOF && std::fflush(score) != EOF;
}

int
main(int argc, char *argv[])
{
	/* Without all four paths there is nowhere to put a verdict. */
	if (argc < 5) {
		keep_status_on_broken_pipe();
		put("usage: checker judged-output unused reference-answer "
		    "score-file\n");
		return 2;
	}
	const char *const judged_path = argv[1];
	const char *const reference_path = argv[3];
	const char *const score_path = argv[4];
	failure f = {nullptr, nullptr, nullptr, 0, nullptr, nullptr};

	std::FILE *score = std::fopen(score_path, "w");
	if (score == nullptr) {
		fail(f, "cannot create", "score-file", score_path, errno);
		return report(f);
	}
	/*
	 * A buffer of its own spares the C library a look at the file to size
	 * one; the line goes out at the flush.  Should this fail, the
	 * library's own buffer writes the same line.
	 */
	static char line[BUFSIZ];
	(void)std::setvbuf(score, line, _IOFBF, sizeof line);

	/*
	 * The reference is read and closed before the judged file is opened,
	 * so that no judged path (a link to a descriptor of this process, say)
	 * can reach it.
	 */
	std::int32_t expected = 0;
	std::FILE *reference = open_input(reference_path);
	if (reference == nullptr) {
		fail(f, "cannot open", "reference-answer", reference_path,
		     errno);
	} else {
		read_expected(reference, reference_path, expected, f);
		if (std::fclose(reference) == EOF)
			fail(f, "cannot close", "reference-answer",
			     reference_path, errno);
	}

	const bool right =
	    f.what == nullptr && judge_output(judged_path, expected, f);

	if (!write_line(score, right ? full_score : no_score))
		fail(f, "cannot write", "score-file", score_path, errno);
	if (std::fclose(score) == EOF)
		fail(f, "cannot close", "score-file", score_path, errno);
	return report(f);
}
