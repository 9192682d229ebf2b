// The fuzzer's target: the checker itself, src/checker.cpp built in with its
// main renamed checker_main, run on a reference and a judged file made from
// each input, and its exit status and score file compared with the model of
// the rules (tests/model.h).  A disagreement says what each gave and
// aborts, so that the fuzzer keeps the input.
//
// An input is a header of seven bytes, then the reference, then the rest
// of the judged file:
//
//	0	the reference's length, at most what follows the header
//	1	the first run of padding: its kind (the low three bits)
//	2, 3	its length in bytes, big-endian, times 8
//	4	where the rest is cut: at this byte, modulo its length plus one
//	5	the second run of padding: its kind
//	6	its length in bytes, times 64
//
// The judged file is the first run, the rest up to the cut, the second run
// and the rest after the cut, so that a few bytes reach past the first
// read and across many blocks, with odd bytes between the runs.  A kind is
// one whitespace byte (space, tab, line feed, vertical tab, form feed,
// carriage return), the digit 0, or the six whitespace bytes in turn.

#include "../tests/model.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int checker_main(int argc, char *argv[]);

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
put(const std::string &path, const std::string &bytes)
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
	if (size < 7)
		return 0;
	const Paths &p = paths();
	const char *body = reinterpret_cast<const char *>(data) + 7;
	const std::size_t rest_size = size - 7;
	const std::size_t r = data[0] < rest_size ? data[0] : rest_size;
	const std::string reference(body, r);
	const std::string rest(body + r, rest_size - r);
	const std::size_t cut = data[4] % (rest.size() + 1);
	const std::string judged =
	    run_of(data[1], 8 * (std::size_t{data[2]} << 8 | data[3])) +
	    rest.substr(0, cut) + run_of(data[5], 64 * std::size_t{data[6]}) +
	    rest.substr(cut);
	put(p.judged, judged);
	put(p.reference, reference);
	(void)std::remove(p.score.c_str());

	std::string args[] = {"checker", p.judged, "unused", p.reference,
	                      p.score};
	char *argv[] = {&args[0][0], &args[1][0], &args[2][0],
	                &args[3][0], &args[4][0], nullptr};
	const int status = checker_main(5, argv);

	const int want_status = rules::judge_fails(reference) ? 1 : 0;
	const std::string want =
	    std::string(1, rules::expected_score(judged, reference)) + "\n";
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
