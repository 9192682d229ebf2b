// Load and size: many checkers at once, each on its own files, and a judged
// file far larger than memory that begins with its answer.

#include "harness.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// A directory a run, numbered: each reference holds its run's number, so
// that a score landing in the wrong file shows, and every third judged
// file is wrong.
void
make_run_dirs(const fs::path &top, int runs)
{
	for (int i = 0; i < runs; ++i) {
		const fs::path d = top / std::to_string(i);
		fs::create_directory(d);
		if (!harness::write_file((d / "reference").string(),
		                         std::to_string(i) + "\n") ||
		    !harness::write_file(
		        (d / "judged").string(),
		        " " + std::to_string(i % 3 ? i : i + 1) + "\n"))
			throw std::runtime_error("cannot write " + d.string());
	}
}

// What went wrong in the run of directory i of top, labelled with its
// number; "" where it gave its verdict and the score line due, every third
// a 0.
std::string
run_dir_disagreement(const fs::path &top, std::size_t i)
{
	const std::string f = harness::disagreement(
	    top / std::to_string(i), harness::verdict(),
	    harness::platform_line(i % 3 ? harness::full_score : "0"));
	return f.empty() ? f : "run " + std::to_string(i) + ": " + f;
}

// That the run read less than a MiB in all, as /proc counts it, where the
// command is this build's own: another command's reads are its own, an
// emulator's above all.
testing::AssertionResult
read_little(long long read_bytes)
{
	if (harness::foreign_checker() ||
	    (read_bytes >= 0 && read_bytes < 1 << 20))
		return testing::AssertionSuccess();
	if (read_bytes < 0)
		return testing::AssertionFailure()
		       << "no I/O accounting in /proc";
	return testing::AssertionFailure() << "read " << read_bytes << " bytes";
}

TEST(Load, FifteenHundredRuns48AtOnce)
{
	constexpr int runs = 1500;
	constexpr unsigned at_once = 48;
	harness::TempDir tmp;
	make_run_dirs(tmp.path(), runs);

	const std::vector<std::string> failures = harness::in_parallel(
	    runs,
	    [&](std::size_t i, const harness::TempDir &) {
		    return run_dir_disagreement(tmp.path(), i);
	    },
	    at_once);

	EXPECT_TRUE(harness::nothing_went_wrong(failures));
}

// Several GiB that begin with the answer: the checker reads the answer and
// stops, instead of reading what an untrusted program padded it with.
TEST(Load, HugeJudgedFileIsNotReadThrough)
{
	constexpr long long size = 6LL << 30;
	harness::TempDir tmp;
	const std::string judged = (tmp.path() / "judged").string();
	const std::string reference = (tmp.path() / "reference").string();
	const std::string score = (tmp.path() / "score").string();
	ASSERT_TRUE(harness::write_file(judged, "123\n"));
	ASSERT_TRUE(harness::write_file(reference, "123\n"));
	std::error_code ec;
	fs::resize_file(judged, static_cast<std::uintmax_t>(size), ec);
	if (ec)
		GTEST_SKIP() << "no sparse file here: " << ec.message();

	long long read_bytes = -1;
	harness::RunOptions counted;
	counted.read_bytes = &read_bytes;
	const harness::Outcome r = harness::run_checker(
	    harness::checker_arguments(judged, reference, score),
	    tmp.path().string(), counted);

	EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(harness::read_file(score),
	          harness::platform_line(harness::full_score));
	EXPECT_TRUE(read_little(read_bytes));
}

} // namespace
