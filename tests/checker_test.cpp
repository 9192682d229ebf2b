// End-to-end tests: every case runs the built checker as a grading system
// does, on real files in a fresh directory, and reads back the score file,
// the exit status and whatever reached the console.

#include "harness.h"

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
using harness::line;
using harness::operator<<;
using harness::Outcome;
using namespace std::string_literals;

class Checker : public harness::FileTest
{
protected:
	// Judges the given judged and reference contents with the usual
	// argument layout and returns the score file's content.
	std::string judge(const std::string &judged,
	                  const std::string &reference)
	{
		write("judged", judged);
		write("reference", reference);
		Outcome r = run({path("judged"), "unused", path("reference"),
		                 path("score")});
		EXPECT_TRUE(harness::gave_verdict(r));
		return read("score");
	}
};

// --- Reading rules --------------------------------------------------------

// In the order of the command line: the judged file first.
struct ReadCase {
	std::string name;
	std::string judged;
	std::string reference;
	char score;
};

std::string
repeat(const std::string &s, std::size_t n)
{
	std::string out;
	while (n--)
		out += s;
	return out;
}

// A byte's code as case names show it: two hex digits.
std::string
hex(int byte)
{
	char text[8];
	std::snprintf(text, sizeof text, "%02X", byte & 0xff);
	return text;
}

std::vector<ReadCase>
read_cases()
{
	// Bytes written apart, so that no hex escape runs into the next digit.
	const std::string bom = "\xef\xbb\xbf", nul(1, '\0'), ctrl_z = "\x1a",
	                  seven = "7";
	std::vector<ReadCase> t = {
	    {"Plain", "7", "7", '5'},
	    {"BlankLinesAndTabs", "\n\n\t \t\n7", "7", '5'},
	    {"EveryWhitespaceByte", " \t\n\v\f\r7", "7", '5'},
	    {"PlusAndLeadingZeros", "+007", "7", '5'},
	    {"FractionEndsNumber", "7.9", "7", '5'},
	    {"SecondNumberIgnored", "7 8", "7", '5'},
	    {"LettersEndNumber", "7abc", "7", '5'},
	    {"NulEndsNumber", "7" + nul + "8", "7", '5'},
	    {"HighByteEndsNumber", "7\xff", "7", '5'},
	    {"SignEndsNumber", "7-1", "7", '5'},
	    // The bytes either side of the digits, '/' and ':', are no digits:
	    // not where the value starts (a reader that takes them for digits
	    // reads 0 there), nor after the sign or the zeros, nor after the
	    // number.
	    {"SlashBefore", "/7", "0", '0'},
	    {"ColonBefore", ":7", "0", '0'},
	    {"SlashAfterSign", "-/7", "0", '0'},
	    {"ColonAfterSign", "+:7", "0", '0'},
	    {"SlashAfterZeros", "00/7", "7", '0'},
	    {"ColonAfterZeros", "00:7", "7", '0'},
	    {"SlashEndsNumber", "7/", "7", '5'},
	    {"ColonEndsNumber", "7:", "7", '5'},
	    {"SlashEndsZeros", "00/", "0", '5'},
	    {"ColonEndsZeros", "00:", "0", '5'},
	    {"FirstNumberCounts", "8 7", "7", '0'},
	    {"LongerNumber", "70", "7", '0'},
	    {"Negated", "-7", "7", '0'},
	    {"SpaceAfterSign", "- 7", "7", '0'},
	    {"TwoSigns", "+-7", "7", '0'},
	    {"TwoPlusSigns", "++7", "7", '0'},
	    {"SignAlone", "-", "0", '0'},
	    {"Letters", "abc", "7", '0'},
	    {"Empty", "", "7", '0'},
	    {"WhitespaceOnly", " \n\t\r\n", "0", '0'},
	    {"ByteOrderMark", bom + "7", "7", '0'},
	    {"NulBefore", nul + "7", "7", '0'},
	    {"NoBreakSpaceBefore", "\xa0" + seven, "7", '0'},
	    {"NextLineBefore", "\x85" + seven, "7", '0'},
	    {"BackspaceBefore", "\b7", "7", '0'},
	    {"ShiftOutBefore", "\x0e" + seven, "7", '0'},
	    {"FileSeparatorBefore", "\x1c" + seven, "7", '0'},
	    {"NegativeZero", "-0", "0", '5'},
	    {"HexPrefixReadsZero", "0x1F", "0", '5'},
	    {"OctalLooksDecimal", "017", "17", '5'},
	    {"NoGrouping", "1,2", "12", '0'},
	    {"GroupingReadsFirst", "1,2", "1", '5'},
	    {"ExponentIgnored", "1e3", "1000", '0'},
	    {"ExponentReadsMantissa", "1e3", "1", '5'},
	    {"Maximum", "2147483647", "2147483647", '5'},
	    {"Minimum", "-2147483648", "-2147483648", '5'},
	    {"OnePastMaximum", "2147483648", "2147483647", '0'},
	    {"OnePastMaximumVsMinimum", "2147483648", "-2147483648", '0'},
	    {"OnePastMinimum", "-2147483649", "-2147483648", '0'},
	    {"OnePastMinimumVsMaximum", "-2147483649", "2147483647", '0'},
	    // Values that alias an in-range one if a reader wraps or truncates.
	    {"Wraps32ToMinusOne", "4294967295", "-1", '0'},
	    {"Wraps32ToZero", "4294967296", "0", '0'},
	    {"Wraps32ToSeven", "4294967303", "7", '0'},
	    {"NegativeWraps32ToSeven", "-4294967289", "7", '0'},
	    {"TenDigitsWrap", "9999999999", "1410065407", '0'},
	    {"Int64MaxTruncates", "9223372036854775807", "-1", '0'},
	    {"Wraps64ToSeven", "18446744073709551623", "7", '0'},
	    {"HugeNumber", std::string(5000, '9'), "0", '0'},
	    // The reference follows the same rules, and equality is numeric.
	    {"ReferenceWithSignAndZeros", "7", "\n +007\n", '5'},
	    {"ReferenceNegativeZero", "+0", "-0", '5'},
	    {"ReferenceTrailingText", "42", "42 is the answer", '5'},
	    // Leading zeros do not count towards the range.
	    {"ManyLeadingZeros", std::string(100000, '0') + "7", "7", '5'},
	    {"ManyLeadingZerosMaximum", std::string(100000, '0') + "2147483647",
	     "2147483647", '5'},
	    {"ManyLeadingZerosMinimum",
	     "-" + std::string(70000, '0') + "2147483648", "-2147483648", '5'},
	    {"ManyLeadingZerosPastMaximum",
	     std::string(100000, '0') + "2147483648", "2147483647", '0'},
	    {"OnlyZeros", std::string(100000, '0'), "0", '5'},
	    {"LongWhitespace", std::string(300000, ' ') + "-5", "-5", '5'},
	    {"CrLfRunAcrossBuffers", repeat("\r\n", 70000) + "7", "7", '5'},
	    // Line ends and the end-of-file byte, which text mode on some
	    // platforms rewrites: CR and LF are whitespace, and Ctrl-Z (0x1A)
	    // is not, so before the number it leaves no value and after it
	    // ends the number, as an end of file would.
	    {"CrLfAround", "\r\n7\r\n", "7", '5'},
	    {"LoneCrAround", "\r7\r", "7", '5'},
	    {"CrLfReference", "-12", "\r\n-12\r\n", '5'},
	    {"CrEndsNumber", "1\r2", "12", '0'},
	    {"CrLfEndsNumber", "1\r\n2", "12", '0'},
	    {"CtrlZBefore", ctrl_z + "7", "7", '0'},
	    {"CtrlZAfterWhitespace", " \r\n" + ctrl_z + "7", "7", '0'},
	    {"CtrlZAfter", "7" + ctrl_z + "8", "7", '5'},
	    {"CtrlZInReference", "7", "7" + ctrl_z + "8", '5'},
	    // A longer reference read before must leave nothing that a read
	    // past the judged file's end could pick up.
	    {"NothingPastEndAfterSpaces", std::string(15, ' '),
	     std::string(16, ' ') + "7", '0'},
	    {"NothingPastEndAfterZeros", "+" + std::string(15, '0'),
	     std::string(17, '0') + "7", '0'},
	    {"NothingPastEndAfterShortZeros", "+0", std::string(16, '0') + "7",
	     '0'},
	    {"NothingPastEndAfterMinus", "-", "00", '0'},
	    {"NothingPastEndAfterPlus", "+", "+0", '0'},
	    {"NothingPastEndAfterSpacedSign", "  -", "0000", '0'},
	};

	// A byte just outside the whitespace set, anywhere in a long run of
	// it, still stops the number from being read: in the middle of a run
	// of spaces, and first and last in a sixteen-byte stretch of line
	// feeds, where a reader that tests many bytes at once goes wrong.
	for (int stray :
	     {0x00, 0x08, 0x0e, 0x1f, 0x21, 0x89, 0x8d, 0xa0, 0xf9, 0xff}) {
		const std::string s(1, static_cast<char>(stray));
		t.push_back(
		    {"StrayInWhitespace" + hex(stray),
		     std::string(40, ' ') + s + std::string(40, '\n') + "7",
		     "7", '0'});
		for (std::size_t at : {0u, 15u}) {
			t.push_back({"StrayInLineFeeds" + hex(stray) + "At" +
			                 std::to_string(at),
			             std::string(at, '\n') + s +
			                 std::string(40, '\n') + "7",
			             "7", '0'});
		}
	}
	// And any other byte inside a long run of leading zeros ends it.
	for (char stray : {'/', '1', ':', ' '}) {
		t.push_back(
		    {"StrayInZeros" + hex(stray),
		     std::string(40, '0') + stray + std::string(40, '0') + "7",
		     "7", '0'});
	}
	// Sixteen bytes that are not zeros, where the zeros end: at the first
	// digit, after a few zeros, and just after the first read of a page.
	// A reader that skips them as zeros reads the 7 after them.
	for (std::size_t zeros : {0u, 3u, 4096u, 4099u}) {
		t.push_back({"NonZerosAfter" + std::to_string(zeros) + "Zeros",
		             std::string(zeros, '0') + "123456abcdefghij7", "7",
		             '0'});
	}
	for (std::size_t zeros : {1u, 4096u}) {
		for (char filler : {'1', '/', ' '}) {
			t.push_back({"Run" + hex(filler) + "After" +
			                 std::to_string(zeros) + "Zeros",
			             std::string(zeros, '0') +
			                 std::string(16, filler) + "7",
			             "7", '0'});
		}
	}

	// Long padding is tested 256 bytes at a time, eight to a word: a stray
	// byte at the edges of a word and of a block, in each of the first
	// five words, in the first page and in the next read, ends the run,
	// whatever whitespace surrounds it.  The zeros follow a sign, so that
	// they begin off a word's edge, and their words are the whitespace's
	// shifted by one.
	const std::string mixed = repeat(" \t\n\v\f\r", 1000);
	for (std::size_t at :
	     {0u, 1u, 7u, 8u, 15u, 31u, 39u, 248u, 255u, 256u, 5375u}) {
		const std::string where = "At" + std::to_string(at);
		for (int stray : {0x08, 0x0e, 0x21, 0xa0, 0xff}) {
			std::string judged = mixed + "7";
			judged[at] = static_cast<char>(stray);
			t.push_back({"StrayInBlock" + hex(stray) + where,
			             judged, "7", '0'});
		}
		for (int stray : {0x31, 0x2f, 0xb0}) {
			std::string judged = "+" + std::string(6000, '0') + "7";
			judged[1 + at] = static_cast<char>(stray);
			t.push_back({"StrayInZeroBlock" + hex(stray) + where,
			             judged, "7", '0'});
		}
	}

	// Numbers, signs and zero runs that straddle the common buffer sizes
	// of stream and file implementations, and the checker's own: a first
	// read of one page, then chunks of 256 KiB.
	for (std::size_t boundary :
	     {4096u, 8192u, 65536u, 131072u, 266240u, 528384u}) {
		const std::string at = std::to_string(boundary);
		for (std::size_t before : {1u, 2u, 5u, 10u}) {
			const std::string pad(boundary - before, '\n');
			const std::string tag =
			    at + "Less" + std::to_string(before);
			t.push_back({"MinimumAcross" + tag, pad + "-2147483648",
			             "-2147483648", '5'});
			t.push_back({"ElevenDigitsAcross" + tag,
			             pad + "21474836470", "2147483647", '0'});
			t.push_back(
			    {"ZerosAcross" + tag,
			     std::string(boundary - before, '0') + "12x", "12",
			     '5'});
		}
		t.push_back({"SignAtEndOfBuffer" + at,
		             std::string(boundary - 1, ' ') + "-12", "-12",
		             '5'});
		t.push_back({"DigitAfterBuffer" + at,
		             std::string(boundary - 10, ' ') + "21474836470",
		             "2147483647", '0'});
		t.push_back({"NumberFillsBuffer" + at,
		             std::string(boundary - 10, ' ') + "2147483647",
		             "2147483647", '5'});
		t.push_back({"WhitespaceFillsFile" + at,
		             std::string(boundary, '\t'), "0", '0'});
		// A file of digits that ends where a read ends: the read
		// after it brings nothing, and what the buffer held stays
		// unread.
		t.push_back({"DigitsFillFile" + at,
		             std::string(boundary - 10, '0') + "2147483647",
		             "2147483647", '5'});
	}
	return t;
}

using ReadingRules = harness::Table<Checker, ReadCase>;

TEST_P(ReadingRules, Score)
{
	const ReadCase &c = GetParam();
	const std::string got = judge(c.judged, c.reference);
	const std::string shown = harness::escape(c.judged.substr(0, 40)) +
	                          (c.judged.size() > 40 ? "..." : "");
	// What the benchmark's verdict comparison reads back from the
	// suite's JSON output, whole, with its runs counted.
	RecordProperty("judged", harness::summary(c.judged));
	RecordProperty("expected", std::string(1, c.score));
	RecordProperty("got", harness::escape(got.substr(0, 1)));
	EXPECT_EQ(got, line(std::string(1, c.score)))
	    << "judged \"" << shown << "\" reference \""
	    << harness::escape(c.reference) << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, ReadingRules, testing::ValuesIn(read_cases()),
                         harness::ByName());

// --- Files and arguments --------------------------------------------------

TEST_F(Checker, EarlierScoreContentIsReplaced)
{
	write("score",
	      "5\n5\nleft over from an earlier run, longer than a line\n");
	EXPECT_EQ(judge("8", "7"), line("0"));
	EXPECT_EQ(judge("7", "7"), line("5"));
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
	std::vector<std::string> args{path("judged"), c.second,
	                              path("reference"), path("score")};
	args.insert(args.end(), c.extra.begin(), c.extra.end());
	EXPECT_TRUE(harness::gave_verdict(run(args)));
	EXPECT_EQ(read("score"), line("5"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    testing::Values(LayoutCase{"MissingFile", "/nonexistent/dir/missing", {}},
                    LayoutCase{"Empty", "", {}},
                    LayoutCase{"AnyText", "-5 \n\t 7", {}},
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

using LookAlike = harness::Table<Checker, LookAlikeCase>;

TEST_P(LookAlike, NamesNoFile)
{
	const LookAlikeCase &c = GetParam();
	fs::create_directory(path("sub"));
	write(c.file, "7");
	write("judged", "7");
	write("reference", "7");
	const Outcome r =
	    run({path(c.reference ? "judged" : c.given), "unused",
	         path(c.reference ? c.given : "reference"), path("score")});
	if (c.reference)
		EXPECT_TRUE(harness::judge_failed(r, {"cannot open"}));
	else
		EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(read("score"), line("0"));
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

using Unusable = harness::Table<Checker, PlaceCase>;

TEST_P(Unusable, GivesVerdictOrFails)
{
	const PlaceCase &c = GetParam();
	std::string place = c.place;
	if (place == "directory")
		fs::create_directory(path(place));
	if (place[0] != '/')
		place = path(place);
	write("judged", "0");
	write("reference", "0");
	std::vector<std::string> args{path("judged"), "unused",
	                              path("reference"), path("score")};
	args[static_cast<std::size_t>(c.position - 1)] = place;
	const Outcome r = run(args);

	if (c.failure == nullptr)
		EXPECT_TRUE(harness::gave_verdict(r));
	else
		EXPECT_TRUE(harness::judge_failed(r, {place, c.failure}));
	if (c.position != 4) {
		EXPECT_EQ(read("score"), line("0"));
	}
	EXPECT_FALSE(fs::exists(path("missing")));
	if (fs::is_directory(place)) {
		EXPECT_TRUE(fs::is_empty(place));
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Unusable, testing::ValuesIn(place_cases),
                         harness::ByName());

// A reference without a value confirms nothing, not even a zero: no
// verdict, and the score line 0 for a grader that ignores the status.
struct NoValueCase {
	const char *name;
	std::string reference;
};

using ReferenceWithoutValue = harness::Table<Checker, NoValueCase>;

TEST_P(ReferenceWithoutValue, FailsWithZero)
{
	const NoValueCase &c = GetParam();
	write("judged", c.reference);
	write("reference", c.reference);
	const Outcome r =
	    run({path("judged"), "unused", path("reference"), path("score")});
	EXPECT_TRUE(harness::judge_failed(r, {}));
	EXPECT_EQ(r.err, line("checker: reference-answer " + path("reference") +
	                      ": holds no answer value"));
	EXPECT_EQ(read("score"), line("0"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceWithoutValue,
    testing::Values(NoValueCase{"Empty", ""},
                    NoValueCase{"WhitespaceOnly", "  \n"},
                    NoValueCase{"NoDigits", "abc"},
                    NoValueCase{"SignOnly", "-"},
                    NoValueCase{"OutOfRange", "2147483648"},
                    NoValueCase{"LongPadding", std::string(70000, ' ')},
                    // Where Ctrl-Z ends a text file, the reference is empty.
                    NoValueCase{"CtrlZFirst", "\x1a"
                                              "0"}),
    harness::ByName());

// The failure names the file and gives the C library's reason.
TEST_F(Checker, FailureGivesReason)
{
	write("judged", "7");
	const Outcome r =
	    run({path("judged"), "unused", path("none"), path("score")});
	EXPECT_TRUE(harness::judge_failed(
	    r, {"checker: reference-answer " + path("none") +
	        ": cannot open: " + std::strerror(ENOENT)}));
	EXPECT_EQ(read("score"), line("0"));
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
	const Outcome r =
	    run({path("judged"), "unused", path("r" + c.bytes), path("score")});
	EXPECT_TRUE(
	    harness::judge_failed(r, {"checker: reference-answer " +
	                              path("r" + c.shown) + ": cannot open"}));
	EXPECT_EQ(read("score"), line("0"));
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
                   [] {
	                   std::string s;
	                   for (int i = 0; i < 300; ++i)
		                   s += "\\n";
	                   return s;
                   }()}),
    harness::ByName());

// A score path that names the judged file empties it before it is read, a
// verdict 0; one that names the reference leaves it without a value, a
// failure, and the reference then holds the 0.
TEST_F(Checker, ScoreNamesJudged)
{
	write("judged", "7");
	write("reference", "7");
	EXPECT_TRUE(harness::gave_verdict(
	    run({path("judged"), "-", path("reference"), path("judged")})));
	EXPECT_EQ(read("judged"), line("0"));
	EXPECT_EQ(read("reference"), "7");
}

TEST_F(Checker, ScoreNamesReference)
{
	write("judged", "7");
	write("reference", "7");
	EXPECT_TRUE(harness::judge_failed(
	    run({path("judged"), "-", path("reference"), path("reference")}),
	    {"holds no answer value"}));
	EXPECT_EQ(read("reference"), line("0"));
	EXPECT_EQ(read("judged"), "7");
}

// With standard error closed on entry, the score file takes its
// descriptor; the failure's message must not land in it.
TEST_F(Checker, FailureMessageNeverLandsInScore)
{
	write("judged", "7");
	const Outcome r =
	    run({path("judged"), "-", path("none"), path("score")}, {},
	        harness::Streams::no_stderr);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read("score"), line("0"));
}

// --- Links into the checker's own descriptors -----------------------------

// A solution that writes its own output file may leave a link there in
// place of a file.  One that names a descriptor of the checker's process
// must never reach the reference, which is closed before the judged file
// is opened, whichever descriptors the standard streams leave free.
struct LinkCase {
	std::string name;
	std::string target;
	harness::Streams streams;
};

std::vector<LinkCase>
link_cases()
{
	std::vector<LinkCase> t;
	for (auto [dir, tag] : {std::pair{"/proc/self/fd/", "ProcSelfFd"},
	                        std::pair{"/dev/fd/", "DevFd"}}) {
		for (int fd = 0; fd <= 6; ++fd) {
			const std::string n = std::to_string(fd);
			t.push_back({tag + n, dir + n, harness::Streams::open});
			t.push_back({tag + n + "StreamsClosed", dir + n,
			             harness::Streams::closed});
		}
	}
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
	const Outcome r =
	    run({path("judged"), "unused", path("reference"), path("score")},
	        {}, c.streams);
	if (c.streams == harness::Streams::open)
		EXPECT_TRUE(harness::gave_verdict(r));
	else
		EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read("score"), line("0"));
	EXPECT_EQ(read("reference"), "7\n");
}

INSTANTIATE_TEST_SUITE_P(Table, JudgedLink, testing::ValuesIn(link_cases()),
                         harness::ByName());

// Too few arguments: a usage line, exit status 2, and no file touched.
using Usage = harness::Table<Checker, int>;

TEST_P(Usage, RefusesAndTouchesNothing)
{
	write("judged", "7");
	write("reference", "7");
	const std::vector<std::string> all{path("judged"), "unused",
	                                   path("reference"), path("score")};
	Outcome r = run({all.begin(), all.begin() + GetParam()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, line("usage: checker judged-output unused "
	                      "reference-answer score-file"));
	EXPECT_EQ(read("judged"), "7");
	EXPECT_EQ(read("reference"), "7");
	EXPECT_FALSE(fs::exists(path("score")));
}

INSTANTIATE_TEST_SUITE_P(Table, Usage, testing::Values(0, 1, 2, 3));

// --- Read errors ------------------------------------------------------------

// A read that fails, as a failing disk or network file system makes it fail,
// after earlier reads of the file succeeded.  The bytes up to the one that
// ends the number settle the outcome, so a failure after that byte changes
// nothing; a failure before it leaves the number unread, as does one on the
// read that would find the end of a number that ends the file, which might
// have gone on.  strace injects the failure into the one read chosen.

// Runs under strace, which can make a chosen system call fail.
class Traced : public Checker
{
protected:
	void SetUp() override
	{
		Checker::SetUp();
		if (!harness::have_tool("strace -V"))
			GTEST_SKIP() << "strace not found (Debian: strace)";
	}

	// The calls of one name on the file that the traced run opened from
	// path: what each returned, and its index among all of the run's
	// calls of that name.
	struct Calls {
		std::vector<long> results;
		std::vector<int> index;
	};

	Calls traced_calls(const std::string &log, const std::string &file,
	                   const std::string &name)
	{
		// What a traced call returned: the number after the '=' that
		// follows the parenthesis closing its arguments.
		auto result = [](const std::string &l) {
			const std::size_t q = l.rfind('"');
			const std::size_t close =
			    l.find(')', q == std::string::npos ? 0 : q);
			return std::stol(l.substr(l.find('=', close) + 1));
		};
		const std::string quoted = '"' + path(file) + '"';
		const std::string call = name + "(";
		Calls r;
		std::istringstream in(read(log));
		long fd = -1;
		int n = 0;
		for (std::string l; std::getline(in, l);) {
			// A descriptor of the file ends when another file
			// opens under its number.
			if (l.rfind("open", 0) == 0) {
				if (l.find(quoted) != std::string::npos)
					fd = result(l);
				else if (result(l) == fd)
					fd = -1;
			} else if (l.rfind(call, 0) == 0) {
				++n;
				if (std::stol(l.substr(call.size())) == fd) {
					r.results.push_back(result(l));
					r.index.push_back(n);
				}
			}
		}
		return r;
	}

	// The call that reads file in the traced run, read or (as musl
	// reads) readv; empty when neither does.
	std::string reading_call(const std::string &log,
	                         const std::string &file)
	{
		for (const char *name : {"read", "readv"})
			if (!traced_calls(log, file, name).results.empty())
				return name;
		return "";
	}

	Outcome
	traced(const std::string &log, const std::string &inject = "",
	       const std::string &calls = "open,openat,read,readv,close")
	{
		// LeakSanitizer cannot work under ptrace.
		const char *asan = std::getenv("ASAN_OPTIONS");
		std::vector<std::string> strace{
		    "strace",
		    "-o",
		    path(log),
		    "-E",
		    "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
		        ":detect_leaks=0",
		    "-e",
		    "trace=" + calls};
		if (!inject.empty())
			strace.insert(strace.end(), {"-e", inject});
		return run({path("judged"), "unused", path("reference"),
		            path("score")},
		           strace);
	}
};

struct ReadErrorCase {
	const char *name;
	const char *file; // "judged" or "reference": the one whose read fails
	int whole;        // the reads of a long file that the padding fills
	int lead;         // padding beyond them; short of them when negative
	char pad;
	const char *number;
	const char *rest;  // what follows the number; nothing ends the file
	const char *other; // the other file
	const char *score; // the score when the file is read to its end
};

using FailingRead = harness::Table<Traced, ReadErrorCase>;

TEST_P(FailingRead, CountsOnlyBeforeNumberEnds)
{
	const ReadErrorCase &c = GetParam();
	const bool judged = std::string(c.file) == "judged";
	write(judged ? "reference" : "judged", c.other);

	// How much the checker's first reads take, on a long file.
	write(c.file, std::string(1 << 20, ' '));
	traced("probe.log");
	const std::string call = reading_call("probe.log", c.file);
	if (call.empty())
		GTEST_SKIP() << "the checker command reads " << c.file
		             << " by other means than read() or readv()";
	const Calls probe = traced_calls("probe.log", c.file, call);
	ASSERT_GE(probe.results.size(), static_cast<std::size_t>(c.whole));
	std::size_t padding = 0;
	for (std::size_t i = 0; i < static_cast<std::size_t>(c.whole); ++i)
		padding += static_cast<std::size_t>(probe.results[i]);
	ASSERT_LT(padding, std::size_t{1} << 20) << "read in few goes";
	padding = static_cast<std::size_t>(static_cast<long>(padding) + c.lead);

	const std::string bytes =
	    std::string(padding, c.pad) + c.number + c.rest;
	write(c.file, bytes);
	traced("plain.log");
	const Calls plain = traced_calls("plain.log", c.file, call);
	ASSERT_FALSE(plain.results.empty());
	ASSERT_EQ(read("score"), line(c.score)) << "with no read failing";

	// The read that brings the byte ending the number, counted from 1; one
	// past the last read when the number ends the file.
	const std::size_t ends = padding + std::strlen(c.number);
	std::size_t brings = plain.results.size() + 1;
	std::size_t seen = 0;
	for (std::size_t i = 0; i < plain.results.size(); ++i) {
		seen += static_cast<std::size_t>(plain.results[i]);
		if (ends < bytes.size() && ends < seen) {
			brings = i + 1;
			break;
		}
	}

	for (std::size_t i = 1; i <= plain.results.size(); ++i) {
		SCOPED_TRACE("read " + std::to_string(i) + " of " +
		             std::to_string(plain.results.size()) + " fails");
		const Outcome r = traced(
		    "failed.log", "inject=" + call + ":error=EIO:when=" +
		                      std::to_string(plain.index[i - 1]));
		const Calls failed = traced_calls("failed.log", c.file, call);
		ASSERT_GE(failed.results.size(), i);
		ASSERT_EQ(failed.results[i - 1], -1) << "no read failed:\n"
		                                     << read("failed.log");
		if (i > brings) {
			EXPECT_TRUE(harness::gave_verdict(r));
			EXPECT_EQ(read("score"), line(c.score));
		} else {
			// The solution's side gets the verdict 0, the grader's
			// a failure of the judge, with the 0 still written.
			if (judged)
				EXPECT_TRUE(harness::gave_verdict(r));
			else
				EXPECT_TRUE(harness::judge_failed(
				    r, {"reference-answer " + path(c.file) +
				        ": cannot read: "}));
			EXPECT_EQ(read("score"), line("0"));
		}
	}
}

// The cut rows would score 5 if the bytes before a failure were taken for
// the whole file: the "7" of "70", the zeros of "007", the reference's "7"
// of "70".  A short rest leaves the read that finds the end of the file
// inside the one that brings the number.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingRead,
    testing::Values(
        ReadErrorCase{"EndsInFirstRead", "judged", 0, 1, ' ', "7", "\n\n", "7",
                      "5"},
        ReadErrorCase{"EndsInLaterRead", "judged", 1, 100, ' ', "-7", "x", "-7",
                      "5"},
        ReadErrorCase{"DigitsEndFirstRead", "judged", 1, -1, ' ', "7", "\n",
                      "7", "5"},
        ReadErrorCase{"DigitsEndSecondRead", "judged", 2, -1, ' ', "7", "\n",
                      "7", "5"},
        ReadErrorCase{"EndsFile", "judged", 0, 1, ' ', "7", "", "7", "5"},
        ReadErrorCase{"EndsFileInLaterRead", "judged", 1, 100, ' ', "+7", "",
                      "7", "5"},
        ReadErrorCase{"ZerosEndFile", "judged", 1, 100, '0', "0", "", "0", "5"},
        ReadErrorCase{"NumberCut", "judged", 1, -1, ' ', "70", "\n", "7", "0"},
        ReadErrorCase{"ZerosCut", "judged", 1, -1, '0', "007", "\n", "0", "0"},
        ReadErrorCase{"ReferenceEndsInFirstRead", "reference", 0, 1, ' ', "7",
                      "\n\n", "7", "5"},
        ReadErrorCase{"ReferenceDigitsEndFirstRead", "reference", 1, -1, ' ',
                      "7", "\n", "7", "5"},
        ReadErrorCase{"ReferenceEndsFile", "reference", 1, 100, ' ', "7", "",
                      "7", "5"},
        ReadErrorCase{"ReferenceNumberCut", "reference", 1, -1, ' ', "70", "\n",
                      "7", "0"},
        ReadErrorCase{"ReferencePaddingCut", "reference", 1, 100, ' ', "7",
                      "\n", "7", "5"}),
    harness::ByName());

// Checkers that share a grader's log must not mix their lines, so a
// message goes out in one write, not one for each of its parts.
TEST_F(Traced, MessageGoesOutInOneWrite)
{
	write("judged", "7");
	const Outcome r = traced("trace.log", "", "write,writev");
	EXPECT_TRUE(harness::judge_failed(r, {"cannot open"}));
	int writes = 0;
	std::istringstream in(read("trace.log"));
	for (std::string l; std::getline(in, l);)
		writes +=
		    l.rfind("write(2,", 0) == 0 || l.rfind("writev(2,", 0) == 0;
	if (writes == 0)
		GTEST_SKIP()
		    << "the checker command writes its message by other "
		       "means than write() (wine's server, say)";
	EXPECT_EQ(writes, 1) << read("trace.log");
}

// A close that fails.  The reference's leaves it open while the judged
// file would be opened, and the score file's may lose the line: both are
// the grader's failure.  The judged file's comes after its verdict and
// changes nothing.
struct CloseCase {
	const char *name;
	const char *file;    // the file whose close fails
	const char *failure; // the message's role; null for a verdict
	const char *score;   // the score file's content after the run
};

using FailingClose = harness::Table<Traced, CloseCase>;

TEST_P(FailingClose, FailsOnlyOnGradersSide)
{
	const CloseCase &c = GetParam();
	write("judged", "7");
	write("reference", "7");
	traced("plain.log");
	const Calls plain = traced_calls("plain.log", c.file, "close");
	if (plain.index.empty())
		GTEST_SKIP() << "the checker command closes " << c.file
		             << " by other means than close()";
	const Outcome r =
	    traced("failed.log", "inject=close:error=EIO:when=" +
	                             std::to_string(plain.index[0]));
	if (c.failure == nullptr) {
		EXPECT_TRUE(harness::gave_verdict(r));
	} else {
		EXPECT_TRUE(harness::judge_failed(r, {std::string(c.failure) +
		                                      " " + path(c.file) +
		                                      ": cannot close"}));
	}
	EXPECT_EQ(read("score"), line(c.score));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingClose,
    testing::Values(CloseCase{"Reference", "reference", "reference-answer",
                              "0"},
                    CloseCase{"Score", "score", "score-file", "5"},
                    CloseCase{"Judged", "judged", nullptr, "5"}),
    harness::ByName());

// A static checker runs where the grading system may put it: alone in an
// empty root, beside nothing but its three files.
TEST_F(Checker, RunsInEmptyRoot)
{
	if (!CHECKER_STATIC || harness::foreign_checker())
		GTEST_SKIP() << "not this build's static checker";
	if (geteuid() != 0)
		GTEST_SKIP() << "chroot needs root";
	fs::copy_file(CHECKER_PATH, path("checker"));
	write("judged", "12\n");
	write("reference", "12\n");
	const std::string root = path("");
	pid_t pid = fork();
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		char name[] = "checker", judged[] = "/judged", unused[] = "-",
		     reference[] = "/reference", score[] = "/score";
		char *argv[] = {name,      judged, unused,
		                reference, score,  nullptr};
		char *envp[] = {nullptr};
		if (chroot(root.c_str()) == 0 && chdir("/") == 0)
			execve("/checker", argv, envp);
		_exit(127);
	}
	int ws = 0;
	ASSERT_EQ(waitpid(pid, &ws, 0), pid);
	ASSERT_TRUE(WIFEXITED(ws));
	EXPECT_EQ(WEXITSTATUS(ws), 0);
	EXPECT_EQ(read("score"), line("5"));
}

} // namespace
