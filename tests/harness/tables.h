// Tables of cases, GoogleTest's parameterised suites named by their rows,
// and many runs at once.

#ifndef CHECKER_TESTS_HARNESS_TABLES_H
#define CHECKER_TESTS_HARNESS_TABLES_H

#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace harness
{

// A table: a parameterised suite over rows of Case on the fixture, as
//	using Usage = harness::Table<Checker, UsageCase>;
template <class Fixture, class Case>
class Table : public Fixture, public testing::WithParamInterface<Case>
{
};

// A row of a table prints as its name, in GoogleTest's messages; a test
// file makes it seen with "using harness::operator<<;".
template <class Case, class = decltype(std::declval<const Case &>().name)>
std::ostream &
operator<<(std::ostream &os, const Case &c)
{
	return os << c.name;
}

// Names each test of a table after its row.
struct ByName {
	template <class Case>
	std::string operator()(const testing::TestParamInfo<Case> &info) const
	{
		return std::string(info.param.name);
	}
};

// Runs job(i, dir) for each i below count on workers threads (by default
// one per core), each with a fresh directory of its own.  A job returns an
// empty string, or what went wrong; the first few failures come back.
inline std::vector<std::string>
in_parallel(std::size_t count,
            const std::function<std::string(std::size_t, const TempDir &)> &job,
            unsigned workers = 0)
{
	if (workers == 0)
		workers = std::max(2u, std::thread::hardware_concurrency());
	std::atomic<std::size_t> next{0};
	std::mutex mu;
	std::vector<std::string> failures;
	auto work = [&] {
		TempDir dir;
		for (std::size_t i; (i = next++) < count;) {
			std::string f = job(i, dir);
			if (f.empty())
				continue;
			std::lock_guard<std::mutex> lock(mu);
			failures.push_back(f);
			if (failures.size() >= 5)
				next = count;
		}
	};
	std::vector<std::thread> threads;
	for (unsigned k = 0; k < workers; ++k)
		threads.emplace_back(work);
	for (auto &t : threads)
		t.join();
	return failures;
}

} // namespace harness

#endif
