// Differential tests: the checker against an independent model of the
// reading rules, over generated files biased toward where readers go wrong,
// and over every short file of a small alphabet.
//
// CHECKER_DIFF_COUNT and CHECKER_DIFF_SEED set the number of generated
// cases and the seed, CHECKER_DIFF_CASE runs one case alone, and
// CHECKER_EXHAUSTIVE_LENGTH sets the longest exhaustive file. A failure
// names the seed, the case and its bytes.

#include "harness.h"
#include "reading_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using harness::FilePair;
using namespace rules;

// --- The generator --------------------------------------------------------

class Generator
{
public:
	explicit Generator(std::uint64_t seed) : rng_(seed)
	{
	}

	FilePair make()
	{
		FilePair c;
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

// The generated cases asked for: their seed, the number of the first and
// how many, all of CHECKER_DIFF_COUNT or the one CHECKER_DIFF_CASE names,
// to rerun a failure.
struct Generated {
	std::uint64_t seed;
	std::size_t first;
	std::size_t count;
};

Generated
generated_cases_asked()
{
	const std::uint64_t seed =
	    harness::env_number("CHECKER_DIFF_SEED", 20261220);
	if (std::getenv("CHECKER_DIFF_CASE") != nullptr)
		return {seed, harness::env_number("CHECKER_DIFF_CASE", 0), 1};
	return {seed, 0, harness::env_number("CHECKER_DIFF_COUNT", 2000)};
}

// Case i of them.  Each case has its own generator, so that one case can
// be rerun alone.
FilePair
generated_case(const Generated &g, std::size_t i)
{
	return Generator(g.seed * 0x9e3779b97f4a7c15U + g.first + i).make();
}

// How many of them should score the full score, for the log: a generator
// that gave few would test little.
std::size_t
full_scores_among(const Generated &g)
{
	std::size_t fives = 0;
	for (std::size_t i = 0; i < g.count; ++i) {
		const FilePair c = generated_case(g, i);
		fives += expected_score(c.judged, c.reference) == rules::full;
	}
	return fives;
}

TEST(Differential, GeneratedCases)
{
	const Generated g = generated_cases_asked();
	std::printf("seed %llu, %zu cases\n",
	            static_cast<unsigned long long>(g.seed), g.count);
	std::printf("%zu of them should score the full score\n",
	            full_scores_among(g));

	const std::vector<std::string> disagreements =
	    harness::disagreements_with_model(
	        g.count,
	        [&g](std::size_t i) {
		        return generated_case(g, i);
	        },
	        [&g](std::size_t i) {
		        return "seed " + std::to_string(g.seed) + " case " +
		               std::to_string(g.first + i);
	        });

	EXPECT_TRUE(harness::nothing_went_wrong(disagreements));
}

// Every file of up to longest bytes over one byte of each class.
std::vector<std::string>
short_files(std::size_t longest)
{
	static const char alphabet[] = {' ', '\n', '+', '-',
	                                '0', '7',  'a', '.'};
	std::vector<std::string> files{""};
	for (std::size_t begin = 0, len = 1; len <= longest; ++len) {
		const std::size_t end = files.size();
		for (std::size_t i = begin; i < end; ++i)
			for (char c : alphabet)
				files.push_back(files[i] + c);
		begin = end;
	}
	return files;
}

// Each short file as the judged output against its value written plainly
// (a plain 7 where it has none), and as the reference; labelled so.
struct ShortFileCase {
	std::string label;
	FilePair pair;
};

std::vector<ShortFileCase>
short_file_cases(std::size_t longest)
{
	std::vector<ShortFileCase> t;
	for (const std::string &f : short_files(longest)) {
		const Value v = model(f);
		const std::string plain = v ? std::to_string(*v) : "7";
		t.push_back({"as judged " + harness::shown(f), {f, plain}});
		t.push_back({"as reference " + harness::shown(f), {plain, f}});
	}
	return t;
}

TEST(Differential, ExhaustiveShortFiles)
{
	const std::vector<ShortFileCase> cases = short_file_cases(
	    harness::env_number("CHECKER_EXHAUSTIVE_LENGTH", 4));

	const std::vector<std::string> disagreements =
	    harness::disagreements_with_model(
	        cases.size(),
	        [&](std::size_t i) {
		        return cases[i].pair;
	        },
	        [&](std::size_t i) {
		        return cases[i].label;
	        });

	EXPECT_TRUE(harness::nothing_went_wrong(disagreements));
}

// The rows of the reading-rules table that the model scores otherwise than
// the row says, each named with its files.
std::vector<std::string>
rows_the_model_scores_otherwise()
{
	std::vector<std::string> wrong;
	for (const rules::ReadCase &c : rules::read_cases())
		if (expected_score(c.judged, c.reference) != c.score)
			wrong.push_back(
			    c.name + ": judged " + harness::shown(c.judged) +
			    ", reference " + harness::shown(c.reference));
	return wrong;
}

// The model is checked too: every row of the reading-rules table, which
// the suite runs the checker on, must score by the model as the row says.
TEST(Differential, ModelFollowsTheRules)
{
	EXPECT_TRUE(
	    harness::nothing_went_wrong(rows_the_model_scores_otherwise()));
}

} // namespace
