// Differential tests: the checker against an independent model of the
// reading rules, over generated files biased toward where readers go wrong,
// and over every short file of a small alphabet.
//
// CHECKER_DIFF_COUNT and CHECKER_DIFF_SEED set the number of generated
// cases and the seed, CHECKER_DIFF_CASE runs one case alone, and
// CHECKER_EXHAUSTIVE_LENGTH sets the longest exhaustive file. A failure
// names the seed, the case and its bytes.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using Value = std::optional<std::int64_t>;
using File = std::optional<std::string>; // nullopt: no such file

// --- The model ------------------------------------------------------------

bool
whitespace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	       c == '\r';
}

bool
digit(char c)
{
	return c >= '0' && c <= '9';
}

// The first answer value of a file, by the rules as written: the range is
// checked on the digit string itself, so no arithmetic can overflow.
Value
model(const File &file)
{
	if (!file)
		return std::nullopt;
	const std::string &s = *file;
	std::size_t i = 0;
	while (i < s.size() && whitespace(s[i]))
		++i;
	bool negative = false;
	if (i < s.size() && (s[i] == '+' || s[i] == '-'))
		negative = s[i++] == '-';
	std::size_t first = i;
	while (i < s.size() && digit(s[i]))
		++i;
	if (i == first)
		return std::nullopt;
	std::string digits = s.substr(first, i - first);
	digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
	const std::string limit = negative ? "2147483648" : "2147483647";
	if (digits.size() > limit.size() ||
	    (digits.size() == limit.size() && digits > limit))
		return std::nullopt;
	std::int64_t v = 0;
	for (char c : digits)
		v = v * 10 + (c - '0');
	return negative ? -v : v;
}

char
expected_score(const File &judged, const File &reference)
{
	Value j = model(judged), r = model(reference);
	return j && r && *j == *r ? '5' : '0';
}

// A reference without a value is the grader's failure: exit status 1 and
// a line on standard error, beside the score line 0.
bool
judge_fails(const File &reference)
{
	return !model(reference);
}

// --- Running a case -------------------------------------------------------

struct Case {
	File judged;
	File reference;
};

using harness::escape;

// The bytes of a file, its middle left out when it is long.
std::string
show(const File &file)
{
	if (!file)
		return "(no file)";
	const std::string &s = *file;
	if (s.size() <= 160)
		return "\"" + escape(s) + "\"";
	return "\"" + escape(s.substr(0, 80)) + "\" ... \"" +
	       escape(s.substr(s.size() - 80)) + "\" (" +
	       std::to_string(s.size()) + " bytes)";
}

// Judges one case in dir; returns an empty string when the checker agrees
// with the model on the score line, the exit status and the console.
std::string
check(const Case &c, const harness::TempDir &dir)
{
	const std::string judged = (dir.path() / "judged").string();
	const std::string reference = (dir.path() / "reference").string();
	const std::string score = (dir.path() / "score").string();
	for (auto [file, path] : {std::pair{&c.judged, &judged},
	                          std::pair{&c.reference, &reference}}) {
		std::error_code ec;
		std::filesystem::remove(*path, ec);
		if (*file && !harness::write_file(*path, **file))
			return "cannot write " + *path;
	}
	harness::Outcome r = harness::run({judged, "unused", reference, score},
	                                  dir.path().string());
	const std::string want = harness::line(
	    std::string(1, expected_score(c.judged, c.reference)));
	const std::string got = harness::slurp(score);
	const bool fails = judge_fails(c.reference);
	const bool as_expected =
	    fails ? harness::judge_failed(r, {"reference-answer"})
	          : harness::gave_verdict(r);
	if (as_expected && got == want)
		return "";
	return "judged " + show(c.judged) + ", reference " + show(c.reference) +
	       ": expected score " + show(want) +
	       (fails ? " and a failure of the judge" : " and a verdict") +
	       ", got " + show(got) + ", " + harness::describe(r);
}

// Judges make(i) for each i below count on every core; returns the first
// few disagreements, each labelled by label(i).
template <typename Make, typename Label>
std::vector<std::string>
run_all(std::size_t count, Make make, Label label)
{
	return harness::in_parallel(
	    count, [&](std::size_t i, const harness::TempDir &dir) {
		    std::string f = check(make(i), dir);
		    return f.empty() ? f : label(i) + ": " + f;
	    });
}

// --- The generator --------------------------------------------------------

class Generator
{
public:
	explicit Generator(std::uint64_t seed) : rng_(seed)
	{
	}

	Case make()
	{
		Case c;
		if (chance(50)) {
			// One number in two texts, so that equal scores are
			// common.
			const std::string number = some_number();
			c.judged = text(number);
			c.reference = text(number);
		} else {
			c.judged = anything();
			c.reference =
			    chance(70) ? text(some_number()) : anything();
		}
		if (chance(3))
			c.judged.reset();
		if (chance(2))
			c.reference.reset();
		return c;
	}

private:
	bool chance(int percent)
	{
		return pick(100) < static_cast<std::size_t>(percent);
	}

	std::size_t pick(std::size_t n)
	{
		return std::uniform_int_distribution<std::size_t>(0,
		                                                  n - 1)(rng_);
	}

	template <typename T, std::size_t N>
	const T &one_of(const T (&options)[N])
	{
		return options[pick(N)];
	}

	std::string digits(std::size_t n)
	{
		std::string s;
		for (std::size_t i = 0; i < n; ++i)
			s += static_cast<char>('0' + pick(10));
		return s;
	}

	// A signed decimal number, in range or just out of it.
	std::string some_number()
	{
		static const char *const edges[] = {"0",
		                                    "-0",
		                                    "1",
		                                    "-1",
		                                    "7",
		                                    "2147483647",
		                                    "-2147483648",
		                                    "2147483648",
		                                    "-2147483649",
		                                    "2147483646",
		                                    "-2147483647",
		                                    "4294967295",
		                                    "4294967296",
		                                    "4294967303",
		                                    "-4294967289",
		                                    "9999999999",
		                                    "1000000000",
		                                    "9223372036854775807",
		                                    "9223372036854775808",
		                                    "18446744073709551616",
		                                    "18446744073709551623",
		                                    "-9223372036854775808"};
		switch (pick(4)) {
		case 0:
			return one_of(edges);
		case 1:
			return std::to_string(
			    static_cast<std::int32_t>(rng_()));
		case 2:
			return std::to_string(pick(1000));
		default:
			return (chance(30) ? "-" : "") + digits(1 + pick(25));
		}
	}

	std::string whitespace_run()
	{
		static const char set[] = " \t\n\v\f\r";
		std::size_t n;
		switch (pick(6)) {
		case 0:
			return "";
		case 1:
			n = 60000 + pick(80000); // past any stream's buffer
			break;
		default:
			n = pick(6);
		}
		std::string s;
		const bool one_kind = chance(50);
		const char only = set[pick(6)];
		for (std::size_t i = 0; i < n; ++i)
			s += one_kind ? only : set[pick(6)];
		return s;
	}

	std::string zeros()
	{
		switch (pick(8)) {
		case 0:
			return std::string(10000 + pick(60000), '0');
		case 1:
		case 2:
			return std::string(1 + pick(12), '0');
		default:
			return "";
		}
	}

	std::string trailing()
	{
		static const char *const tails[] = {
		    "",    "",    "\n",   " 8", " 7", "\n123\n",
		    ".5",  ".",   ",000", ",",  "e3", "E-2",
		    "x1F", "abc", "-1",   "+1", "0"};
		switch (pick(6)) {
		case 0:
			return std::string(1, '\0') + "7";
		case 1: {
			std::string s;
			for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i)
				s += static_cast<char>(rng_());
			return s;
		}
		default:
			return one_of(tails);
		}
	}

	// Some text of number that a correct reader reads as number.
	std::string text(const std::string &number)
	{
		std::string sign, magnitude = number;
		if (number[0] == '-') {
			sign = "-";
			magnitude = number.substr(1);
		} else if (chance(30)) {
			sign = "+";
		}
		if (magnitude == "0" && chance(30))
			sign = one_of({"", "+", "-"});
		std::string t = whitespace_run() + sign + zeros() + magnitude;
		std::string tail = trailing();
		if (!tail.empty() && digit(tail[0]))
			tail = " " + tail; // keep the number itself
		return t + tail;
	}

	// Text of any kind, often not an answer at all.
	std::string anything()
	{
		static const char *const junk[] = {
		    "\xef\xbb\xbf", "\0",   "\xa0", "\x85", "\x1a", "\x08",
		    "\x0e",         "\x1c", "a",    ".",    ","};
		switch (pick(10)) {
		case 0:
			return "";
		case 1:
			return whitespace_run();
		case 2: { // a byte before the number that is not whitespace
			const char *j = one_of(junk);
			return whitespace_run() +
			       std::string(j, j[0] ? std::strlen(j) : 1) +
			       some_number();
		}
		case 3: // two signs, or a space after the sign
			return whitespace_run() +
			       one_of({"+-", "-+", "--", "++", "- ", "+ "}) +
			       some_number();
		case 4: { // random bytes
			std::string s;
			for (std::size_t i = 0, n = pick(12); i < n; ++i)
				s += static_cast<char>(rng_());
			return s;
		}
		default: // a number, then anything at all
			return whitespace_run() + one_of({"", "+", "-"}) +
			       zeros() + some_number() + trailing();
		}
	}

	std::mt19937_64 rng_;
};

TEST(Differential, GeneratedCases)
{
	const std::uint64_t seed =
	    harness::env_number("CHECKER_DIFF_SEED", 20261220);
	const std::size_t count =
	    harness::env_number("CHECKER_DIFF_COUNT", 2000);
	// One case alone when CHECKER_DIFF_CASE names it, to rerun a failure.
	const char *one = std::getenv("CHECKER_DIFF_CASE");
	const std::size_t first =
	    one ? harness::env_number("CHECKER_DIFF_CASE", 0) : 0;
	const std::size_t n = one ? 1 : count;
	std::printf("seed %llu, %zu cases\n",
	            static_cast<unsigned long long>(seed), n);
	// Each case has its own generator, so that one case can be rerun alone.
	auto make = [seed, first](std::size_t i) {
		return Generator(seed * 0x9e3779b97f4a7c15U + first + i).make();
	};
	auto label = [seed, first](std::size_t i) {
		return "seed " + std::to_string(seed) + " case " +
		       std::to_string(first + i);
	};
	std::size_t fives = 0;
	for (std::size_t i = 0; i < n; ++i) {
		const Case c = make(i);
		fives += expected_score(c.judged, c.reference) == '5';
	}
	std::printf("%zu of them should score 5\n", fives);
	for (const std::string &f : run_all(n, make, label))
		ADD_FAILURE() << f;
}

// Every file of up to four bytes over one byte of each class, as the judged
// output against its value written plainly, and as the reference.
TEST(Differential, ExhaustiveShortFiles)
{
	static const char alphabet[] = {' ', '\n', '+', '-',
	                                '0', '7',  'a', '.'};
	const std::size_t longest =
	    harness::env_number("CHECKER_EXHAUSTIVE_LENGTH", 4);
	std::vector<std::string> files{""};
	for (std::size_t begin = 0, len = 1; len <= longest; ++len) {
		const std::size_t end = files.size();
		for (std::size_t i = begin; i < end; ++i)
			for (char c : alphabet)
				files.push_back(files[i] + c);
		begin = end;
	}
	auto make = [&files](std::size_t i) {
		const std::string &f = files[i / 2];
		Value v = model(f);
		// Against the value itself when there is one, else a plain 7.
		std::string plain = v ? std::to_string(*v) : "7";
		return i % 2 == 0 ? Case{f, plain} : Case{plain, f};
	};
	auto label = [&files](std::size_t i) {
		return std::string(i % 2 ? "as reference " : "as judged ") +
		       show(files[i / 2]);
	};
	for (const std::string &f : run_all(files.size() * 2, make, label))
		ADD_FAILURE() << f;
}

// The model is checked too, against the rules' own examples.
TEST(Differential, ModelFollowsTheRules)
{
	struct {
		const char *text;
		Value value;
	} cases[] = {{"7", 7},
	             {" \t\n7", 7},
	             {"+007", 7},
	             {"7.9", 7},
	             {"- 7", {}},
	             {"abc", {}},
	             {"", {}},
	             {"\xef\xbb\xbf"
	              "7",
	              {}},
	             {"-0", 0},
	             {"0x1F", 0},
	             {"017", 17},
	             {"1,2", 1},
	             {"1e3", 1},
	             {"2147483648", {}},
	             {"-2147483648", -2147483648LL},
	             {"--1", {}},
	             {"000000000000002147483647", 2147483647}};
	for (const auto &c : cases)
		EXPECT_EQ(model(std::string(c.text)), c.value)
		    << show(std::string(c.text));
}

} // namespace
