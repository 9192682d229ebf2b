// A run judged against what it must give, reported as a disagreement: a
// file pair of a directory, as a case says, and as the model of the rules
// (tests/model.h) says.

#ifndef CHECKER_TESTS_HARNESS_JUDGE_H
#define CHECKER_TESTS_HARNESS_JUDGE_H

#include "../reading_rules.h"
#include "files.h"
#include "process.h"
#include "tables.h"
#include "verdicts.h"

#include <string>
#include <vector>

namespace harness
{

// Runs the checker on the files judged and reference of dir, its score
// into dir's score; returns "" where it ended as it must and wrote the
// score line score_line, else what it did.
inline std::string
disagreement(const fs::path &dir, const Ending &ending,
             const std::string &score_line)
{
	const std::string score = (dir / "score").string();
	const Outcome r =
	    run_checker(checker_arguments((dir / "judged").string(),
	                                  (dir / "reference").string(), score),
	                dir.string());
	const std::string got = read_file(score);
	const testing::AssertionResult ended = ended_as(r, ending);
	const std::string wrong_score = score_disagreement(got, score_line);
	if (ended && wrong_score.empty())
		return "";
	return (wrong_score.empty() ? "score " + shown(got) : wrong_score) +
	       ", " + (ended ? outcome_text(r) : ended.message());
}

// Two files of a case, either of which may be missing.
struct FilePair {
	rules::File judged;
	rules::File reference;
};

// A file that may be missing, for a message.
inline std::string
shown_file(const rules::File &file)
{
	return file ? shown(*file) : no_file;
}

// Judges the pair in dir; returns "" where the checker agrees with the
// model on the score line, the exit status and the console, else how it
// disagrees.
inline std::string
disagreement_with_model(const FilePair &c, const TempDir &dir)
{
	for (const auto &[file, name] :
	     {std::pair{&c.judged, "judged"},
	      std::pair{&c.reference, "reference"}}) {
		const std::string path = (dir.path() / name).string();
		std::error_code ec;
		fs::remove(path, ec);
		if (*file && !write_file(path, **file))
			return "cannot write " + path;
	}
	const Ending ending = rules::judge_fails(c.reference)
	                          ? judge_failure({"reference-answer"})
	                          : verdict();
	const std::string f =
	    disagreement(dir.path(), ending,
	                 platform_line(rules::score_text(
	                     rules::expected_score(c.judged, c.reference))));
	return f.empty() ? f
	                 : "judged " + shown_file(c.judged) + ", reference " +
	                       shown_file(c.reference) + ": " + f;
}

// Judges make(i) for each i below count on every core; returns the first
// few disagreements with the model, each labelled by label(i).
template <typename Make, typename Label>
std::vector<std::string>
disagreements_with_model(std::size_t count, Make make, Label label)
{
	return in_parallel(count, [&](std::size_t i, const TempDir &dir) {
		std::string f = disagreement_with_model(make(i), dir);
		return f.empty() ? f : label(i) + ": " + f;
	});
}

} // namespace harness

#endif
