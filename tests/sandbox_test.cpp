// The checker where locked-down grading hosts run it: as an unprivileged
// user facing files it may not read or write, under a seccomp allow-list
// that kills on any other system call, under tight resource limits, and in
// bubblewrap with nothing but its own files.  Every run must still give the
// right verdict, or, where the grader's side fails, exit 1 and say why.

#include "facts/packages.h"
#include "contract/contract.h"
#include "contract/limits.h"
#include "contract/stack.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using harness::platform_line;
using harness::operator<<;

using harness::have_tool;

class Sandbox : public harness::OwnDirectory
{
protected:
	void SetUp() override
	{
		// The seccomp list and limits are those of this build's static
		// checker; another command makes other calls.
		if (!CHECKER_STATIC || harness::foreign_checker())
			GTEST_SKIP() << "not this build's static checker";
		OwnDirectory::SetUp();
	}

	// Runs checker on judged against reference into score under wrapper.
	harness::Outcome
	judge_under(const std::vector<std::string> &wrapper,
	            const std::string &score = "score",
	            const std::string &checker = CHECKER_PATH,
	            harness::Streams streams = harness::Streams::open) const
	{
		std::vector<std::string> words = wrapper;
		words.insert(words.end(), {checker, path("judged"), "unused",
		                           path("reference"), path(score)});
		return run_command_here(words, harness::with_streams(streams));
	}

	std::string files() const
	{
		return (tmp_.path() / "files").string();
	}
};

// --- As an unprivileged user ------------------------------------------------

const std::vector<std::string> nobody{"setpriv", "--reuid=65534",
                                      "--regid=65534", "--clear-groups"};

class Unprivileged : public Sandbox
{
protected:
	void SetUp() override
	{
		Sandbox::SetUp();
		if (IsSkipped())
			return;
		if (geteuid() != 0)
			GTEST_SKIP() << "changing user needs root";
		if (!have_tool("setpriv --version"))
			GTEST_SKIP() << "setpriv not found (Debian: "
			             << packages::of("setpriv") << ")";
		// nobody must reach the checker: a copy beside its files.
		checker_ = path("checker");
		fs::copy_file(CHECKER_PATH, checker_);
		fs::permissions(checker_, fs::perms(0755));
	}

	// The copy, not the build's path, which nobody may not reach.
	harness::Outcome
	run_as_nobody(const std::string &score_name = "score") const
	{
		std::vector<std::string> w = nobody;
		w.push_back("--");
		return judge_under(w, score_name, checker_);
	}

	std::string checker_;
};

// A judged file the checker may not read is no answer, a verdict 0.  A
// reference it may not read is the grader's failure: no verdict, though the
// score file gets the 0.
TEST_F(Unprivileged, JudgedUnreadable)
{
	write("judged", "7", fs::perms::none);
	write("reference", "7");
	write("score", "", fs::perms(0666));
	EXPECT_TRUE(harness::gave_verdict(run_as_nobody()));
	EXPECT_EQ(read("score"), platform_line("0"));
}

TEST_F(Unprivileged, ReferenceUnreadable)
{
	write("judged", "7");
	write("reference", "7", fs::perms::none);
	write("score", "", fs::perms(0666));
	EXPECT_TRUE(harness::judge_failed(
	    run_as_nobody(), {"reference-answer " + path("reference") +
	                      ": cannot open: " + std::strerror(EACCES)}));
	EXPECT_EQ(read("score"), platform_line("0"));
}

// A score the checker may not write is a failure, never a silent exit 0:
// none is created in a directory it may not write, and a read-only one
// from an earlier run keeps its 5 against a wrong answer, which only the
// exit status shows.
TEST_F(Unprivileged, ScoreDirectoryNotWritable)
{
	write("judged", "7");
	write("reference", "7");
	fs::create_directory(path("locked"));
	fs::permissions(path("locked"), fs::perms(0555));
	EXPECT_TRUE(harness::judge_failed(run_as_nobody("locked/score"),
	                                  {"score-file", "cannot create"}));
	EXPECT_FALSE(fs::exists(path("locked/score")));
}

TEST_F(Unprivileged, ScoreReadOnly)
{
	write("judged", "7");
	write("reference", "8");
	write("score", "5\n", fs::perms(0444));
	EXPECT_TRUE(harness::judge_failed(
	    run_as_nobody(), {"score-file " + path("score") +
	                      ": cannot create: " + std::strerror(EACCES)}));
	EXPECT_EQ(read("score"), "5\n");
}

// --- Confined ---------------------------------------------------------------

// A fixture whose every test runs the checker under prlimit: each skips,
// naming its package, where prlimit is missing.
template <class Base> class UnderPrlimit : public Base
{
protected:
	void SetUp() override
	{
		Base::SetUp();
		if (!have_tool("prlimit --version"))
			GTEST_SKIP() << "prlimit not found (Debian: "
			             << packages::of("prlimit") << ")";
	}
};

struct Confinement {
	const char *name;
	const char *check;  // a command that succeeds when the tool is there;
	                    // empty for the seccomp launcher, built or not
	const char *needed; // the Debian package, for the skip message
	bool needs_root;
	std::vector<std::string> (*wrapper)(const std::string &files);
};

std::vector<std::string>
seccomp_allowed(const std::string &)
{
	return {SECCOMP_RUN, SYSCALLS_LIST};
}

std::vector<std::string>
seccomp_refused(const std::string &)
{
	return {SECCOMP_RUN, SYSCALLS_LIST, "--refuse"};
}

// Limits a grading host sets on a checker, looser than those the README
// states (see StatedLimits below), and with the others a host sets too.
std::vector<std::string>
limited(const std::string &)
{
	return {"prlimit",        "--as=8388608",
	        "--data=2097152", "--stack=65536",
	        "--nofile=8",     "--nproc=0",
	        "--cpu=5",        "--fsize=1024",
	        "--core=0",       "--"};
}

// An empty root holding the checker and its files' directory only, with
// no network, no /proc, no /dev, no other process.
std::vector<std::string>
bubblewrapped(const std::string &files)
{
	return {"bwrap",     "--unshare-all", "--die-with-parent",
	        "--ro-bind", CHECKER_PATH,    CHECKER_PATH,
	        "--bind",    files,           files,
	        "--"};
}

const Confinement confinements[] = {
    {"SeccompAllowList", "", packages::of("seccomp.h"), false, seccomp_allowed},
    {"SeccompRefusingTheRest", "", packages::of("seccomp.h"), false,
     seccomp_refused},
    {"TightLimits", "prlimit --version", packages::of("prlimit"), false,
     limited},
    {"Bubblewrap", "bwrap --version", packages::of("bwrap"), true,
     bubblewrapped},
};

using Confined = harness::Table<Sandbox, Confinement>;

TEST_P(Confined, ScoresAsUsual)
{
	const Confinement &c = GetParam();
	const std::string check = c.check;
	if (check.empty() ? std::string(SECCOMP_RUN).empty()
	                  : !have_tool(check))
		GTEST_SKIP() << c.name << " needs " << c.needed;
	if (c.needs_root && geteuid() != 0)
		GTEST_SKIP() << c.name << " needs root here";
	const std::vector<std::string> w = c.wrapper(files());
	write("reference", "42\n");
	for (auto [judged, want] :
	     {std::pair{"  +0042\n", harness::full_score},
	      std::pair{"41\n", "0"}, std::pair{"", "0"}}) {
		write("judged", judged);
		EXPECT_TRUE(harness::gave_verdict(judge_under(w)));
		EXPECT_EQ(read("score"), platform_line(want))
		    << "judged \"" << judged << "\"";
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Confined, testing::ValuesIn(confinements),
                         harness::ByName());

// --- Few open files -------------------------------------------------------

// A run holds the standard streams, the score file and one input at a time,
// as the reference is closed before the judged file is opened.  At that
// many open files it gives its verdict; below, it exits 1, with a score
// file that holds at most a 0, never a verdict that might be wrong.
struct DescriptorCase {
	const char *name;
	harness::Streams streams;
	int fewest; // the least RLIMIT_NOFILE that gives a verdict
};

// What a run under a limit of open files leaves: its exit status, and its
// score file's bytes, "(none)" where it made none.
struct LimitedRun {
	int status;
	std::string score;
};

class Descriptors : public harness::Table<UnderPrlimit<Sandbox>, DescriptorCase>
{
protected:
	LimitedRun judge_with_open_files(const std::string &judged, int limit,
	                                 harness::Streams streams)
	{
		write("judged", judged);
		fs::remove(path("score"));
		const harness::Outcome r = judge_under(
		    {"prlimit", "--nofile=" + std::to_string(limit), "--"},
		    "score", CHECKER_PATH, streams);
		return {r.status,
		        fs::exists(path("score")) ? read("score") : "(none)"};
	}
};

TEST_P(Descriptors, FewestGiveVerdict)
{
	const DescriptorCase &c = GetParam();
	write("reference", "7\n");
	for (int limit = 0; limit <= c.fewest + 1; ++limit) {
		for (auto [judged, want] : {std::pair{"7", harness::full_score},
		                            std::pair{"8", "0"}}) {
			const LimitedRun r =
			    judge_with_open_files(judged, limit, c.streams);
			if (limit >= c.fewest) {
				EXPECT_EQ(r.status, 0) << "at " << limit;
				EXPECT_EQ(r.score, platform_line(want))
				    << "at " << limit;
			} else {
				EXPECT_EQ(r.status, 1) << "at " << limit;
				EXPECT_TRUE(r.score == "(none)" ||
				            r.score == platform_line("0"))
				    << "at " << limit << ": " << r.score;
			}
		}
	}
}

INSTANTIATE_TEST_SUITE_P(
    Table, Descriptors,
    testing::Values(DescriptorCase{"StreamsOpen", harness::Streams::open, 5},
                    DescriptorCase{"StreamsClosed", harness::Streams::closed,
                                   2}),
    harness::ByName());

// --- A score write that fails --------------------------------------------

// A file-size limit below the score line's 2 bytes cuts the line.  With
// SIGXFSZ at its default the run dies of it; ignored, the write fails and
// the run exits 1.  Either way the file holds what of the line went out.
struct CutCase {
	const char *name;
	int fsize;
	bool ignored; // SIGXFSZ ignored on entry
	int status;   // -1 for a death by a signal
	std::string score;
};

// What of the score line a file-size limit of n bytes lets out.
std::string
score_cut(std::size_t n)
{
	return harness::platform_line(harness::full_score).substr(0, n);
}

// The bytes of the whole score line.
constexpr int score_line_size = static_cast<int>(sizeof harness::full_score);

using ScoreCut = harness::Table<UnderPrlimit<Sandbox>, CutCase>;

TEST_P(ScoreCut, HoldsWhatWentOut)
{
	const CutCase &c = GetParam();
	write("judged", "7");
	write("reference", "7");
	// An ignored signal stays ignored across exec.
	std::vector<std::string> w{
	    "sh", "-c",
	    std::string(c.ignored ? "trap '' XFSZ; " : "") + "exec \"$@\"",
	    "sh"};
	w.insert(w.end(),
	         {"prlimit", "--fsize=" + std::to_string(c.fsize), "--"});
	const harness::Outcome r = judge_under(w);
	EXPECT_EQ(r.status, c.status) << harness::outcome_text(r);
	EXPECT_EQ(read("score"), c.score);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScoreCut,
    testing::Values(CutCase{"NoByte", 0, false, -1, ""},
                    CutCase{"OneByte", 1, false, -1, score_cut(1)},
                    CutCase{"NoByteIgnored", 0, true, 1, ""},
                    CutCase{"OneByteIgnored", 1, true, 1, score_cut(1)},
                    CutCase{"WholeLine", score_line_size, false, 0,
                            score_cut(score_line_size)}),
    harness::ByName());

// What the kernel counts for a run's exec against its stack limit.
std::uint64_t
strings_size(const std::string &program,
             const std::vector<std::string> &strings)
{
	std::uint64_t n = contract::counted_path(program.size());
	for (const auto &s : strings)
		n += contract::counted_string(s.size());
	return n;
}

// The stack limit that leaves a run stack bytes beyond that count.
std::uint64_t
stack_limit_for(std::uint64_t stack, const std::string &program,
                const std::vector<std::string> &strings)
{
	return contract::stack_limit(stack, strings_size(program, strings));
}

// The arguments with each {d} standing for the run's directory, dir.
std::vector<std::string>
with_run_dir(std::vector<std::string> args, const std::string &dir)
{
	for (auto &a : args)
		for (std::size_t at = 0;
		     (at = a.find("{d}", at)) != std::string::npos;
		     at += dir.size())
			a.replace(at, 3, dir);
	return args;
}

// --- The stated limits ------------------------------------------------------

// The limits the README and the manual give a run of this build, static or
// dynamic, as contract/limits.txt states them, in bytes;
// the stack beyond the arguments and environment.
struct Limits {
	std::uint64_t as = 0, data = 0, stack = 0, nofile = 0;
};

Limits
stated_limits()
{
	if (CHECKER_STATIC)
		return {contract::as, contract::data, contract::stack,
		        contract::nofile};
	return {contract::dynamic_as, contract::dynamic_data,
	        contract::dynamic_stack, contract::nofile};
}

// This build's own checker, static or dynamic; a sanitizer's runtime
// reserves far more address space than any stated limit.
class Limited : public harness::OwnDirectory
{
protected:
	void SetUp() override
	{
		if (CHECKER_SANITIZE || harness::foreign_checker())
			GTEST_SKIP()
			    << "not this build's checker, or under a sanitizer";
		OwnDirectory::SetUp();
	}

	// The files that the paths of contract/paths.txt name.
	void write_run_files() const
	{
		for (const auto &[name, text] : contract::run_paths().files)
			write(name, text);
	}

	// A copy of the checker whose path passes 100 bytes, which the kernel
	// counts against the stack limit as it counts the arguments.
	std::string long_checker() const
	{
		const fs::path dir = tmp_.path() / std::string(100, 'p');
		fs::create_directory(dir);
		const fs::path copy = dir / "checker";
		if (!fs::exists(copy))
			fs::copy_file(CHECKER_PATH, copy);
		return copy.string();
	}

	// The checker's words for path, in the files' directory.
	std::vector<std::string> checker_for(const contract::RunPath &p) const
	{
		std::vector<std::string> words{long_checker()};
		for (const auto &a :
		     with_run_dir(p.args, (tmp_.path() / "files").string()))
			words.push_back(a);
		return words;
	}

	// What a run of checker in nothing but the environment env, under
	// the limits words, gives: its status, console and score file, as
	// one text to compare with another run's.
	std::string outcome_in(const std::vector<std::string> &env,
	                       const std::vector<std::string> &limits,
	                       const std::vector<std::string> &checker) const
	{
		std::vector<std::string> words = limits;
		words.insert(words.end(), checker.begin(), checker.end());
		fs::remove(path("score"));
		harness::RunOptions alone;
		alone.environment = &env;
		const harness::Outcome r = run_command_here(words, alone);
		const std::string got =
		    fs::exists(path("score")) ? read("score") : "(none)";
		return harness::outcome_text(r) + ", score \"" +
		       harness::escape(got) + "\"";
	}
};

// prlimit's words for the stated limits, with stack as the stack limit,
// and the others a host sets too.  The file size is left alone: it would
// cut the message when standard error is a file.
std::vector<std::string>
stated_prlimit(const Limits &stated, std::uint64_t stack)
{
	return {"prlimit",
	        "--as=" + std::to_string(stated.as),
	        "--data=" + std::to_string(stated.data),
	        "--stack=" + std::to_string(stack),
	        "--nofile=" + std::to_string(stated.nofile),
	        "--nproc=0",
	        "--core=0",
	        "--"};
}

// The kernel's strings of a run: its arguments, then its environment.
std::vector<std::string>
joined(std::vector<std::string> args, const std::vector<std::string> &env)
{
	args.insert(args.end(), env.begin(), env.end());
	return args;
}

using StatedLimits = harness::Table<UnderPrlimit<Limited>, contract::RunPath>;

// The environments a run under the stated limits is tried in: none, a few
// KiB, 40 KiB and, past 128 KiB, where the stack limit must also be four
// times their size, one of a few long strings and one of many short ones.
// In the last the pointers weigh as much as the strings, so a stack limit
// that left them out would be refused at exec.
std::vector<std::vector<std::string>>
limit_environments()
{
	std::vector<std::vector<std::string>> environments = {
	    {},
	    {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
	     "JUDGE=" + std::string(4000, 'x')},
	    {"PATH=/usr/bin:/bin", "JUDGE=" + std::string(32768, 'x')},
	    {"PATH=/usr/bin:/bin", "JUDGE=" + std::string(40960, 'x')},
	    {"PATH=/usr/bin:/bin", "JUDGE1=" + std::string(33000, 'x'),
	     "JUDGE2=" + std::string(33000, 'x'),
	     "JUDGE3=" + std::string(33000, 'x'),
	     "JUDGE4=" + std::string(33000, 'x')}};
	// V00000=x to V16999=x: 153000 bytes of strings with their NULs and
	// 136000 of pointers to them; and the first 10,000 of them.
	for (const int count : {10000, 17000}) {
		std::vector<std::string> many{"PATH=/usr/bin:/bin"};
		for (int i = 0; i < count; ++i) {
			std::string n = std::to_string(i);
			many.push_back("V" + std::string(5 - n.size(), '0') +
			               n + "=x");
		}
		environments.push_back(many);
	}
	return environments;
}

// Every path runs under the stated limits as without them, in each of the
// environments above, with the stack limit exactly as the README and the
// manual give it: the stated stack beyond the kernel's count of the
// arguments, the environment and the program's path, and past 128 KiB of
// them four times that count.
TEST_P(StatedLimits, EveryPathRunsAsWithout)
{
	const contract::RunPath &c = GetParam();
	const Limits stated = stated_limits();
	write_run_files();
	const std::vector<std::string> checker = checker_for(c);
	for (const auto &env : limit_environments()) {
		const std::vector<std::string> strings = joined(checker, env);
		const std::vector<std::string> limits = stated_prlimit(
		    stated, stack_limit_for(stated.stack, checker[0], strings));

		const std::string right = outcome_in(env, {}, checker);
		EXPECT_NE(
		    right.find("exit status " + std::to_string(c.status) + ","),
		    std::string::npos)
		    << right;
		// The stack's start moves from run to run, so each is run a
		// few times.
		for (int i = 0; i < 5; ++i)
			EXPECT_EQ(outcome_in(env, limits, checker), right)
			    << "with " << strings_size(checker[0], strings)
			    << " bytes of arguments and environment";
	}
}

INSTANTIATE_TEST_SUITE_P(Table, StatedLimits,
                         testing::ValuesIn(contract::run_paths().paths),
                         harness::ByName());

// A static checker runs where the grading system may put it: alone in an
// empty root, beside nothing but its three files.
using EmptyRoot = harness::OwnDirectory;

TEST_F(EmptyRoot, RunsBesideItsFilesAlone)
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
	EXPECT_EQ(read("score"), platform_line(harness::full_score));
}

} // namespace
