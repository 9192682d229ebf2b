// What a run gave, as the suite asserts it and shows it: a verdict, a
// failure of the judge, bytes escaped for a message.

#ifndef CHECKER_TESTS_HARNESS_VERDICTS_H
#define CHECKER_TESTS_HARNESS_VERDICTS_H

#include "process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace harness
{

// Bytes as a C string literal's body would show them.
inline std::string
escape(const std::string &s)
{
	std::string out;
	for (char ch : s) {
		const auto c = static_cast<unsigned char>(ch);
		if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
			out += static_cast<char>(c);
		} else {
			char hex[8];
			std::snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		}
	}
	return out;
}

// What a run gave, for a message.
inline std::string
outcome_text(const Outcome &r)
{
	return (r.timed_out ? "timed out, " : "") +
	       std::string("exit status ") + std::to_string(r.status) +
	       ", stdout \"" + escape(r.out) + "\", stderr \"" + escape(r.err) +
	       "\"";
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
		f << " \"" << escape(m) << "\"";
	return f << ", got " << outcome_text(r);
}

// Bytes as quoted, escaped pieces, each run of four or more of one byte
// written once with its count ("\t" x 5, "7"), cut short past 100
// characters.
inline std::string
quoted_runs(const std::string &s)
{
	std::string out;
	bool open = false;
	for (std::size_t i = 0; i < s.size();) {
		std::size_t j = i;
		while (j < s.size() && s[j] == s[i])
			++j;
		if (j - i >= 4) {
			out += std::string(open          ? "\", "
			                   : out.empty() ? ""
			                                 : ", ") +
			       '"' + escape(s.substr(i, 1)) + "\" x " +
			       std::to_string(j - i);
			open = false;
		} else {
			if (!open)
				out +=
				    std::string(out.empty() ? "" : ", ") + '"';
			out += escape(s.substr(i, j - i));
			open = true;
		}
		i = j;
	}
	out += open ? "\"" : out.empty() ? "\"\"" : "";
	if (out.size() > 100)
		out = out.substr(0, 80) + "... (" + std::to_string(s.size()) +
		      " bytes)";
	return out;
}

} // namespace harness

#endif
