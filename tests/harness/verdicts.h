// What a run gave, as the suite asserts it and shows it: a verdict, a
// failure of the judge, the bytes of a file or a console for a message.

#ifndef CHECKER_TESTS_HARNESS_VERDICTS_H
#define CHECKER_TESTS_HARNESS_VERDICTS_H

#include "files.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace harness
{

// The parts of shown, below, which is what a test calls.
namespace detail
{

// One byte as a C string literal's body would show it.
inline std::string
escaped_byte(char ch)
{
	const auto c = static_cast<unsigned char>(ch);
	if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
		return std::string(1, ch);
	char hex[8];
	std::snprintf(hex, sizeof hex, "\\x%02x", c);
	return hex;
}

// Bytes as quoted, escaped pieces, each run of four or more of one byte
// written once with its count ("\x09" x 5, "7"), whole.
inline std::string
quoted_pieces(const std::string &s)
{
	std::string out;
	bool open = false; // out ends inside a quoted piece
	for (std::size_t i = 0; i < s.size();) {
		const std::size_t end =
		    std::min(s.find_first_not_of(s[i], i), s.size());
		const std::size_t n = end - i;
		if (n >= 4) {
			out += open ? "\", " : out.empty() ? "" : ", ";
			out += '"' + escaped_byte(s[i]) + "\" x " +
			       std::to_string(n);
			open = false;
		} else {
			if (!open)
				out += out.empty() ? "\"" : ", \"";
			for (; i < end; ++i)
				out += escaped_byte(s[i]);
			open = true;
		}
		i = end;
	}
	if (out.empty())
		return "\"\"";
	return open ? out + '"' : out;
}

} // namespace detail

// Bytes for a message, the one way the suite shows them: quoted pieces,
// runs counted, and the middle of a long text left out, so that both the
// padding and what ends it show.
inline std::string
shown(const std::string &s)
{
	using detail::quoted_pieces;
	const std::string whole = quoted_pieces(s);
	if (whole.size() <= 160)
		return whole;
	return quoted_pieces(s.substr(0, 32)) + " ... " +
	       quoted_pieces(s.substr(s.size() - 32)) + " (" +
	       std::to_string(s.size()) + " bytes)";
}

// What a run gave, for a message.
inline std::string
outcome_text(const Outcome &r)
{
	return (r.timed_out ? "timed out, " : "") +
	       std::string("exit status ") + std::to_string(r.status) +
	       ", stdout " + shown(r.out) + ", stderr " + shown(r.err);
}

// A verdict: the run ended in time with status 0 and said nothing.
inline testing::AssertionResult
gave_verdict(const Outcome &r)
{
	if (!r.timed_out && r.status == 0 && r.out.empty() && r.err.empty())
		return testing::AssertionSuccess();
	return testing::AssertionFailure()
	       << "expected a silent exit 0, got " << outcome_text(r);
}

// A failure of the judge: status 1, nothing on standard output, and one
// line on standard error that holds each of the texts given.
inline testing::AssertionResult
judge_failed(const Outcome &r, const std::vector<std::string> &mentions)
{
	bool ok = !r.timed_out && r.status == 1 && r.out.empty() &&
	          !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
	for (const auto &m : mentions)
		ok = ok && r.err.find(m) != std::string::npos;
	if (ok)
		return testing::AssertionSuccess();
	testing::AssertionResult f = testing::AssertionFailure();
	f << "expected exit 1 and one line on stderr naming";
	for (const auto &m : mentions)
		f << " " << shown(m);
	return f << ", got " << outcome_text(r);
}

// How a run must end: with a verdict, or as a failure of the judge whose
// line names each of mentions.
struct Ending {
	bool judge_fails = false;
	std::vector<std::string> mentions;
};

inline Ending
verdict()
{
	return {};
}

inline Ending
judge_failure(std::vector<std::string> mentions)
{
	return {true, std::move(mentions)};
}

// That the run ended as it must: the one test of a verdict or a failure
// of the judge, whichever a case expects.
inline testing::AssertionResult
ended_as(const Outcome &r, const Ending &e)
{
	return e.judge_fails ? judge_failed(r, e.mentions) : gave_verdict(r);
}

// "" where a score file holds the line due, else what it holds instead.
inline std::string
score_disagreement(const std::string &got, const std::string &due)
{
	if (got == due)
		return "";
	return "score " + shown(got) + " where " + shown(due) + " was due";
}

// What a score file must then hold: the line of score, or, where score is
// null, no file at all.
inline std::string
score_file_holding(const char *score)
{
	return score != nullptr ? platform_line(score) : no_file;
}

// That nothing went wrong, as a list of what did (many runs' disagreements,
// say) is empty; else each, a line each.
inline testing::AssertionResult
nothing_went_wrong(const std::vector<std::string> &failures)
{
	if (failures.empty())
		return testing::AssertionSuccess();
	testing::AssertionResult f = testing::AssertionFailure();
	f << failures.size() << " went wrong:";
	for (const std::string &what : failures)
		f << "\n" << what;
	return f;
}

} // namespace harness

#endif
