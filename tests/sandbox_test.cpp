// The checker where locked-down grading hosts run it: as an unprivileged
// user facing files it may not read or write, under a seccomp allow-list
// that kills on any other system call, under tight resource limits, and in
// bubblewrap with nothing but its own files.  Every run must still give the
// right verdict, or, where the grader's side fails, exit 1 and say why.

#include "contract/contract.h"
#include "contract/limits.h"
#include "contract/stack.h"
#include "facts/packages.h"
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
		return run_command_here(
		    harness::followed_by(
		        harness::followed_by(wrapper, {checker}),
		        arguments("judged", "reference", score)),
		    harness::with_streams(streams));
	}

	// The directory of the run's files, which a sandbox must let it reach.
	std::string files_directory() const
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
		return judge_under(harness::followed_by(nobody, {"--"}),
		                   score_name, checker_);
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

// Whether the tool a confinement needs is here: the seccomp launcher,
// where it was built, or the command that shows the tool.
bool
tool_at_hand(const Confinement &c)
{
	if (std::string(c.check).empty())
		return !std::string(SECCOMP_RUN).empty();
	return have_tool(c.check);
}

// A confinement and a judged file against the reference 42, with the score
// it is due.
struct ConfinedCase {
	std::string name;
	const Confinement *confinement;
	const char *judged;
	const char *score;
};

std::vector<ConfinedCase>
confined_cases()
{
	const struct {
		const char *name;
		const char *judged;
		const char *score;
	} answers[] = {{"Right", "  +0042\n", harness::full_score},
	               {"Wrong", "41\n", "0"},
	               {"Empty", "", "0"}};
	std::vector<ConfinedCase> t;
	for (const Confinement &c : confinements)
		for (const auto &a : answers)
			t.push_back({c.name + std::string(a.name), &c, a.judged,
			             a.score});
	return t;
}

// Each case skips, naming what it needs, where its confinement cannot be
// had here.
class Confined : public harness::Table<Sandbox, ConfinedCase>
{
protected:
	void SetUp() override
	{
		Sandbox::SetUp();
		if (IsSkipped())
			return;
		const Confinement &c = *GetParam().confinement;
		if (!tool_at_hand(c))
			GTEST_SKIP() << c.name << " needs " << c.needed;
		if (c.needs_root && geteuid() != 0)
			GTEST_SKIP() << c.name << " needs root here";
	}
};

TEST_P(Confined, ScoresAsUsual)
{
	const ConfinedCase &c = GetParam();
	write("reference", "42\n");
	write("judged", c.judged);

	const harness::Outcome r =
	    judge_under(c.confinement->wrapper(files_directory()));

	EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(read("score"), platform_line(c.score));
}

INSTANTIATE_TEST_SUITE_P(Table, Confined, testing::ValuesIn(confined_cases()),
                         harness::ByName());

// --- Few open files -------------------------------------------------------

// A run holds the standard streams, the score file and one input at a time,
// as the reference is closed before the judged file is opened.  At that
// many open files it gives its verdict; below, it exits 1, with a score
// file that holds at most a 0, never a verdict that might be wrong.
struct DescriptorCase {
	std::string name;
	harness::Streams streams;
	int limit; // RLIMIT_NOFILE
	const char *judged;
	int status;
	const char *score; // the score line due; null for at most a 0
};

// At each limit from none to one past the least that gives a verdict, with
// the standard streams open and closed, a right answer and a wrong one
// against the reference 7.
std::vector<DescriptorCase>
descriptor_cases()
{
	const struct {
		const char *name;
		harness::Streams streams;
		int fewest; // the least RLIMIT_NOFILE that gives a verdict
	} streams[] = {{"StreamsOpen", harness::Streams::open, 5},
	               {"StreamsClosed", harness::Streams::closed, 2}};
	const struct {
		const char *name;
		const char *judged;
		const char *score;
	} answers[] = {{"Right", "7", harness::full_score},
	               {"Wrong", "8", "0"}};
	std::vector<DescriptorCase> t;
	for (const auto &s : streams)
		for (int limit = 0; limit <= s.fewest + 1; ++limit)
			for (const auto &a : answers) {
				const bool enough = limit >= s.fewest;
				t.push_back({s.name + std::to_string(limit) +
				                 "Files" + a.name,
				             s.streams, limit, a.judged,
				             enough ? 0 : 1,
				             enough ? a.score : nullptr});
			}
	return t;
}

// That a run left the score line score, or, where score is null, no score
// file or one that holds a 0: never a verdict that might be wrong.
testing::AssertionResult
left_score(const std::string &left, const char *score)
{
	if (score != nullptr
	        ? left == platform_line(score)
	        : left == harness::no_file || left == platform_line("0"))
		return testing::AssertionSuccess();
	return testing::AssertionFailure()
	       << "the score file holds " << harness::shown(left);
}

class Descriptors : public harness::Table<UnderPrlimit<Sandbox>, DescriptorCase>
{
protected:
	harness::Outcome judge_with_open_files(int limit,
	                                       harness::Streams streams) const
	{
		return judge_under(
		    {"prlimit", "--nofile=" + std::to_string(limit), "--"},
		    "score", CHECKER_PATH, streams);
	}
};

TEST_P(Descriptors, FewestGiveVerdict)
{
	const DescriptorCase &c = GetParam();
	write("reference", "7\n");
	write("judged", c.judged);

	const harness::Outcome r = judge_with_open_files(c.limit, c.streams);

	EXPECT_EQ(r.status, c.status) << harness::outcome_text(r);
	EXPECT_TRUE(left_score(harness::left_in(path("score")), c.score));
}

INSTANTIATE_TEST_SUITE_P(Table, Descriptors,
                         testing::ValuesIn(descriptor_cases()),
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

// The words a run of the row starts under: its file-size limit, with
// SIGXFSZ ignored where the row asks, as an ignored signal stays ignored
// across exec.
std::vector<std::string>
size_limited(const CutCase &c)
{
	return {"sh",
	        "-c",
	        std::string(c.ignored ? "trap '' XFSZ; " : "") + "exec \"$@\"",
	        "sh",
	        "prlimit",
	        "--fsize=" + std::to_string(c.fsize),
	        "--"};
}

using ScoreCut = harness::Table<UnderPrlimit<Sandbox>, CutCase>;

TEST_P(ScoreCut, HoldsWhatWentOut)
{
	const CutCase &c = GetParam();
	write("judged", "7");
	write("reference", "7");

	const harness::Outcome r = judge_under(size_limited(c));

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
		return harness::followed_by(
		    {long_checker()},
		    p.arguments_in((tmp_.path() / "files").string()));
	}

	// What a run of checker in nothing but the environment env, under
	// the limits words, gave: its status, and all it shows (status,
	// console, score file) as one text to compare with another run's.
	struct Seen {
		int status;
		std::string text;
	};

	Seen outcome_in(const std::vector<std::string> &env,
	                const std::vector<std::string> &limits,
	                const std::vector<std::string> &checker) const
	{
		fs::remove(path("score"));
		const harness::Outcome r =
		    run_command_here(harness::followed_by(limits, checker),
		                     harness::alone_in(env));
		return {r.status,
		        harness::outcome_text(r) + ", score " +
		            harness::shown(harness::left_in(path("score")))};
	}

	// The texts of runs runs of it, each as outcome_in gives it.
	std::vector<std::string>
	outcomes_of_runs(std::size_t runs, const std::vector<std::string> &env,
	                 const std::vector<std::string> &limits,
	                 const std::vector<std::string> &checker) const
	{
		std::vector<std::string> texts;
		while (texts.size() < runs)
			texts.push_back(outcome_in(env, limits, checker).text);
		return texts;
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
kernel_strings(const std::vector<std::string> &args,
               const std::vector<std::string> &env)
{
	return harness::followed_by(args, env);
}

// The environments a run under the stated limits is tried in: none, a few
// KiB, 40 KiB and, past 128 KiB, where the stack limit must also be four
// times their size, one of a few long strings and one of many short ones.
// In the last the pointers weigh as much as the strings, so a stack limit
// that left them out would be refused at exec.
struct Environment {
	std::string name;
	std::vector<std::string> strings;
};

const std::vector<Environment> &
limit_environments()
{
	static const std::vector<Environment> environments = [] {
		std::vector<Environment> e = {
		    {"NoVariables", {}},
		    {"FewKiB",
		     {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
		      "JUDGE=" + std::string(4000, 'x')}},
		    {"One32KiB",
		     {"PATH=/usr/bin:/bin",
		      "JUDGE=" + std::string(32768, 'x')}},
		    {"One40KiB",
		     {"PATH=/usr/bin:/bin",
		      "JUDGE=" + std::string(40960, 'x')}},
		    {"FourLong",
		     {"PATH=/usr/bin:/bin", "JUDGE1=" + std::string(33000, 'x'),
		      "JUDGE2=" + std::string(33000, 'x'),
		      "JUDGE3=" + std::string(33000, 'x'),
		      "JUDGE4=" + std::string(33000, 'x')}}};
		// V00000=x to V16999=x: 153000 bytes of strings with their
		// NULs and 136000 of pointers to them; and the first 10,000 of
		// them.
		for (const int count : {10000, 17000}) {
			Environment many{std::to_string(count) + "Short",
			                 {"PATH=/usr/bin:/bin"}};
			for (int i = 0; i < count; ++i) {
				const std::string n = std::to_string(i);
				many.strings.push_back(
				    "V" + std::string(5 - n.size(), '0') + n +
				    "=x");
			}
			e.push_back(many);
		}
		return e;
	}();
	return environments;
}

// Every path of a run in each of those environments.
struct LimitCase {
	std::string name;
	contract::RunPath path;
	const Environment *environment;
};

std::vector<LimitCase>
limit_cases()
{
	std::vector<LimitCase> t;
	for (const contract::RunPath &p : contract::run_paths().paths)
		for (const Environment &e : limit_environments())
			t.push_back({p.name + "With" + e.name, p, &e});
	return t;
}

using StatedLimits = harness::Table<UnderPrlimit<Limited>, LimitCase>;

// Every path runs under the stated limits as without them, in each of the
// environments above, with the stack limit exactly as the README and the
// manual give it: the stated stack beyond the kernel's count of the
// arguments, the environment and the program's path, and past 128 KiB of
// them four times that count.  The stack's start moves from run to run, so
// each is run a few times.
TEST_P(StatedLimits, EveryPathRunsAsWithout)
{
	const LimitCase &c = GetParam();
	const std::vector<std::string> &env = c.environment->strings;
	const Limits stated = stated_limits();
	write_run_files();
	const std::vector<std::string> checker = checker_for(c.path);
	const std::uint64_t counted =
	    strings_size(checker[0], kernel_strings(checker, env));
	const std::vector<std::string> limits = stated_prlimit(
	    stated, contract::stack_limit(stated.stack, counted));

	const Seen right = outcome_in(env, {}, checker);
	const std::vector<std::string> limited =
	    outcomes_of_runs(5, env, limits, checker);

	EXPECT_EQ(right.status, c.path.status) << right.text;
	EXPECT_EQ(limited, std::vector<std::string>(5, right.text))
	    << "with " << counted << " bytes of arguments and environment";
}

INSTANTIATE_TEST_SUITE_P(Table, StatedLimits, testing::ValuesIn(limit_cases()),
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
	if (!have_tool("chroot --version"))
		GTEST_SKIP() << "chroot not found";
	fs::copy_file(CHECKER_PATH, path("checker"));
	write("judged", "12\n");
	write("reference", "12\n");
	const std::vector<std::string> no_variables;

	const harness::Outcome r = run_command_here(
	    harness::followed_by(
	        {"chroot", path(""), "/checker"},
	        harness::checker_arguments("/judged", "/reference", "/score")),
	    harness::alone_in(no_variables));

	EXPECT_TRUE(harness::gave_verdict(r));
	EXPECT_EQ(read("score"), platform_line(harness::full_score));
}

} // namespace
