// The checker where locked-down grading hosts run it: as an unprivileged
// user facing files it may not read or write, under a seccomp allow-list
// that kills on any other system call, under tight resource limits, and in
// bubblewrap with nothing but its own files.  Every run must still end
// silently with status 0 and the right score, or leave the score alone.

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using harness::line;

bool
have(const std::string &tool)
{
	return std::system((tool + " >/dev/null 2>&1").c_str()) == 0;
}

class Sandbox : public testing::Test
{
protected:
	void SetUp() override
	{
		// The seccomp list and limits are those of this build's static
		// checker; another command makes other calls.
		if (!CHECKER_STATIC || harness::foreign_checker())
			GTEST_SKIP() << "not this build's static checker";
		files_ = tmp_.path() / "files";
		fs::create_directory(files_);
		// Others may enter and read: the unprivileged runs need it.
		fs::permissions(tmp_.path(), fs::perms(0755));
		fs::permissions(files_, fs::perms(0755));
	}

	std::string path(const std::string &name) const
	{
		return (files_ / name).string();
	}

	void write(const std::string &name, const std::string &bytes,
	           fs::perms mode = fs::perms(0644)) const
	{
		ASSERT_TRUE(harness::write_file(path(name), bytes)) << name;
		fs::permissions(path(name), mode);
	}

	// Runs checker on judged against reference into score under wrapper,
	// and checks that the run was silent and exited 0.
	void run(const std::vector<std::string> &wrapper,
	         const std::string &score = "score",
	         const std::string &checker = CHECKER_PATH) const
	{
		std::vector<std::string> words = wrapper;
		words.insert(words.end(), {checker, path("judged"), "unused",
		                           path("reference"), path(score)});
		const harness::Outcome r =
		    harness::run_words(words, tmp_.path().string());
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
	}

	std::string score(const std::string &name = "score") const
	{
		return harness::slurp(path(name));
	}

	harness::TempDir tmp_;
	fs::path files_;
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
		if (!have("setpriv --version"))
			GTEST_SKIP()
			    << "setpriv not found (Debian: util-linux)";
		// nobody must reach the checker: a copy beside its files.
		checker_ = path("checker");
		fs::copy_file(CHECKER_PATH, checker_);
		fs::permissions(checker_, fs::perms(0755));
	}

	// The copy, not the build's path, which nobody may not reach.
	void run_as_nobody(const std::string &score_name = "score") const
	{
		std::vector<std::string> w = nobody;
		w.push_back("--");
		run(w, score_name, checker_);
	}

	std::string checker_;
};

// A judged file the checker may not read is no answer, and a reference it
// may not read confirms none, even equal ones.
TEST_F(Unprivileged, JudgedUnreadable)
{
	write("judged", "7", fs::perms::none);
	write("reference", "7");
	write("score", "", fs::perms(0666));
	run_as_nobody();
	EXPECT_EQ(score(), line("0"));
}

TEST_F(Unprivileged, ReferenceUnreadable)
{
	write("judged", "7");
	write("reference", "7", fs::perms::none);
	write("score", "", fs::perms(0666));
	run_as_nobody();
	EXPECT_EQ(score(), line("0"));
}

// A score the checker may not write is left as it was: not created in a
// directory it may not write, and an earlier one kept when read-only.
TEST_F(Unprivileged, ScoreDirectoryNotWritable)
{
	write("judged", "7");
	write("reference", "7");
	fs::create_directory(path("locked"));
	fs::permissions(path("locked"), fs::perms(0555));
	run_as_nobody("locked/score");
	EXPECT_FALSE(fs::exists(path("locked/score")));
}

TEST_F(Unprivileged, ScoreReadOnly)
{
	write("judged", "7");
	write("reference", "8");
	write("score", "earlier\n", fs::perms(0444));
	run_as_nobody();
	EXPECT_EQ(score(), "earlier\n");
}

// --- Confined ---------------------------------------------------------------

struct Confinement {
	const char *name;
	const char *check;  // a command that succeeds when the tool is there;
	                    // empty for the seccomp launcher, built or not
	const char *needed; // the Debian package, for the skip message
	bool needs_root;
	std::vector<std::string> (*wrapper)(const std::string &files);
};

std::ostream &
operator<<(std::ostream &os, const Confinement &c)
{
	return os << c.name;
}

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

// Limits a grading host sets on a checker, with room over what a run
// needs: 2 MiB of address space is about enough.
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
    {"SeccompAllowList", "", "libseccomp-dev", false, seccomp_allowed},
    {"SeccompRefusingTheRest", "", "libseccomp-dev", false, seccomp_refused},
    {"TightLimits", "prlimit --version", "util-linux", false, limited},
    {"Bubblewrap", "bwrap --version", "bubblewrap", true, bubblewrapped},
};

class Confined : public Sandbox, public testing::WithParamInterface<Confinement>
{
};

TEST_P(Confined, ScoresAsUsual)
{
	if (IsSkipped())
		return;
	const Confinement &c = GetParam();
	const std::string check = c.check;
	if (check.empty() ? std::string(SECCOMP_RUN).empty() : !have(check))
		GTEST_SKIP() << c.name << " needs " << c.needed;
	if (c.needs_root && geteuid() != 0)
		GTEST_SKIP() << c.name << " needs root here";
	const std::vector<std::string> w = c.wrapper(files_.string());
	write("reference", "42\n");
	for (auto [judged, want] :
	     {std::pair{"  +0042\n", "5"}, std::pair{"41\n", "0"},
	      std::pair{"", "0"}}) {
		write("judged", judged);
		run(w);
		EXPECT_EQ(score(), line(want)) << "judged \"" << judged << "\"";
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Confined, testing::ValuesIn(confinements),
                         [](const auto &p) {
	                         return std::string(p.param.name);
                         });

} // namespace
