// The reading rules as a table of cases: a judged file, a reference and
// the score the rules give them.  The suite runs the checker on each row,
// and checks the model of the rules against each.

#ifndef CHECKER_TESTS_READING_RULES_H
#define CHECKER_TESTS_READING_RULES_H

#include "facts/checker_facts.h"
#include "model.h"

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace rules
{

// The reader's sizes, as the source defines them (CMake reads them), so
// that the cases at their edges move with them.
constexpr std::size_t first_read = CHECKER_FIRST_READ;
constexpr std::size_t block = CHECKER_BLOCK;
constexpr std::size_t chunk = CHECKER_CHUNK;

// In the order of the command line: the judged file first.
struct ReadCase {
	std::string name;
	std::string judged;
	std::string reference;
	Score score;
};

// A row prints as its name, in GoogleTest's messages.
inline std::ostream &
operator<<(std::ostream &os, const ReadCase &c)
{
	return os << c.name;
}

// A score as the checker writes it, its line end aside: the full score as
// the checker's own definitions give it.
inline std::string
score_text(Score s)
{
	return s == full ? CHECKER_FULL_SCORE : "0";
}

inline std::string
repeat(const std::string &s, std::size_t n)
{
	std::string out;
	while (n--)
		out += s;
	return out;
}

// A byte's code as case names show it: two hex digits.
inline std::string
hex(int byte)
{
	char text[8];
	std::snprintf(text, sizeof text, "%02X", byte & 0xff);
	return text;
}

inline std::vector<ReadCase>
read_cases()
{
	// Bytes written apart, so that no hex escape runs into the next digit.
	const std::string bom = "\xef\xbb\xbf", nul(1, '\0'), ctrl_z = "\x1a",
	                  seven = "7";
	std::vector<ReadCase> t = {
	    {"Plain", "7", "7", full},
	    {"BlankLinesAndTabs", "\n\n\t \t\n7", "7", full},
	    {"EveryWhitespaceByte", " \t\n\v\f\r7", "7", full},
	    {"PlusAndLeadingZeros", "+007", "7", full},
	    {"FractionEndsNumber", "7.9", "7", full},
	    {"CommaEndsNumber", "7,5", "7", full},
	    {"ExponentEndsNumber", "7e3", "7", full},
	    {"SecondNumberIgnored", "7 8", "7", full},
	    {"LettersEndNumber", "7abc", "7", full},
	    {"NulEndsNumber", "7" + nul + "8", "7", full},
	    {"HighByteEndsNumber", "7\xff", "7", full},
	    {"SignEndsNumber", "7-1", "7", full},
	    // The bytes either side of the digits, '/' and ':', are no digits:
	    // not where the value starts (a reader that takes them for digits
	    // reads 0 there), nor after the sign or the zeros, nor after the
	    // number.
	    {"SlashBefore", "/7", "0", zero},
	    {"ColonBefore", ":7", "0", zero},
	    {"SlashAfterSign", "-/7", "0", zero},
	    {"ColonAfterSign", "+:7", "0", zero},
	    {"SlashAfterZeros", "00/7", "7", zero},
	    {"ColonAfterZeros", "00:7", "7", zero},
	    {"SlashEndsNumber", "7/", "7", full},
	    {"ColonEndsNumber", "7:", "7", full},
	    {"SlashEndsZeros", "00/", "0", full},
	    {"ColonEndsZeros", "00:", "0", full},
	    {"FirstNumberCounts", "8 7", "7", zero},
	    {"LongerNumber", "70", "7", zero},
	    {"Negated", "-7", "7", zero},
	    {"SpaceAfterSign", "- 7", "7", zero},
	    {"TwoSigns", "+-7", "7", zero},
	    {"TwoPlusSigns", "++7", "7", zero},
	    {"SignAlone", "-", "0", zero},
	    {"Letters", "abc", "7", zero},
	    {"Empty", "", "7", zero},
	    {"WhitespaceOnly", " \n\t\r\n", "0", zero},
	    {"ByteOrderMark", bom + "7", "7", zero},
	    {"NulBefore", nul + "7", "7", zero},
	    {"NoBreakSpaceBefore", "\xa0" + seven, "7", zero},
	    {"NextLineBefore", "\x85" + seven, "7", zero},
	    {"BackspaceBefore", "\b7", "7", zero},
	    {"ShiftOutBefore", "\x0e" + seven, "7", zero},
	    {"FileSeparatorBefore", "\x1c" + seven, "7", zero},
	    {"NegativeZero", "-0", "0", full},
	    {"HexPrefixReadsZero", "0x1F", "0", full},
	    {"HexPrefixIsNoSeven", "0x1A", "7", zero},
	    {"OctalLooksDecimal", "017", "17", full},
	    {"NoGrouping", "1,2", "12", zero},
	    {"GroupingReadsFirst", "1,2", "1", full},
	    {"ExponentIgnored", "1e3", "1000", zero},
	    {"ExponentReadsMantissa", "1e3", "1", full},
	    {"Maximum", "2147483647", "2147483647", full},
	    {"Minimum", "-2147483648", "-2147483648", full},
	    {"OnePastMaximum", "2147483648", "2147483647", zero},
	    {"OnePastMaximumVsSeven", "2147483648", "7", zero},
	    {"OnePastMaximumVsMinimum", "2147483648", "-2147483648", zero},
	    {"OnePastMinimum", "-2147483649", "-2147483648", zero},
	    {"OnePastMinimumVsMaximum", "-2147483649", "2147483647", zero},
	    // Values that alias an in-range one if a reader wraps or truncates.
	    {"Wraps32ToMinusOne", "4294967295", "-1", zero},
	    {"Wraps32ToZero", "4294967296", "0", zero},
	    {"Wraps32ToSeven", "4294967303", "7", zero},
	    {"NegativeWraps32ToSeven", "-4294967289", "7", zero},
	    {"TenDigitsWrap", "9999999999", "1410065407", zero},
	    {"Int64MaxTruncates", "9223372036854775807", "-1", zero},
	    {"Wraps64ToSeven", "18446744073709551623", "7", zero},
	    {"HugeNumber", std::string(5000, '9'), "0", zero},
	    // The reference follows the same rules, and equality is numeric.
	    {"ReferenceWithSignAndZeros", "7", "\n +007\n", full},
	    {"ReferenceNegativeZero", "+0", "-0", full},
	    {"ReferenceTrailingText", "42", "42 is the answer", full},
	    // Leading zeros do not count towards the range.
	    {"ManyLeadingZeros", std::string(100000, '0') + "7", "7", full},
	    {"ManyLeadingZerosMaximum", std::string(100000, '0') + "2147483647",
	     "2147483647", full},
	    {"ManyLeadingZerosMinimum",
	     "-" + std::string(70000, '0') + "2147483648", "-2147483648", full},
	    {"ManyLeadingZerosPastMaximum",
	     std::string(100000, '0') + "2147483648", "2147483647", zero},
	    {"OnlyZeros", std::string(100000, '0'), "0", full},
	    {"LongWhitespace", std::string(300000, ' ') + "-5", "-5", full},
	    {"CrLfRunAcrossBuffers", repeat("\r\n", 70000) + "7", "7", full},
	    // Line ends and the end-of-file byte, which text mode on some
	    // platforms rewrites: CR and LF are whitespace, and Ctrl-Z (0x1A)
	    // is not, so before the number it leaves no value and after it
	    // ends the number, as an end of file would.
	    {"CrLfAround", "\r\n7\r\n", "7", full},
	    {"LoneCrAround", "\r7\r", "7", full},
	    {"CrLfReference", "-12", "\r\n-12\r\n", full},
	    {"CrEndsNumber", "1\r2", "12", zero},
	    {"CrLfEndsNumber", "1\r\n2", "12", zero},
	    {"CtrlZBefore", ctrl_z + "7", "7", zero},
	    {"CtrlZAfterWhitespace", " \r\n" + ctrl_z + "7", "7", zero},
	    {"CtrlZAfter", "7" + ctrl_z + "8", "7", full},
	    {"CtrlZInReference", "7", "7" + ctrl_z + "8", full},
	    // A longer reference read before must leave nothing that a read
	    // past the judged file's end could pick up.
	    {"NothingPastEndAfterSpaces", std::string(15, ' '),
	     std::string(16, ' ') + "7", zero},
	    {"NothingPastEndAfterZeros", "+" + std::string(15, '0'),
	     std::string(17, '0') + "7", zero},
	    {"NothingPastEndAfterShortZeros", "+0", std::string(16, '0') + "7",
	     zero},
	    {"NothingPastEndAfterMinus", "-", "00", zero},
	    {"NothingPastEndAfterPlus", "+", "+0", zero},
	    {"NothingPastEndAfterSpacedSign", "  -", "0000", zero},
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
		     "7", zero});
		for (std::size_t at : {0u, 15u}) {
			t.push_back({"StrayInLineFeeds" + hex(stray) + "At" +
			                 std::to_string(at),
			             std::string(at, '\n') + s +
			                 std::string(40, '\n') + "7",
			             "7", zero});
		}
	}
	// And any other byte inside a long run of leading zeros ends it.
	for (char stray : {'/', '1', ':', ' '}) {
		t.push_back(
		    {"StrayInZeros" + hex(stray),
		     std::string(40, '0') + stray + std::string(40, '0') + "7",
		     "7", zero});
	}
	// Sixteen bytes that are not zeros, where the zeros end: at the first
	// digit, after a few zeros, and just after the first read.  A reader
	// that skips them as zeros reads the 7 after them.
	for (std::size_t zeros :
	     {std::size_t{0}, std::size_t{3}, first_read, first_read + 3}) {
		t.push_back({"NonZerosAfter" + std::to_string(zeros) + "Zeros",
		             std::string(zeros, '0') + "123456abcdefghij7", "7",
		             zero});
	}
	for (std::size_t zeros : {std::size_t{1}, first_read}) {
		for (char filler : {'1', '/', ' '}) {
			t.push_back({"Run" + hex(filler) + "After" +
			                 std::to_string(zeros) + "Zeros",
			             std::string(zeros, '0') +
			                 std::string(16, filler) + "7",
			             "7", zero});
		}
	}

	// Long padding is tested a block at a time, eight bytes to a word: a
	// stray byte at the edges of a word and of a block, in each of the
	// first five words, in the first read and in the next, ends the run,
	// whatever whitespace surrounds it.  The zeros follow a sign, so that
	// they begin off a word's edge, and their words are the whitespace's
	// shifted by one.
	const std::size_t run = first_read + 2 * block;
	const std::string mixed = repeat(" \t\n\v\f\r", run / 6 + 1);
	for (std::size_t at : std::set<std::size_t>{
	         0, 1, 7, 8, 15, 31, 39, block - 8, block - 1, block,
	         first_read + 7, first_read + block - 1, first_read + block}) {
		const std::string where = "At" + std::to_string(at);
		for (int stray : {0x08, 0x0e, 0x21, 0xa0, 0xff}) {
			std::string judged = mixed + "7";
			judged[at] = static_cast<char>(stray);
			t.push_back({"StrayInBlock" + hex(stray) + where,
			             judged, "7", zero});
		}
		for (int stray : {0x31, 0x2f, 0xb0}) {
			std::string judged = "+" + std::string(run, '0') + "7";
			judged[1 + at] = static_cast<char>(stray);
			t.push_back({"StrayInZeroBlock" + hex(stray) + where,
			             judged, "7", zero});
		}
	}

	// Numbers, signs and zero runs that straddle the common buffer sizes
	// of stream and file implementations, and the checker's own: the
	// first read, then chunks.
	for (std::size_t boundary : std::set<std::size_t>{
	         4096, 8192, 65536, 131072, first_read, first_read + chunk,
	         first_read + 2 * chunk}) {
		const std::string at = std::to_string(boundary);
		for (std::size_t before : {1u, 2u, 5u, 10u}) {
			const std::string pad(boundary - before, '\n');
			const std::string tag =
			    at + "Less" + std::to_string(before);
			t.push_back({"MinimumAcross" + tag, pad + "-2147483648",
			             "-2147483648", full});
			t.push_back({"ElevenDigitsAcross" + tag,
			             pad + "21474836470", "2147483647", zero});
			t.push_back(
			    {"ZerosAcross" + tag,
			     std::string(boundary - before, '0') + "12x", "12",
			     full});
		}
		t.push_back({"SignAtEndOfBuffer" + at,
		             std::string(boundary - 1, ' ') + "-12", "-12",
		             full});
		t.push_back({"DigitAfterBuffer" + at,
		             std::string(boundary - 10, ' ') + "21474836470",
		             "2147483647", zero});
		t.push_back({"NumberFillsBuffer" + at,
		             std::string(boundary - 10, ' ') + "2147483647",
		             "2147483647", full});
		t.push_back({"WhitespaceFillsFile" + at,
		             std::string(boundary, '\t'), "0", zero});
		// A file of digits that ends where a read ends: the read
		// after it brings nothing, and what the buffer held stays
		// unread.
		t.push_back({"DigitsFillFile" + at,
		             std::string(boundary - 10, '0') + "2147483647",
		             "2147483647", full});
	}
	return t;
}

// The README's reading table, its rows once, here beside the cases they
// show: each row's cases of read_cases(), by name, as the README shows
// each judged file, all against the answer 7; what they read as comes
// from the model, and why a row reads no value where the model gives
// none.  facts/reading_table.cpp prints it for the documents.
struct ShownCase {
	const char *name;
	const char *shown;
};

struct ShownRow {
	std::vector<ShownCase> cases;
	const char *why_no_value;
};

inline std::vector<ShownRow>
readme_rows()
{
	return {
	    {{{"Plain", "`7`"}}, ""},
	    {{{"BlankLinesAndTabs", "blank lines and tabs, then `7`"}}, ""},
	    {{{"PlusAndLeadingZeros", "`+007`"}}, ""},
	    {{{"FractionEndsNumber", "`7.9`"},
	      {"CommaEndsNumber", "`7,5`"},
	      {"ExponentEndsNumber", "`7e3`"},
	      {"LettersEndNumber", "`7abc`"},
	      {"SecondNumberIgnored", "`7 8`"}},
	     ""},
	    {{{"LongerNumber", "`70`"},
	      {"FirstNumberCounts", "`8 7`"},
	      {"Negated", "`-7`"}},
	     ""},
	    {{{"SpaceAfterSign", "`- 7`"},
	      {"TwoSigns", "`+-7`"},
	      {"Letters", "`abc`"},
	      {"Empty", "empty file"}},
	     ""},
	    {{{"ByteOrderMark", "a byte-order mark, then `7`"}}, ""},
	    {{{"HexPrefixIsNoSeven", "`0x1A`"}}, ""},
	    {{{"OnePastMaximumVsSeven", "`2147483648`"},
	      {"Wraps32ToSeven", "`4294967303`"}},
	     "out of range, "},
	};
}

} // namespace rules

#endif
