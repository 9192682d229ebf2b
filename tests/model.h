// An independent model of the reading rules: what the first answer value
// of a file is, and what score and exit status two files must give.  It
// needs nothing but the standard library, so that the fuzzer's oracle
// takes it too (fuzz/oracle.cpp).

#ifndef CHECKER_TESTS_MODEL_H
#define CHECKER_TESTS_MODEL_H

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

// The two scores the rules give: a right answer's, the full score, and 0.
enum Score { zero, full };

inline Score
expected_score(const File &judged, const File &reference)
{
	Value j = model(judged), r = model(reference);
	return j && r && *j == *r ? full : zero;
}

// A reference without a value is the grader's failure: exit status 1 and
// a line on standard error, beside the score line 0.
inline bool
judge_fails(const File &reference)
{
	return !model(reference);
}

} // namespace rules

#endif
