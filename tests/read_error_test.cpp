// Read errors: a read, or a close, that fails, as a failing disk or
// network file system makes it fail, made so by strace's fault injection in
// one chosen call of a run; and the failure's message, which must go out in
// one write.

#include "facts/packages.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using harness::platform_line;
using harness::operator<<;
using harness::Outcome;

// A read that fails, as a failing disk or network file system makes it fail,
// after earlier reads of the file succeeded.  The bytes up to the one that
// ends the number settle the outcome, so a failure after that byte changes
// nothing; a failure before it leaves the number unread, as does one on the
// read that would find the end of a number that ends the file, which might
// have gone on.  strace injects the failure into the one read chosen.

// Runs under strace, which can make a chosen system call fail.
class Traced : public harness::OwnDirectory
{
protected:
	void SetUp() override
	{
		harness::OwnDirectory::SetUp();
		if (!harness::have_tool("strace -V"))
			GTEST_SKIP() << "strace not found (Debian: "
			             << packages::of("strace") << ")";
	}

	// The calls of one name on the file that the traced run opened from
	// path: what each returned, and its index among all of the run's
	// calls of that name.  An open is on the file when it names the path,
	// any other call when it is given the file's descriptor.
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
			const bool opens = l.rfind("open", 0) == 0;
			const bool names = l.find(quoted) != std::string::npos;
			if (l.rfind(call, 0) == 0) {
				++n;
				if (opens ? names
				          : std::stol(l.substr(call.size())) ==
				                fd) {
					r.results.push_back(result(l));
					r.index.push_back(n);
				}
			}
			// A descriptor of the file ends when another file
			// opens under its number.
			if (opens) {
				if (names)
					fd = result(l);
				else if (result(l) == fd)
					fd = -1;
			}
		}
		return r;
	}

	// The first call on file in the traced run of the first of names that
	// makes one (read or, as musl reads, readv; open or openat), and its
	// index among the run's calls of that name, which strace's fault
	// injection counts; an empty name when none does.
	struct Call {
		std::string name;
		int index = 0;
	};

	Call first_call(const std::string &log, const std::string &file,
	                const std::vector<std::string> &names)
	{
		for (const std::string &name : names) {
			const Calls calls = traced_calls(log, file, name);
			if (!calls.index.empty())
				return {name, calls.index[0]};
		}
		return {};
	}

	// strace's fault injection: a failure with error, as strace names
	// it, of the index-th call of name in the run.
	static std::string fault_injection(const std::string &name, long index,
	                                   const std::string &error = "EIO")
	{
		return "inject=" + name + ":error=" + error +
		       ":when=" + std::to_string(index);
	}

	// That the n-th call of name on file, counted from 1, failed in the
	// traced run: where it did not, strace's injection missed the call
	// meant, and the outcome says nothing of a failure.
	testing::AssertionResult nth_failed(const std::string &log,
	                                    const std::string &file,
	                                    const std::string &name,
	                                    std::size_t n)
	{
		const Calls calls = traced_calls(log, file, name);
		if (calls.results.size() >= n && calls.results[n - 1] == -1)
			return testing::AssertionSuccess();
		return testing::AssertionFailure()
		       << "no " << name << " " << n << " of " << file
		       << " failed:\n"
		       << read(log);
	}

	// The checker's reads of a long file: the call it reads with (read
	// or, as musl reads, readv), empty where it reads by other means,
	// and what each of those calls on the file returned.
	struct Reads {
		std::string call;
		Calls calls;
	};

	static constexpr std::size_t long_file = std::size_t{1} << 20;

	Reads reads_of_long_file(const std::string &file)
	{
		write(file, std::string(long_file, ' '));
		run_traced("probe.log");
		Reads r;
		r.call = first_call("probe.log", file, {"read", "readv"}).name;
		if (!r.call.empty())
			r.calls = traced_calls("probe.log", file, r.call);
		return r;
	}

	// The bytes that the first n of the calls brought.
	static std::size_t bytes_of_first(const Calls &calls, std::size_t n)
	{
		std::size_t bytes = 0;
		for (std::size_t i = 0; i < n; ++i)
			bytes += static_cast<std::size_t>(calls.results[i]);
		return bytes;
	}

	// The read, counted from 1, that brings the byte at offset of a
	// file of size bytes; one past the last where the file ends before
	// it.
	static std::size_t read_that_brings(const Calls &reads,
	                                    std::size_t offset,
	                                    std::size_t size)
	{
		std::size_t seen = 0;
		for (std::size_t i = 0; i < reads.results.size(); ++i) {
			seen += static_cast<std::size_t>(reads.results[i]);
			if (offset < size && offset < seen)
				return i + 1;
		}
		return reads.results.size() + 1;
	}

	// The writes to standard error in the traced run, by write() or
	// writev().
	int writes_to_stderr(const std::string &log)
	{
		int writes = 0;
		std::istringstream in(read(log));
		for (std::string l; std::getline(in, l);)
			writes += l.rfind("write(2,", 0) == 0 ||
			          l.rfind("writev(2,", 0) == 0;
		return writes;
	}

	// A reference name, of no file, that makes the failure's message
	// exactly bytes long: beside the bytes of a message that are not the
	// name, as a probe with a name of 300 bytes finds them, control bytes,
	// each written as four, and plain ones for the rest.  A throw, which
	// ends the test, where the probe does not fail as a missing reference
	// makes it.
	std::string reference_for_message(std::size_t bytes)
	{
		// Every name this long is too long, so the message differs
		// from the probe's by the name alone.
		const std::string probe(300, 'a');
		const Outcome p =
		    run_traced("probe.log", "", "write,writev", probe);
		const testing::AssertionResult failed =
		    harness::judge_failed(p, {"reference-answer"});
		if (!failed)
			throw std::runtime_error(
			    std::string("the probe of the message's length: ") +
			    failed.message());
		const std::size_t rest = bytes - (p.err.size() - probe.size());
		return std::string(rest % 4, 'a') +
		       std::string(rest / 4, '\x01');
	}

	// Runs the checker on the judged file and reference under strace,
	// which logs the calls named into log, and makes one fail where
	// inject, a fault injection, asks.
	Outcome
	run_traced(const std::string &log, const std::string &inject = "",
	           const std::string &calls = "open,openat,read,readv,close",
	           const std::string &reference = "reference")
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
		return run_checker_here(arguments("judged", reference),
		                        harness::running_under(strace));
	}

	// Writes a right answer on both sides and runs it traced into log,
	// as the cases that fail one call of it find the call.
	void trace_right_answer(const std::string &log)
	{
		write("judged", "7");
		write("reference", "7");
		run_traced(log);
	}
};

// Each row makes a file of padding, then the number and what follows it.
// The padding fills the first whole reads that the checker makes of a long
// file, and then lead bytes more, or stops -lead bytes short of them.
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

// A row's file, and the offset of the byte that ends its number, just
// past its digits: padding of filled bytes, what the first whole reads of
// a long file brought, and lead more, then the number and its rest.
struct RowFile {
	std::string bytes;
	std::size_t number_end;
};

RowFile
padded_row_file(const ReadErrorCase &c, std::size_t filled)
{
	const auto padding =
	    static_cast<std::size_t>(static_cast<long>(filled) + c.lead);
	return {std::string(padding, c.pad) + c.number + c.rest,
	        padding + std::strlen(c.number)};
}

class FailingRead : public harness::Table<Traced, ReadErrorCase>
{
protected:
	// A row's file as the checker reads it with nothing failing: the
	// call it reads with, each of those calls on the file, the one,
	// counted from 1, that brings the byte that ends the number, and
	// what kept the row from being made as it means, if anything did.
	struct PlainReads {
		std::string call;
		Calls calls;
		std::size_t brings = 0;
		std::vector<std::string> unmade;
	};

	// Makes the row's files, the padding sized by the reads of a long
	// file, and reads them plainly.  The call is empty where the checker
	// reads by other means.
	PlainReads read_row_plainly(const ReadErrorCase &c)
	{
		PlainReads plain;
		write(is_judged(c) ? "reference" : "judged", c.other);
		const Reads probe = reads_of_long_file(c.file);
		plain.call = probe.call;
		const auto whole = static_cast<std::size_t>(c.whole);
		if (plain.call.empty())
			return plain;
		if (probe.calls.results.size() < whole) {
			plain.unmade.push_back(
			    "a long file read in fewer reads "
			    "than " +
			    std::to_string(whole));
			return plain;
		}
		const std::size_t filled = bytes_of_first(probe.calls, whole);
		if (filled >= long_file)
			plain.unmade.push_back("a long file read in few goes");
		const RowFile file = padded_row_file(c, filled);
		write(c.file, file.bytes);
		run_traced("plain.log");
		plain.calls = traced_calls("plain.log", c.file, probe.call);
		if (plain.calls.results.empty())
			plain.unmade.push_back("no " + plain.call + " of " +
			                       c.file +
			                       " with nothing failing");
		const std::string wrong_score = harness::score_disagreement(
		    read("score"), platform_line(c.score));
		if (!wrong_score.empty())
			plain.unmade.push_back("with nothing failing, " +
			                       wrong_score);
		plain.brings = read_that_brings(plain.calls, file.number_end,
		                                file.bytes.size());
		return plain;
	}

	static bool is_judged(const ReadErrorCase &c)
	{
		return std::string(c.file) == "judged";
	}

	// What the message of a failed read of the row's file holds.
	std::string read_failure(const ReadErrorCase &c) const
	{
		return std::string(is_judged(c) ? "judged-output "
		                                : "reference-answer ") +
		       path(c.file) + ": cannot read: ";
	}

	// How a run whose read n fails must end, and the score line it leaves:
	// after the read that brings the byte that ends the number, as with
	// nothing failing; up to it, EIO is the host's reason, on either
	// side, a failure of the judge, with the 0 still written.
	struct Due {
		harness::Ending ending;
		std::string score;
	};

	Due due_when_read_fails(const ReadErrorCase &c, const PlainReads &plain,
	                        std::size_t n) const
	{
		if (n > plain.brings)
			return {harness::verdict(), platform_line(c.score)};
		return {harness::judge_failure({read_failure(c)}),
		        platform_line("0")};
	}

	// Makes each of the row's reads fail in turn, in a run of its own;
	// returns each run that ended otherwise than it must, and stops at a
	// run where strace's injection missed the read meant.
	std::vector<std::string>
	misjudged_read_failures(const ReadErrorCase &c, const PlainReads &plain)
	{
		std::vector<std::string> wrong;
		const std::size_t reads = plain.calls.results.size();
		for (std::size_t n = 1; n <= reads; ++n) {
			const std::string which =
			    "read " + std::to_string(n) + " of " +
			    std::to_string(reads) + " fails: ";
			const Outcome r = run_traced(
			    "failed.log",
			    fault_injection(plain.call,
			                    plain.calls.index[n - 1]));
			const testing::AssertionResult failed =
			    nth_failed("failed.log", c.file, plain.call, n);
			if (!failed) {
				wrong.push_back(which + failed.message());
				return wrong;
			}
			const Due due = due_when_read_fails(c, plain, n);
			const testing::AssertionResult ended =
			    harness::ended_as(r, due.ending);
			const std::string wrong_score =
			    harness::score_disagreement(read("score"),
			                                due.score);
			if (!ended)
				wrong.push_back(which + ended.message());
			if (!wrong_score.empty())
				wrong.push_back(which + wrong_score);
		}
		return wrong;
	}
};

TEST_P(FailingRead, CountsOnlyBeforeNumberEnds)
{
	const ReadErrorCase &c = GetParam();
	const PlainReads plain = read_row_plainly(c);
	if (plain.call.empty())
		GTEST_SKIP() << "the checker command reads " << c.file
		             << " by other means than read() or readv()";
	ASSERT_TRUE(harness::nothing_went_wrong(plain.unmade));

	const std::vector<std::string> wrong =
	    misjudged_read_failures(c, plain);

	EXPECT_TRUE(harness::nothing_went_wrong(wrong));
}

// The cut rows would score 5 if the bytes before a failure were taken for
// the whole file: the "7" of "70", the zeros of "007", the reference's "7"
// of "70".  A short rest leaves the read that finds the end of the file
// inside the one that brings the number.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FailingRead,
    testing::Values(
        //            name                           file         whole  lead  pad  number  rest    other  score
        ReadErrorCase{"EndsInFirstRead",             "judged",    0,     1,    ' ', "7",    "\n\n", "7",   harness::full_score},
        ReadErrorCase{"EndsInLaterRead",             "judged",    1,     100,  ' ', "-7",   "x",    "-7",  harness::full_score},
        ReadErrorCase{"DigitsEndFirstRead",          "judged",    1,     -1,   ' ', "7",    "\n",   "7",   harness::full_score},
        ReadErrorCase{"DigitsEndSecondRead",         "judged",    2,     -1,   ' ', "7",    "\n",   "7",   harness::full_score},
        ReadErrorCase{"EndsFile",                    "judged",    0,     1,    ' ', "7",    "",     "7",   harness::full_score},
        ReadErrorCase{"EndsFileInLaterRead",         "judged",    1,     100,  ' ', "+7",   "",     "7",   harness::full_score},
        ReadErrorCase{"ZerosEndFile",                "judged",    1,     100,  '0', "0",    "",     "0",   harness::full_score},
        ReadErrorCase{"NumberCut",                   "judged",    1,     -1,   ' ', "70",   "\n",   "7",   "0"},
        ReadErrorCase{"ZerosCut",                    "judged",    1,     -1,   '0', "007",  "\n",   "0",   "0"},
        ReadErrorCase{"ReferenceEndsInFirstRead",    "reference", 0,     1,    ' ', "7",    "\n\n", "7",   harness::full_score},
        ReadErrorCase{"ReferenceDigitsEndFirstRead", "reference", 1,     -1,   ' ', "7",    "\n",   "7",   harness::full_score},
        ReadErrorCase{"ReferenceEndsFile",           "reference", 1,     100,  ' ', "7",    "",     "7",   harness::full_score},
        ReadErrorCase{"ReferenceNumberCut",          "reference", 1,     -1,   ' ', "70",   "\n",   "7",   "0"},
        ReadErrorCase{"ReferencePaddingCut",         "reference", 1,     100,  ' ', "7",    "\n",   "7",   harness::full_score}),
    harness::ByName());
// clang-format on

// Checkers that share a grader's log must not mix their lines, so a
// message goes out in one write, not one for each of its parts, on every C
// library: up to a chunk of the reader, which the buffer it is put together
// in holds, with room for what a C library keeps of it (stdio_slack in
// the checker).  The longest is a reference path of control bytes, each written
// as four, and a few plain ones, to make up exactly a chunk.
struct OneWriteCase {
	const char *name;
	std::size_t bytes; // the message's length; 0: as "none" gives it
};

class OneWrite : public harness::Table<Traced, OneWriteCase>
{
protected:
	// The reference the row names, of no file: "none", or one that makes
	// the message the row's length.
	std::string reference_of(const OneWriteCase &c)
	{
		return c.bytes == 0 ? "none" : reference_for_message(c.bytes);
	}

	// That the message is the row's length, where the row sets one.
	static testing::AssertionResult has_length(const std::string &message,
	                                           const OneWriteCase &c)
	{
		if (c.bytes == 0 || message.size() == c.bytes)
			return testing::AssertionSuccess();
		return testing::AssertionFailure()
		       << "a message of " << message.size() << " bytes, not "
		       << c.bytes;
	}
};

TEST_P(OneWrite, MessageGoesOutInOneWrite)
{
	const OneWriteCase &c = GetParam();
	write("judged", "7");
	const std::string reference = reference_of(c);
	// Linux passes no argument of 128 KiB or more.
	if (path(reference).size() >= 128 * 1024)
		GTEST_SKIP() << "a message of " << c.bytes
		             << " bytes needs a longer path than an argument "
		                "can be";

	const Outcome r =
	    run_traced("trace.log", "", "write,writev", reference);
	const int writes = writes_to_stderr("trace.log");
	// Windows also cuts an argument past 32767 characters.
	if (writes == 0)
		GTEST_SKIP()
		    << "the checker command writes its message by other "
		       "means than write() (wine's server, say)";

	EXPECT_TRUE(harness::judge_failed(r, {"reference-answer"}));
	EXPECT_TRUE(has_length(r.err, c));
	EXPECT_EQ(writes, 1) << "a message of " << r.err.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Table, OneWrite,
                         testing::Values(OneWriteCase{"ShortPath", 0},
                                         OneWriteCase{"LongestPath",
                                                      CHECKER_CHUNK}),
                         harness::ByName());

// A judged file whose open, or first read before its number can end,
// fails.  The solution controls whether its output exists, is a file
// that can be read, and may be read by its user: those reasons score 0.
// A directory opens on Linux and only its read fails.  It does not control
// the host's memory, file table, signals, disk or network files: a right
// answer must not silently score 0 for them, so the run fails, with the 0
// still written for a grader that ignores the status.
struct JudgedCallCase {
	const char *name;
	const char *verb;  // as the message says it: "open" or "read"
	const char *error; // as strace names it
	bool verdict;
};

// The system calls that do what the message calls verb.
std::vector<std::string>
calls_that(const std::string &verb)
{
	if (verb == "open")
		return {"open", "openat"};
	return {"read", "readv"};
}

class JudgedCall : public harness::Table<Traced, JudgedCallCase>
{
protected:
	// A verdict for the solution's reasons; else a failure, its reason
	// in the C library's words, which differ from one library to
	// another.
	harness::Ending ending_of(const JudgedCallCase &c) const
	{
		if (c.verdict)
			return harness::verdict();
		return harness::judge_failure({"judged-output " +
		                               path("judged") + ": cannot " +
		                               c.verb + ": "});
	}
};

TEST_P(JudgedCall, VerdictOnlyForSolutionsReasons)
{
	const JudgedCallCase &c = GetParam();
	trace_right_answer("plain.log");
	const Call call = first_call("plain.log", "judged", calls_that(c.verb));
	if (call.name.empty())
		GTEST_SKIP() << "the checker command does not " << c.verb
		             << " the judged file by the calls it is known to";

	const Outcome r = run_traced(
	    "failed.log", fault_injection(call.name, call.index, c.error));

	ASSERT_TRUE(nth_failed("failed.log", "judged", call.name, 1));
	EXPECT_TRUE(harness::ended_as(r, ending_of(c)));
	EXPECT_EQ(read("score"), platform_line("0"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, JudgedCall,
    testing::Values(
        //             name                   verb    error           verdict
        JudgedCallCase{"OpenMissing",         "open", "ENOENT",       true},
        JudgedCallCase{"OpenNotADirectory",   "open", "ENOTDIR",      true},
        JudgedCallCase{"OpenNoAccess",        "open", "EACCES",       true},
        JudgedCallCase{"OpenNotPermitted",    "open", "EPERM",        true},
        JudgedCallCase{"OpenIsADirectory",    "open", "EISDIR",       true},
        JudgedCallCase{"OpenLinkLoop",        "open", "ELOOP",        true},
        JudgedCallCase{"OpenNameTooLong",     "open", "ENAMETOOLONG", true},
        JudgedCallCase{"OpenNoSuchDevice",    "open", "ENXIO",        true},
        JudgedCallCase{"OpenNoDriver",        "open", "ENODEV",       true},
        JudgedCallCase{"OpenTooLarge",        "open", "EOVERFLOW",    true},
        JudgedCallCase{"OpenNoMemory",        "open", "ENOMEM",       false},
        JudgedCallCase{"OpenFileTableFull",   "open", "ENFILE",       false},
        JudgedCallCase{"OpenTooManyOpen",     "open", "EMFILE",       false},
        JudgedCallCase{"OpenInterrupted",     "open", "EINTR",        false},
        JudgedCallCase{"OpenDiskFailed",      "open", "EIO",          false},
        JudgedCallCase{"OpenStale",           "open", "ESTALE",       false},
        JudgedCallCase{"ReadIsADirectory",    "read", "EISDIR",       true},
        JudgedCallCase{"ReadCannotBeRead",    "read", "EINVAL",       true},
        JudgedCallCase{"ReadNoAccess",        "read", "EACCES",       true},
        JudgedCallCase{"ReadNotPermitted",    "read", "EPERM",        true},
        JudgedCallCase{"ReadDiskFailed",      "read", "EIO",          false},
        JudgedCallCase{"ReadNoMemory",        "read", "ENOMEM",       false},
        JudgedCallCase{"ReadInterrupted",     "read", "EINTR",        false},
        JudgedCallCase{"ReadStale",           "read", "ESTALE",       false}),
    harness::ByName());
// clang-format on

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

class FailingClose : public harness::Table<Traced, CloseCase>
{
protected:
	// A verdict where the row gives no role, else the failure that
	// names the file by its role.
	harness::Ending ending_of(const CloseCase &c) const
	{
		if (c.failure == nullptr)
			return harness::verdict();
		return harness::judge_failure({std::string(c.failure) + " " +
		                               path(c.file) +
		                               ": cannot close"});
	}
};

TEST_P(FailingClose, FailsOnlyOnGradersSide)
{
	const CloseCase &c = GetParam();
	trace_right_answer("plain.log");
	const Calls plain = traced_calls("plain.log", c.file, "close");
	if (plain.index.empty())
		GTEST_SKIP() << "the checker command closes " << c.file
		             << " by other means than close()";

	const Outcome r =
	    run_traced("failed.log", fault_injection("close", plain.index[0]));

	EXPECT_TRUE(harness::ended_as(r, ending_of(c)));
	EXPECT_EQ(read("score"), platform_line(c.score));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingClose,
    testing::Values(
        CloseCase{"Reference", "reference", "reference-answer", "0"},
        CloseCase{"Score", "score", "score-file", harness::full_score},
        CloseCase{"Judged", "judged", nullptr, harness::full_score}),
    harness::ByName());

} // namespace
