// Padding before the answer is tested a block of many bytes at a time, on
// whole words.  A block test that takes a block for padding when a byte of
// it is not skips that byte, and the answer after it is read, so a wrong
// block test shows in a verdict.  Each row puts one odd byte, of every
// value, in every lane of one word of a long run of padding, with the
// answer after the run, and judges every such file against the model of
// the rules.
//
// CHECKER_BLOCK_STEP=N tests every Nth byte value only, a different share
// in each row, for a checker that runs slowly (under an emulator, say).

#include "harness.h"
#include "model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using harness::operator<<;

struct BlockCase {
	std::string name;
	std::string padding; // repeated to fill the run
	std::size_t at;      // the offset of the word that holds the odd bytes
	bool spread;         // each case in another of the 256 words from at
	bool pairs;          // two odd bytes side by side, in place of one
	std::size_t row;     // which share of the byte values a step leaves
};

// Bytes either side of the classes' edges and of the top bit, which a
// carry from one lane into the next could hide.
const unsigned char edge_bytes[] = {0x00, 0x08, 0x0e, 0x1f, 0x21,
                                    0x2f, 0x31, 0x7f, 0x80, 0xff};

// The run of padding with the odd bytes in place: long enough to hold a
// block of any size up to 2 KiB past the odd bytes, so that the answer
// after it is read only if a block test skips them.
std::string
judged_file(const BlockCase &c, std::size_t at,
            const std::vector<unsigned char> &odd)
{
	const std::size_t length = c.at + 2048 + 4096;
	std::string s;
	while (s.size() < length)
		s += c.padding;
	s.resize(length);
	for (std::size_t k = 0; k < odd.size(); ++k)
		s[at + k] = static_cast<char>(odd[k]);
	return s + "7";
}

std::vector<BlockCase>
block_cases()
{
	// The cases spread over the first 256 words, in the first read of a
	// page and in the second read, so that every word of a block of up to
	// 2 KiB, whatever the order its test takes them in, holds odd bytes.
	const std::pair<const char *, std::size_t> reads[] = {
	    {"FirstRead", 0}, {"SecondRead", 4096}};
	const std::pair<const char *, std::string> paddings[] = {
	    {"Mixed", " \t\n\v\f\r"}, {"Zeros", "0"},
	    {"Spaces", " "},          {"Tabs", "\t"},
	    {"LineFeeds", "\n"},      {"VerticalTabs", "\v"},
	    {"FormFeeds", "\f"},      {"Returns", "\r"}};
	std::vector<BlockCase> t;
	for (const auto &[pad, bytes] : paddings) {
		for (const auto &[read, at] : reads)
			t.push_back({pad + std::string(read), bytes, at, true,
			             false, t.size()});
		t.push_back({pad + std::string("PairsWord9"), bytes, 72, false,
		             true, t.size()});
	}
	return t;
}

using Blocks = harness::Table<testing::Test, BlockCase>;

TEST_P(Blocks, OddByteEndsPadding)
{
	const BlockCase &c = GetParam();
	const std::size_t step = harness::env_number("CHECKER_BLOCK_STEP", 1);
	if (step == 0 || step > 256)
		harness::refuse_variable("CHECKER_BLOCK_STEP",
		                         std::getenv("CHECKER_BLOCK_STEP"),
		                         "not 1 to 256");
	// Each case: a lane and the odd bytes put there.
	std::vector<std::pair<std::size_t, std::vector<unsigned char>>> cases;
	if (c.pairs) {
		for (std::size_t lane = 0; lane + 1 < 8; ++lane)
			for (unsigned char a : edge_bytes)
				for (unsigned char b : edge_bytes)
					cases.push_back({lane, {a, b}});
	} else {
		for (std::size_t lane = 0; lane < 8; ++lane)
			for (std::size_t b = c.row % step; b < 256; b += step)
				cases.push_back(
				    {lane, {static_cast<unsigned char>(b)}});
	}
	// Where case i puts its odd bytes: spread, byte value b in lane l goes
	// to word b + 32 l, so that each value meets eight words apart.
	auto at = [&](std::size_t i) {
		const std::size_t word = (i + 32 * cases[i].first) % 256;
		return c.at + cases[i].first + (c.spread ? 8 * word : 0);
	};
	auto make = [&](std::size_t i) {
		return rules::Case{judged_file(c, at(i), cases[i].second), "7"};
	};
	auto label = [&](std::size_t i) {
		std::string bytes;
		for (unsigned char b : cases[i].second)
			bytes += " " + std::to_string(b);
		return "offset " + std::to_string(at(i)) + ", byte" + bytes;
	};
	for (const std::string &f : rules::run_all(cases.size(), make, label))
		ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Table, Blocks, testing::ValuesIn(block_cases()),
                         harness::ByName());

} // namespace
