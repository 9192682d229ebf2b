// An independent model of the reading rules, and the judge of a case
// against it: the checker run on the two files, its score line, exit
// status and console compared with what the model says they must be.

#ifndef CHECKER_TESTS_MODEL_H
#define CHECKER_TESTS_MODEL_H

#include "harness.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rules
{

using Value = std::optional<std::int64_t>;
using File = std::optional<std::string>; // nullopt: no such file

// --- The model ------------------------------------------------------------

inline bool
whitespace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	       c == '\r';
}

inline bool
digit(char c)
{
	return c >= '0' && c <= '9';
}

// The first answer value of a file, by the rules as written: the range is
// checked on the digit string itself, so no arithmetic can overflow.
inline Value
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

inline char
expected_score(const File &judged, const File &reference)
{
	Value j = model(judged), r = model(reference);
	return j && r && *j == *r ? '5' : '0';
}

// A reference without a value is the grader's failure: exit status 1 and
// a line on standard error, beside the score line 0.
inline bool
judge_fails(const File &reference)
{
	return !model(reference);
}

// --- Running a case -------------------------------------------------------

struct Case {
	File judged;
	File reference;
};

// The bytes of a file, its middle left out when it is long.
inline std::string
show(const File &file)
{
	if (!file)
		return "(no file)";
	const std::string &s = *file;
	if (s.size() <= 160)
		return "\"" + harness::escape(s) + "\"";
	return "\"" + harness::escape(s.substr(0, 80)) + "\" ... \"" +
	       harness::escape(s.substr(s.size() - 80)) + "\" (" +
	       std::to_string(s.size()) + " bytes)";
}

// Judges one case in dir; returns an empty string when the checker agrees
// with the model on the score line, the exit status and the console.
inline std::string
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

} // namespace rules

#endif
