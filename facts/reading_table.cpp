// The README's reading table, from its rows beside the suite's cases
// (tests/reading_rules.h): each row's judged files as the README shows
// them, what they read as by the model, and their score against 7.  It
// fails, naming it, where a row names no case, or a case of a row is
// against another answer than 7 or scores otherwise than the model says.

#include "../tests/reading_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

int
main()
{
	std::map<std::string, rules::ReadCase> cases;
	for (const rules::ReadCase &c : rules::read_cases())
		cases.emplace(c.name, c);
	std::printf("| Judged file begins with | Reads as | Score against 7 |\n"
	            "|---|---|---|\n");
	for (const rules::ShownRow &row : rules::readme_rows()) {
		std::string shown, score;
		std::vector<std::string> reads;
		for (const rules::ShownCase &s : row.cases) {
			const auto c = cases.find(s.name);
			if (c == cases.end() || c->second.reference != "7" ||
			    rules::expected_score(c->second.judged, "7") !=
			        c->second.score) {
				std::fprintf(stderr,
				             "reading_table: %s is no case "
				             "against 7 that scores as the "
				             "model says\n",
				             s.name);
				return 1;
			}
			const rules::Value v = rules::model(c->second.judged);
			const std::string value =
			    v ? std::to_string(*v)
			      : std::string(row.why_no_value) + "no value";
			shown +=
			    (shown.empty() ? "" : ", ") + std::string(s.shown);
			if (std::find(reads.begin(), reads.end(), value) ==
			    reads.end())
				reads.push_back(value);
			score = rules::score_text(c->second.score);
		}
		std::string read_as;
		for (const std::string &r : reads)
			read_as += (read_as.empty() ? "" : ", ") + r;
		std::printf("| %s | %s | %s |\n", shown.c_str(),
		            read_as.c_str(), score.c_str());
	}
	return std::fflush(stdout) == 0 ? 0 : 1;
}
