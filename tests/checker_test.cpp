// End-to-end tests: every case runs the built checker as a grading system
// does, on real files in a fresh directory, and reads back the score file,
// the exit status and whatever reached the console.

#include "harness.h"
#include "reading_rules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using harness::platform_line;
using harness::operator<<;
using harness::Outcome;
using namespace std::string_literals;
using rules::read_cases;
using rules::ReadCase;

// What judging a pair of files gave: the run, and its score file's bytes.
struct Judged {
	Outcome run;
	std::string score;
};

class Checker : public harness::OwnDirectory
{
protected:
	// Judges the files of the given bytes.
	Judged judge(const std::string &judged, const std::string &reference)
	{
		write("judged", judged);
		write("reference", reference);
		Outcome r = run_checker_here(arguments());
		return {r, read("score")};
	}

	// The first count of the arguments args, as a caller that passes too
	// few gives them.
	static std::vector<std::string>
	first(std::size_t count, const std::vector<std::string> &args)
	{
		return {args.begin(),
		        args.begin() + static_cast<std::ptrdiff_t>(count)};
	}
};

// --- Reading rules --------------------------------------------------------

using ReadingRules = harness::Table<Checker, ReadCase>;

// The digits a score file begins with: the score a program wrote, as the
// benchmark compares it, none where it wrote no score.
std::string
score_written(const std::string &score_file)
{
	return score_file.substr(0, score_file.find_first_not_of("0123456789"));
}

// What the benchmark's comparison of verdicts (bench/compare.py) reads
// back from the suite's JSON output: the row's judged bytes, the score it
// is due and the score the run wrote.
void
record_for_verdict_comparison(const ReadCase &c, const std::string &score_file)
{
	testing::Test::RecordProperty("judged", harness::shown(c.judged));
	testing::Test::RecordProperty("expected", rules::score_text(c.score));
	testing::Test::RecordProperty("got", score_written(score_file));
}

TEST_P(ReadingRules, Score)
{
	const ReadCase &c = GetParam();

	const Judged j = judge(c.judged, c.reference);

	record_for_verdict_comparison(c, j.score);
	EXPECT_TRUE(harness::gave_verdict(j.run));
	EXPECT_EQ(j.score, platform_line(rules::score_text(c.score)))
	    << "judged " << harness::shown(c.judged) << ", reference "
	    << harness::shown(c.reference);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadingRules, testing::ValuesIn(read_cases()),
                         harness::ByName());

// --- Files and arguments --------------------------------------------------

// The one test that states the shipped full score, on the checker built
// without a full score of the build's: every other takes the figure from
// the checker's definitions, so that a change of it is still caught.
using FullScore = Checker;

TEST_F(FullScore, IsFive)
{
	write("judged", "7");
	write("reference", "7");

	const Outcome r = run_command_here(
	    harness::followed_by({SHIPPED_CHECKER_PATH}, arguments()));

	EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(read("score"), "5\n");
}

TEST_F(Checker, EarlierScoreContentIsReplaced)
{
	write("score",
	      "5\n5\nleft over from an earlier run, longer than a line\n");

	const Judged wrong = judge("8", "7");
	const Judged right = judge("7", "7");

	EXPECT_TRUE(harness::gave_verdict(wrong.run));
	EXPECT_EQ(wrong.score, platform_line("0"));
	EXPECT_TRUE(harness::gave_verdict(right.run));
	EXPECT_EQ(right.score, platform_line(harness::full_score));
}

// Position 2 is never read, and positions past 4 are ignored.
struct LayoutCase {
	std::string name;
	std::string second;
	std::vector<std::string> extra;
};

using Layout = harness::Table<Checker, LayoutCase>;

TEST_P(Layout, ChangesNothing)
{
	const LayoutCase &c = GetParam();
	write("judged", "-3");
	write("reference", "-3");
	std::vector<std::string> args = arguments();
	args[1] = c.second;
	args.insert(args.end(), c.extra.begin(), c.extra.end());

	EXPECT_TRUE(harness::gave_verdict(run_checker_here(args)));
	EXPECT_EQ(read("score"), platform_line(harness::full_score));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    testing::Values(LayoutCase{"MissingFile", "/nonexistent/dir/missing", {}},
                    LayoutCase{"Empty", "", {}},
                    LayoutCase{"AnyText", "-5 \n\t 7", {}},
                    LayoutCase{"Dash", "-", {}},
                    LayoutCase{"OneExtra", "x", {"8"}},
                    LayoutCase{"ManyExtra", "x", {"a", "b", "", "--help"}}),
    harness::ByName());

// A path names the file it spells, never a look-alike.  Windows maps a
// character that the process's code page lacks to one it holds, so a
// full-width backslash became a separator and full-width letters plain
// ones, until the Windows build asked for the UTF-8 code page.
struct LookAlikeCase {
	const char *name;
	const char *file;  // the file that exists
	const char *given; // the path passed, which names no file
	bool reference;    // passed as the reference, else as the judged file
};

class LookAlike : public harness::Table<Checker, LookAlikeCase>
{
protected:
	// The arguments with the row's given path in its place.
	std::vector<std::string> arguments_given(const LookAlikeCase &c) const
	{
		return c.reference ? arguments("judged", c.given)
		                   : arguments(c.given, "reference");
	}

	// A judged file that names none is no answer; a reference, the
	// grader's failure.
	static harness::Ending ending_of(const LookAlikeCase &c)
	{
		return c.reference ? harness::judge_failure({"cannot open"})
		                   : harness::verdict();
	}
};

TEST_P(LookAlike, NamesNoFile)
{
	const LookAlikeCase &c = GetParam();
	fs::create_directory(path("sub"));
	write(c.file, "7");
	write("judged", "7");
	write("reference", "7");

	const Outcome r = run_checker_here(arguments_given(c));

	EXPECT_TRUE(harness::ended_as(r, ending_of(c)));
	EXPECT_EQ(read("score"), platform_line("0"));
}

INSTANTIATE_TEST_SUITE_P(Table, LookAlike,
                         testing::Values(LookAlikeCase{"FullWidthBackslash",
                                                       "sub/j", "sub\uff3cj",
                                                       false},
                                         LookAlikeCase{"FullWidthLetters", "a7",
                                                       "\uff41\uff17", true}),
                         harness::ByName());

// --- Places that are no readable or writable regular file -----------------

// What the solution controls gives a verdict; what the grader controls
// gives a failure of the judge, which exits 1 and says why in one line.
// Each case names one argument by its position on the command line and
// puts something other than a plain file there.
struct PlaceCase {
	const char *name;
	int position;        // 1 judged, 3 reference, 4 score
	const char *place;   // "missing/file" and "directory" are made here
	const char *failure; // what the failure says; null for a verdict 0,
	                     // empty where the platforms word it apart
};

const PlaceCase place_cases[] = {
    // The solution's side: no answer, so the verdict 0.
    {"JudgedMissing", 1, "missing/file", nullptr},
    {"JudgedDirectory", 1, "directory", nullptr},
    {"JudgedDevNull", 1, "/dev/null", nullptr},
    {"JudgedDevFull", 1, "/dev/full", nullptr},
    // The grader's side: the reference confirms nothing, and the score
    // file still receives 0.
    {"ReferenceMissing", 3, "missing/file", "cannot open"},
    {"ReferenceDirectory", 3, "directory", ""},
    {"ReferenceDevNull", 3, "/dev/null", "holds no answer value"},
    {"ReferenceDevFull", 3, "/dev/full", "holds no answer value"},
    // The grader's side: no score can be written, and none is made.
    {"ScoreMissing", 4, "missing/file", "cannot create"},
    {"ScoreDirectory", 4, "directory", "cannot create"},
    {"ScoreDevFull", 4, "/dev/full", "cannot write"},
    // A score written nowhere is still a verdict the grader asked for.
    {"ScoreDevNull", 4, "/dev/null", nullptr},
};

class Unusable : public harness::Table<Checker, PlaceCase>
{
protected:
	// The row's place, a path: one of the system's as it stands, else
	// in this test's directory, where "directory" is made for every row,
	// so that each can show that the run put nothing into it.
	std::string make_place(const PlaceCase &c) const
	{
		fs::create_directory(path("directory"));
		return c.place[0] == '/' ? c.place : path(c.place);
	}

	// The arguments with the place at the row's position.
	std::vector<std::string> arguments_with(const PlaceCase &c,
	                                        const std::string &place) const
	{
		std::vector<std::string> args = arguments();
		args.at(static_cast<std::size_t>(c.position - 1)) = place;
		return args;
	}

	// What this test's own score file holds after the run: the 0, where
	// the row leaves the score there, nothing where it puts it elsewhere.
	static std::string score_file_after(const PlaceCase &c)
	{
		return harness::score_file_holding(c.position == 4 ? nullptr
		                                                   : "0");
	}

	// A verdict where the row gives no failure, else the failure that
	// names the place.
	static harness::Ending ending_of(const PlaceCase &c,
	                                 const std::string &place)
	{
		return c.failure == nullptr
		           ? harness::verdict()
		           : harness::judge_failure({place, c.failure});
	}
};

TEST_P(Unusable, GivesVerdictOrFails)
{
	const PlaceCase &c = GetParam();
	const std::string place = make_place(c);
	write("judged", "0");
	write("reference", "0");

	const Outcome r = run_checker_here(arguments_with(c, place));

	EXPECT_TRUE(harness::ended_as(r, ending_of(c, place)));
	EXPECT_EQ(harness::left_in(path("score")), score_file_after(c));
	EXPECT_FALSE(fs::exists(path("missing")));
	EXPECT_TRUE(fs::is_empty(path("directory")));
}

INSTANTIATE_TEST_SUITE_P(Table, Unusable, testing::ValuesIn(place_cases),
                         harness::ByName());

// A reference without a value confirms nothing, not even a zero: no
// verdict, and the score line 0 for a grader that ignores the status.  The
// message says why, so that a host sees what its editor hides.
struct NoValueCase {
	const char *name;
	std::string reference;
	std::string cause;
};

using ReferenceWithoutValue = harness::Table<Checker, NoValueCase>;

TEST_P(ReferenceWithoutValue, FailsWithZero)
{
	const NoValueCase &c = GetParam();
	write("judged", c.reference);
	write("reference", c.reference);

	const Outcome r = run_checker_here(arguments());

	EXPECT_TRUE(harness::judge_failed(r, {}));
	EXPECT_EQ(r.err, platform_line("checker: reference-answer " +
	                               path("reference") +
	                               ": holds no answer value: " + c.cause));
	EXPECT_EQ(read("score"), platform_line("0"));
}

// Where text files end lines with CR LF, a Ctrl-Z ends them.
const char *
after_ctrl_z(const char *elsewhere)
{
	return platform_line("") == "\r\n" ? "it is empty" : elsewhere;
}

constexpr char empty_file[] = "it is empty";
constexpr char no_number[] = "it begins with no number";
constexpr char out_of_range[] = " is out of the 32-bit range";

INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceWithoutValue,
    testing::Values(
        NoValueCase{"Empty", "", empty_file},
        NoValueCase{"WhitespaceOnly", "  \n", "it holds only whitespace"},
        NoValueCase{"LongPadding", std::string(70000, ' '),
                    "it holds only whitespace"},
        NoValueCase{"NoDigits", "abc", no_number},
        NoValueCase{"SignOnly", "-", no_number},
        NoValueCase{"SpaceAfterSign", "- 7", no_number},
        NoValueCase{"Utf8Mark",
                    "\xEF\xBB\xBF"
                    "42",
                    "it begins with a UTF-8 byte-order mark"},
        NoValueCase{"Utf8MarkAlone", "\xEF\xBB\xBF",
                    "it begins with a UTF-8 byte-order mark"},
        NoValueCase{"Utf8MarkCut", "\xEF\xBB", no_number},
        NoValueCase{"Utf8MarkBroken",
                    "\xEF\xBB"
                    "7",
                    no_number},
        NoValueCase{"Utf16LittleEndianAlone", "\xFF\xFE",
                    "it begins with a UTF-16 byte-order mark, little-endian"},
        NoValueCase{"Utf16BigEndianAlone", "\xFE\xFF",
                    "it begins with a UTF-16 byte-order mark, big-endian"},
        NoValueCase{"Utf16MarkBroken", "\xFF\xFF", no_number},
        NoValueCase{"Utf16MarkHalf",
                    "\xFE"
                    "7",
                    no_number},
        NoValueCase{"Utf16LittleEndian", "\xFF\xFE\x34\x00\x32\x00"s,
                    "it begins with a UTF-16 byte-order mark, little-endian"},
        NoValueCase{"Utf16BigEndian", "\xFE\xFF\x00\x34\x00\x32"s,
                    "it begins with a UTF-16 byte-order mark, big-endian"},
        // Only a file's first bytes can be a mark.
        NoValueCase{"MarkAfterWhitespace",
                    " \xEF\xBB\xBF"
                    "42",
                    no_number},
        NoValueCase{"MarkAfterSign",
                    "+\xFF\xFE"
                    "42",
                    no_number},
        NoValueCase{"OutOfRange", "2147483648", "2147483648"s + out_of_range},
        NoValueCase{"BelowRange", "-0002147483649",
                    "-2147483649"s + out_of_range},
        NoValueCase{"ElevenDigits", "30000000000",
                    "30000000000..."s + out_of_range},
        NoValueCase{"ManyDigits", "-" + std::string(5000, '9'),
                    "-99999999999..."s + out_of_range},
        NoValueCase{"CtrlZFirst",
                    "\x1a"
                    "0",
                    after_ctrl_z(no_number)}),
    harness::ByName());

// The failure names the file and gives the C library's reason.
TEST_F(Checker, FailureGivesReason)
{
	write("judged", "7");

	const Outcome r = run_checker_here(arguments("judged", "none"));

	EXPECT_TRUE(harness::judge_failed(
	    r, {"checker: reference-answer " + path("none") +
	        ": cannot open: " + std::strerror(ENOENT)}));
	EXPECT_EQ(read("score"), platform_line("0"));
}

// The message is one line whatever the path holds: each byte below 0x20,
// and 0x7F, is written as an escape, C's own where it has one.  Any other
// byte stands as it is, a backslash too, so that Windows paths read as
// they are.
struct EscapeCase {
	const char *name;
	std::string bytes; // in the reference's name
	std::string shown; // in the message
};

using EscapedPath = harness::Table<Checker, EscapeCase>;

TEST_P(EscapedPath, MessageIsOneLine)
{
	const EscapeCase &c = GetParam();
	write("judged", "7");

	const Outcome r = run_checker_here(arguments("judged", "r" + c.bytes));

	EXPECT_TRUE(
	    harness::judge_failed(r, {"checker: reference-answer " +
	                              path("r" + c.shown) + ": cannot open"}));
	EXPECT_EQ(read("score"), platform_line("0"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapedPath,
    testing::Values(
        EscapeCase{"LineFeed", "a\nb", "a\\nb"},
        EscapeCase{"CarriageReturn", "a\rb", "a\\rb"},
        EscapeCase{"TerminalEscape", "\x1b[2J", "\\x1b[2J"},
        EscapeCase{"Delete", "a\x7f", "a\\x7f"},
        EscapeCase{"EveryNamed", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        EscapeCase{"Unnamed", "\x01\x06\x0e\x1f", "\\x01\\x06\\x0e\\x1f"},
        EscapeCase{"Printable", " ~!", " ~!"},
        EscapeCase{"Backslash", "a\\n", "a\\n"},
        EscapeCase{"Utf8", "\u00e9\u20ac", "\u00e9\u20ac"},
        EscapeCase{"ManyLineFeeds", std::string(300, '\n'),
                   rules::repeat("\\n", 300)}),
    harness::ByName());

// A score path that names the judged file empties it before it is read, a
// verdict 0; one that names the reference leaves it without a value, a
// failure, and the reference then holds the 0.
TEST_F(Checker, ScoreNamesJudged)
{
	write("judged", "7");
	write("reference", "7");

	const Outcome r =
	    run_checker_here(arguments("judged", "reference", "judged"));

	EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(read("judged"), platform_line("0"));
	EXPECT_EQ(read("reference"), "7");
}

TEST_F(Checker, ScoreNamesReference)
{
	write("judged", "7");
	write("reference", "7");

	const Outcome r =
	    run_checker_here(arguments("judged", "reference", "reference"));

	EXPECT_TRUE(harness::judge_failed(r, {"holds no answer value"}));
	EXPECT_EQ(read("reference"), platform_line("0"));
	EXPECT_EQ(read("judged"), "7");
}

// With standard error closed on entry, the score file takes its
// descriptor; the failure's message must not land in it.
TEST_F(Checker, FailureMessageNeverLandsInScore)
{
	write("judged", "7");

	const Outcome r = run_checker_here(
	    arguments("judged", "none"),
	    harness::with_streams(harness::Streams::no_stderr));

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read("score"), platform_line("0"));
}

// Standard error a pipe whose reader has gone: the message is lost, but
// the exit status stands, and the score file is as it would be.
struct BrokenPipeCase {
	const char *name;
	std::size_t arguments; // how many of the four are passed
	const char *reference;
	int status;
	const char *score; // null where none is made
};

using BrokenPipe = harness::Table<Checker, BrokenPipeCase>;

TEST_P(BrokenPipe, StatusStands)
{
	const BrokenPipeCase &c = GetParam();
	write("judged", "7");

	const Outcome r = run_checker_here(
	    first(c.arguments, arguments("judged", c.reference)),
	    harness::with_streams(harness::Streams::broken_stderr));

	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, c.status) << harness::outcome_text(r);
	EXPECT_EQ(harness::left_in(path("score")),
	          harness::score_file_holding(c.score));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPipe,
    testing::Values(BrokenPipeCase{"Verdict", 4, "judged", 0,
                                   harness::full_score},
                    BrokenPipeCase{"ReferenceMissing", 4, "none", 1, "0"},
                    BrokenPipeCase{"Usage", 3, "judged", 2, nullptr}),
    harness::ByName());

// --- Links into the checker's descriptors ---------------------------------

// A solution that writes its own output file may leave a link there in
// place of a file.  One that names a descriptor of the checker's process
// must never reach the reference, which is closed before the judged file
// is opened, whichever descriptors the standard streams leave free.  A
// descriptor the caller leaves open on the reference is beyond the
// checker: it follows the link and reads the reference, so the planted
// link scores the full score, which is why the host must close such
// descriptors.
struct LinkCase {
	std::string name;
	std::string target;
	harness::Streams streams;
	int inherited; // a descriptor left open on the reference; -1 for none
	const char *score;
};

std::vector<LinkCase>
link_cases()
{
	std::vector<LinkCase> t;
	for (int fd = 0; fd <= 6; ++fd) {
		const std::string n = std::to_string(fd);
		t.push_back({"ProcSelfFd" + n, "/proc/self/fd/" + n,
		             harness::Streams::open, -1, "0"});
		t.push_back({"ProcSelfFd" + n + "StreamsClosed",
		             "/proc/self/fd/" + n, harness::Streams::closed, -1,
		             "0"});
	}
	t.push_back({"InheritedFd9", "/proc/self/fd/9", harness::Streams::open,
	             9, harness::full_score});
	return t;
}

using JudgedLink = harness::Table<Checker, LinkCase>;

TEST_P(JudgedLink, NeverReachesReference)
{
	// Descriptors of an emulator's process are another matter.
	if (harness::wrapped_checker())
		GTEST_SKIP() << "the checker runs inside another program";
	const LinkCase &c = GetParam();
	write("reference", "7\n");
	fs::create_symlink(c.target, path("judged"));

	const Outcome r = run_checker_here(
	    arguments(),
	    harness::with_streams(c.streams, {c.inherited, path("reference")}));

	// With the streams closed no console is captured, and the verdict
	// shows in the status alone.
	EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(read("score"), platform_line(c.score));
	EXPECT_EQ(read("reference"), "7\n");
}

INSTANTIATE_TEST_SUITE_P(Table, JudgedLink, testing::ValuesIn(link_cases()),
                         harness::ByName());

// Too few arguments: a usage line, exit status 2, and no file touched.
struct UsageCase {
	const char *name;
	std::size_t arguments; // how many of the four are passed
};

using Usage = harness::Table<Checker, UsageCase>;

TEST_P(Usage, RefusesAndTouchesNothing)
{
	write("judged", "7");
	write("reference", "7");

	const Outcome r =
	    run_checker_here(first(GetParam().arguments, arguments()));

	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, platform_line("usage: checker judged-output unused "
	                               "reference-answer score-file"));
	EXPECT_EQ(read("judged"), "7");
	EXPECT_EQ(read("reference"), "7");
	EXPECT_FALSE(fs::exists(path("score")));
}

INSTANTIATE_TEST_SUITE_P(Table, Usage,
                         testing::Values(UsageCase{"NoArguments", 0},
                                         UsageCase{"OneArgument", 1},
                                         UsageCase{"TwoArguments", 2},
                                         UsageCase{"ThreeArguments", 3}),
                         harness::ByName());

} // namespace
