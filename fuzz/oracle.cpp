// The fuzzer's target: the checker itself, its source (CHECKER_SOURCE,
// src/checker.cpp by default) built into this file with its main renamed
// checker_main, run on a reference and a judged file made from each input,
// and its exit status and score file compared with the model of the rules
// (tests/model.h).  A disagreement says what each gave and aborts, so that
// the fuzzer keeps the input.  Built in, the checker's reader lends the
// target its sizes (chunk, block, first_read), so that the runs of padding
// below end where the reader's boundaries are, whatever sizes it has.
//
// An input is a header of eight bytes, then the reference, then the rest
// of the judged file:
//
//	0	the reference's length (bits 0 to 6), at most what follows
//		the header; with bit 7, the rest begins with a copy of it
//	1	the first run of padding: its kind (bits 0 to 2), its end's
//		anchor (bits 3 and 4), its blocks' grid (bit 5)
//	2, 3	where it ends, by its anchor
//	4	where the rest is cut: at this byte, modulo its length plus one
//	5, 6, 7	the second run of padding, as 1, 2 and 3
//
// The judged file is the first run, the rest up to the cut, the second run
// and the rest after the cut, so that a few bytes reach past the first
// read and across many blocks, with odd bytes between the runs.  A kind is
// one whitespace byte (space, tab, line feed, vertical tab, form feed,
// carriage return), the digit 0, or the six whitespace bytes in turn.
//
// A run's anchor is a boundary of the reader, or none:
//
//	0	none: the run is 8 times bytes 2 and 3, big-endian, bytes long
//	1	the end of the first read
//	2	the k-th block edge after the run's start, k 1 plus byte 2
//		modulo 8; blocks are counted from the start of each read, or,
//		with bit 5, from the run's first word boundary in its read, as
//		the reader counts them for padding that begins there (leading
//		zeros after a sign, say)
//	3	the k-th chunk edge after the run's start (the end of the k-th
//		read after the first), k 1 plus byte 2 modulo 2
//
// An anchored run ends (byte 3 modulo 8) minus 4 bytes from its boundary,
// and is empty where that is before its start.  Free lengths land within a
// few bytes of a boundary too rarely to find a byte lost there: anchored,
// half the runs end within 4 bytes before one, so that the number after
// them straddles it.  A fault of the reader mostly turns a right answer
// into a 0, which a copy of the reference keeps right however the fuzzer
// changes its bytes.

#define main checker_main
#ifdef CHECKER_SOURCE
#include CHECKER_SOURCE
#else
#include "../src/checker.cpp"
#endif
#undef main

#include "../tests/model.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct Paths {
	std::string judged, reference, score;
};

const Paths &
paths()
{
	static const Paths p = [] {
		Paths q;
		const char *tmp = std::getenv("TMPDIR");
		std::string dir =
		    std::string(tmp ? tmp : "/tmp") + "/checker-oracle-XXXXXX";
		if (mkdtemp(&dir[0]) == nullptr) {
			std::perror("oracle: mkdtemp");
			std::abort();
		}
		q.judged = dir + "/judged";
		q.reference = dir + "/reference";
		q.score = dir + "/score";
		return q;
	}();
	return p;
}

// A read of the reader, [start, end) in the file: the first read, then a
// chunk at a time.  The reader's blocks start anew with each.
struct Read {
	std::size_t start, end;
};

// The read that brings the byte at offset.
Read
read_holding(std::size_t offset)
{
	Read r = {0, first_read};
	while (r.end <= offset)
		r = {r.end, r.end + chunk};
	return r;
}

// The k-th edge after offset of the blocks that the reader tests in turn:
// in each read, whole blocks from its start, or in the read that holds
// offset from the first word boundary at or after it, when own.
std::size_t
block_edge(std::size_t offset, unsigned k, bool own)
{
	static_assert(block <= chunk, "where no chunk read holds a block, "
	                              "there is no k-th block edge to find");
	Read r = read_holding(offset);
	std::size_t at = r.start;
	if (own)
		at += (offset - r.start + sizeof(word) - 1) / sizeof(word) *
		      sizeof(word);
	for (;;) {
		if (at > r.end || r.end - at < block) {
			r = {r.end, r.end + chunk};
			at = r.start;
			continue;
		}
		at += block;
		if (at > offset && --k == 0)
			return at;
	}
}

// The k-th end of a chunk read after offset.
std::size_t
chunk_edge(std::size_t offset, unsigned k)
{
	std::size_t end = first_read + chunk;
	while (end <= offset)
		end += chunk;
	return end + (k - 1) * chunk;
}

// The length of a run that starts at offset, by its header bytes h[0] to
// h[2] (the header's bytes 1 to 3, or 5 to 7).
std::size_t
run_length(const std::uint8_t *h, std::size_t offset)
{
	std::size_t edge = 0;
	switch (h[0] >> 3 & 3) {
	case 0:
		return 8 * (std::size_t{h[1]} << 8 | h[2]);
	case 1:
		edge = first_read;
		break;
	case 2:
		edge = block_edge(offset, 1 + h[1] % 8, (h[0] >> 5 & 1) != 0);
		break;
	default:
		edge = chunk_edge(offset, 1 + h[1] % 2);
		break;
	}
	const std::size_t end = edge + (h[2] & 7);
	return end > offset + 4 ? end - 4 - offset : 0;
}

std::string
run_of(unsigned kind, std::size_t n)
{
	static const char bytes[] = " \t\n\v\f\r0";
	std::string s(n, ' ');
	for (std::size_t i = 0; i < n; ++i)
		s[i] = (kind & 7) == 7 ? bytes[i % 6] : bytes[kind & 7];
	return s;
}

void
write_file(const std::string &path, const std::string &bytes)
{
	std::FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr ||
	    std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
	    std::fclose(f) != 0) {
		std::perror(("oracle: " + path).c_str());
		std::abort();
	}
}

std::string
slurp(const std::string &path)
{
	std::string s;
	std::FILE *f = std::fopen(path.c_str(), "rb");
	if (f == nullptr)
		return "(no score file)";
	char b[64];
	for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;)
		s.append(b, n);
	std::fclose(f);
	return s;
}

// At most the first and last 60 bytes of s, escaped.
std::string
show(const std::string &s)
{
	auto escape = [](const std::string &t) {
		std::string out;
		for (unsigned char c : t) {
			char hex[8];
			if (c >= 0x20 && c < 0x7f && c != '\\') {
				out += static_cast<char>(c);
				continue;
			}
			std::snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		}
		return out;
	};
	if (s.size() <= 120)
		return "\"" + escape(s) + "\"";
	return "\"" + escape(s.substr(0, 60)) + "\" ... \"" +
	       escape(s.substr(s.size() - 60)) + "\" (" +
	       std::to_string(s.size()) + " bytes)";
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	constexpr std::size_t header = 8;
	if (size < header)
		return 0;
	const Paths &p = paths();
	const char *body = reinterpret_cast<const char *>(data) + header;
	const std::size_t rest_size = size - header;
	const std::size_t r = std::min<std::size_t>(data[0] & 0x7f, rest_size);
	const std::string reference(body, r);
	const std::string rest = (data[0] & 0x80 ? reference : "") +
	                         std::string(body + r, rest_size - r);
	const std::size_t cut = data[4] % (rest.size() + 1);
	std::string judged = run_of(data[1], run_length(data + 1, 0));
	judged += rest.substr(0, cut);
	judged += run_of(data[5], run_length(data + 5, judged.size()));
	judged += rest.substr(cut);
	write_file(p.judged, judged);
	write_file(p.reference, reference);
	(void)std::remove(p.score.c_str());

	std::string args[] = {"checker", p.judged, "unused", p.reference,
	                      p.score};
	char *argv[] = {&args[0][0], &args[1][0], &args[2][0],
	                &args[3][0], &args[4][0], nullptr};
	const int status = checker_main(5, argv);

	const int want_status = rules::judge_fails(reference) ? 1 : 0;
	const std::string want =
	    rules::expected_score(judged, reference) == rules::full
	        ? std::string(full_score)
	        : "0\n";
	const std::string got = slurp(p.score);
	if (status != want_status || got != want) {
		const std::string report =
		    "oracle: the checker and the model disagree: judged " +
		    show(judged) + ", reference " + show(reference) +
		    ": the model gives status " + std::to_string(want_status) +
		    " and score " + show(want) + ", the checker status " +
		    std::to_string(status) + " and score " + show(got) + "\n";
		// Not through stderr, which by now may buffer into the
		// checker's own array.
		(void)!write(2, report.data(), report.size());
		std::abort();
	}
	return 0;
}
