// The judge of a case against the model of the rules (tests/model.h): the
// checker run on the two files, its score line, exit status and console
// compared with what the model says they must be.

#ifndef CHECKER_TESTS_JUDGE_H
#define CHECKER_TESTS_JUDGE_H

#include "harness.h"
#include "model.h"
#include "reading_rules.h"

#include <string>
#include <vector>

namespace rules
{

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
	harness::Outcome r = harness::run_checker(
	    {judged, "unused", reference, score}, dir.path().string());
	const std::string want = harness::platform_line(
	    score_text(expected_score(c.judged, c.reference)));
	const std::string got = harness::read_file(score);
	const bool fails = judge_fails(c.reference);
	const bool as_expected =
	    fails ? harness::judge_failed(r, {"reference-answer"})
	          : harness::gave_verdict(r);
	if (as_expected && got == want)
		return "";
	return "judged " + show(c.judged) + ", reference " + show(c.reference) +
	       ": expected score " + show(want) +
	       (fails ? " and a failure of the judge" : " and a verdict") +
	       ", got " + show(got) + ", " + harness::outcome_text(r);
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
