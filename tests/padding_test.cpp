// Padding before the answer is tested a block of many bytes at a time, on
// whole words.  A block test that takes a block for padding when a byte of
// it is not skips that byte, and the answer after it is read, so a wrong
// block test shows in a verdict.  Each row puts odd bytes (one of every
// value in every lane of a word, pairs, whole blocks of one value, twins
// words apart) into a long run of padding, with the answer after the run,
// and judges every such file against the model of the rules.
//
// CHECKER_BLOCK_STEP=N tests every Nth case only (byte value, pair or
// twins), a different share in each row, for a checker that runs slowly
// (under an emulator, say).

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using harness::operator<<;

// The reader's block, of words, as the source defines it (CMake reads it).
constexpr std::size_t block_words = CHECKER_BLOCK / 8;

// What odd bytes a row puts into the padding.
enum class Odd {
	// One of every value in every lane, each case in another of a block's
	// words from where the row begins.
	spread,
	// Two edge bytes side by side, in every lane.
	pairs,
	// A whole block of one byte, of every value.
	run,
	// One byte at the same lane of two words of a block, whose marks a
	// block test must never let cancel.
	twins
};

struct BlockCase {
	std::string name;
	std::string padding; // repeated to fill the run
	std::string prefix;  // in place of the run's first bytes
	std::size_t at;      // where the odd bytes begin
	Odd odd;
	std::size_t row; // which share of the byte values a step leaves
};

// Bytes either side of the classes' edges and of the top bit, which a
// carry from one lane into the next could hide.
const unsigned char edge_bytes[] = {0x00, 0x08, 0x0e, 0x1f, 0x21,
                                    0x2f, 0x31, 0x7f, 0x80, 0xff};

// A byte below the whitespace, one above it, and one with the top bit.
const unsigned char twin_bytes[] = {0x00, 0x21, 0xff};

// Odd bytes at their offsets.
using Placement = std::vector<std::pair<std::size_t, unsigned char>>;

// The run of padding a row's cases share: the padding repeated, the
// prefix in place of its first bytes.  It goes on for 64 KiB past where
// the odd bytes begin, so that a block test that strays past its block
// meets padding there, which it would take for its own.
std::string
padding_run(const BlockCase &c)
{
	const std::size_t length = c.at + (64 << 10);
	std::string s;
	s.reserve(length + 1);
	while (s.size() < length)
		s += c.padding;
	s.resize(length);
	s.replace(0, c.prefix.size(), c.prefix);
	return s;
}

// The run with the odd bytes in place, then the answer, which is read only
// if a block test skips them.
std::string
judged_file(const std::string &run, const Placement &odd)
{
	std::string s = run;
	for (const auto &[at, byte] : odd)
		s[at] = static_cast<char>(byte);
	return s + "7";
}

// The cases of a row: all of them, or every step-th byte value.
std::vector<Placement>
placements(const BlockCase &c, std::size_t step)
{
	std::vector<Placement> t;
	const auto byte = [](std::size_t b) {
		return static_cast<unsigned char>(b);
	};
	switch (c.odd) {
	case Odd::spread:
		// Byte value b in lane l goes to word b plus l eighths of a
		// block, so that each value meets eight words apart and the
		// cases reach every word of a block.
		for (std::size_t lane = 0; lane < 8; ++lane)
			for (std::size_t b = c.row % step; b < 256; b += step)
				t.push_back(
				    {{c.at + lane +
				          8 * ((b + block_words / 8 * lane) %
				               block_words),
				      byte(b)}});
		break;
	case Odd::pairs:
		for (std::size_t lane = 0; lane + 1 < 8; ++lane)
			for (unsigned char a : edge_bytes)
				for (unsigned char b : edge_bytes)
					t.push_back({{c.at + lane, a},
					             {c.at + lane + 1, b}});
		break;
	case Odd::run:
		for (std::size_t b = c.row % step; b < 256; b += step) {
			Placement p;
			for (std::size_t k = 0; k < CHECKER_BLOCK; ++k)
				p.push_back({c.at + k, byte(b)});
			t.push_back(p);
		}
		break;
	case Odd::twins:
		// Every pair of the words 8 k + 1 of a block, each pair with
		// another byte and lane.
		for (std::size_t first = 1; first < block_words; first += 8)
			for (std::size_t second = first + 8;
			     second < block_words; second += 8) {
				const std::size_t lane = t.size() % 8;
				const unsigned char b =
				    twin_bytes[t.size() % 3];
				t.push_back({{c.at + 8 * first + lane, b},
				             {c.at + 8 * second + lane, b}});
			}
		break;
	}
	// Of the pairs and twins, as of the byte values, every step-th.
	if (step > 1 && (c.odd == Odd::pairs || c.odd == Odd::twins)) {
		std::vector<Placement> some;
		for (std::size_t i = c.row % step; i < t.size(); i += step)
			some.push_back(t[i]);
		t.swap(some);
	}
	return t;
}

std::vector<BlockCase>
block_cases()
{
	// The cases spread over the words of the first block of the first
	// read, and of the second block of the second read, so that every word
	// of a block, whatever the order its test takes them in, holds odd
	// bytes, first in a read and after a block of padding.
	const std::size_t second = CHECKER_FIRST_READ + CHECKER_BLOCK;
	const struct {
		const char *name;
		std::size_t at;
		Odd odd;
	} rows[] = {{"FirstRead", 0, Odd::spread},
	            {"SecondRead", second, Odd::spread},
	            {"PairsWord9", 72, Odd::pairs},
	            {"Run", second, Odd::run},
	            {"Twins", second, Odd::twins}};
	const std::pair<const char *, std::string> paddings[] = {
	    {"Mixed", " \t\n\v\f\r"}, {"Zeros", "0"},
	    {"Spaces", " "},          {"Tabs", "\t"},
	    {"LineFeeds", "\n"},      {"VerticalTabs", "\v"},
	    {"FormFeeds", "\f"},      {"Returns", "\r"}};
	std::vector<BlockCase> t;
	for (const auto &[pad, bytes] : paddings)
		for (const auto &r : rows)
			t.push_back({pad + std::string(r.name), bytes, "", r.at,
			             r.odd, t.size()});
	// Zeros after a sign begin off a word's edge, so the first block of
	// them that is tested follows bytes tested one by one, and may be all
	// odd.
	t.push_back({"ZerosRunAfterSign", "0", "+", 8, Odd::run, t.size()});
	return t;
}

using Blocks = harness::Table<testing::Test, BlockCase>;

// The offsets a row tries, every CHECKER_BLOCK_STEP-th of them (default
// every one): fewer, where each run costs more (an emulator's).
std::size_t
block_step()
{
	const std::size_t step = harness::env_number("CHECKER_BLOCK_STEP", 1);
	if (step == 0 || step > 256)
		harness::refuse_variable("CHECKER_BLOCK_STEP",
		                         std::getenv("CHECKER_BLOCK_STEP"),
		                         "not 1 to 256");
	return step;
}

// Where a placement put its bytes, for a failure's message.
std::string
placement_text(const Placement &p)
{
	std::string bytes = "offset " + std::to_string(p[0].first) + ", byte " +
	                    std::to_string(p[0].second);
	if (p.size() > 1)
		bytes += ", and " + std::to_string(p.size() - 1) +
		         " more to offset " + std::to_string(p.back().first);
	return bytes;
}

TEST_P(Blocks, OddByteEndsPadding)
{
	const BlockCase &c = GetParam();
	const std::vector<Placement> cases = placements(c, block_step());
	const std::string run = padding_run(c);

	const std::vector<std::string> disagreements =
	    harness::disagreements_with_model(
	        cases.size(),
	        [&](std::size_t i) {
		        return harness::FilePair{judged_file(run, cases[i]),
		                                 "7"};
	        },
	        [&](std::size_t i) {
		        return placement_text(cases[i]);
	        });

	EXPECT_TRUE(harness::nothing_went_wrong(disagreements));
}

INSTANTIATE_TEST_SUITE_P(Table, Blocks, testing::ValuesIn(block_cases()),
                         harness::ByName());

} // namespace
