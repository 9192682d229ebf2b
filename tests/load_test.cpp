// Load and size: many checkers at once, each on its own files, and a judged
// file far larger than memory that begins with its answer.

#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

TEST(Load, ThousandsOfRunsAtOnce)
{
	constexpr int runs = 1500;
	constexpr int at_once = 48;
	harness::TempDir tmp;
	for (int i = 0; i < runs; ++i) {
		const fs::path d = tmp.path() / std::to_string(i);
		fs::create_directory(d);
		// Every third answer is wrong, and each run's number is its
		// own, so that a score landing in the wrong file shows.
		ASSERT_TRUE(harness::write_file((d / "reference").string(),
		                                std::to_string(i) + "\n"));
		ASSERT_TRUE(harness::write_file(
		    (d / "judged").string(),
		    " " + std::to_string(i % 3 ? i : i + 1) + "\n"));
	}

	std::atomic<int> next{0};
	std::mutex mu;
	std::vector<std::string> failures;
	auto work = [&] {
		for (int i; (i = next++) < runs;) {
			const fs::path d = tmp.path() / std::to_string(i);
			harness::Outcome r =
			    harness::run({(d / "judged").string(), "unused",
			                  (d / "reference").string(),
			                  (d / "score").string()},
			                 d.string());
			const std::string want =
			    harness::line(i % 3 ? "5" : "0");
			const std::string got =
			    harness::slurp((d / "score").string());
			if (r.status == 0 && r.out.empty() && r.err.empty() &&
			    got == want)
				continue;
			std::lock_guard<std::mutex> lock(mu);
			failures.push_back(
			    "run " + std::to_string(i) + ": score \"" + got +
			    "\", exit status " + std::to_string(r.status));
		}
	};
	std::vector<std::thread> workers;
	for (int k = 0; k < at_once; ++k)
		workers.emplace_back(work);
	for (auto &w : workers)
		w.join();
	EXPECT_TRUE(failures.empty())
	    << failures.size() << " runs went wrong, first "
	    << failures.front();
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

	harness::Outcome r = harness::run({judged, "unused", reference, score},
	                                  tmp.path().string());
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(harness::slurp(score), harness::line("5"));
	if (!harness::foreign_checker()) {
		EXPECT_GE(r.read_bytes, 0) << "no I/O accounting in /proc";
		EXPECT_LT(r.read_bytes, 1 << 20);
	}
}

} // namespace
