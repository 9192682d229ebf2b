// Runs the checker as a grading system does: a separate process with four
// arguments, standard input empty, standard output and error captured.

#ifndef CHECKER_TESTS_HARNESS_H
#define CHECKER_TESTS_HARNESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "contract/stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace harness
{

namespace fs = std::filesystem;

// The checker's full score, as its own definitions give it: no test but
// the one that pins it states its figure.
constexpr char full_score[] = CHECKER_FULL_SCORE;

// The command that runs the checker: the words of CHECKER_COMMAND (say,
// an emulator and another build's binary), or, where it is unset or holds
// no word, the one this build made.
inline const std::vector<std::string> &
checker_command()
{
	static const std::vector<std::string> words = [] {
		std::vector<std::string> w;
		if (const char *c = std::getenv("CHECKER_COMMAND")) {
			std::istringstream in(c);
			for (std::string word; in >> word;)
				w.push_back(word);
		}
		if (w.empty())
			w.push_back(CHECKER_PATH);
		return w;
	}();
	return words;
}

// A command other than this build's own checker, whose system calls,
// limits and reads are its own, so that the tests of this build's binary
// skip.  Decided by the command run, not by whether CHECKER_COMMAND is
// set: an empty one runs this build's checker, which those tests must see.
inline bool
foreign_checker()
{
	return checker_command() != std::vector<std::string>{CHECKER_PATH};
}

// A checker that runs inside another program (an emulator, say), whose
// process holds descriptors and paths of its own.
inline bool
wrapped_checker()
{
	return checker_command().size() > 1;
}

// A variable of the suite's environment that holds nonsense stops the
// suite, naming it, rather than quietly meaning something else.
[[noreturn]] inline void
refuse_variable(const char *name, const char *value, const char *wanted)
{
	std::fprintf(stderr, "%s=%s: %s\n", name, value, wanted);
	std::exit(2);
}

// The number a variable holds, decimal or 0x hexadecimal; fallback when
// it is unset or empty.
inline std::uint64_t
env_number(const char *name, std::uint64_t fallback)
{
	const char *v = std::getenv(name);
	if (v == nullptr || *v == '\0')
		return fallback;
	char *end = nullptr;
	errno = 0;
	const unsigned long long n = std::strtoull(v, &end, 0);
	if (*v == '-' || *end != '\0' || errno != 0)
		refuse_variable(name, v, "not a whole number");
	return n;
}

// A line as the checker's platform writes text: CHECKER_NEWLINE=crlf for
// one whose text files end lines with CR LF.
inline std::string
line(const std::string &text)
{
	static const bool crlf = [] {
		const char *n = std::getenv("CHECKER_NEWLINE");
		if (n != nullptr && *n != '\0' && std::string(n) != "crlf" &&
		    std::string(n) != "lf")
			refuse_variable("CHECKER_NEWLINE", n, "not crlf or lf");
		return n != nullptr && std::string(n) == "crlf";
	}();
	return text + (crlf ? "\r\n" : "\n");
}

// Bytes as a C string literal's body would show them.
inline std::string
escape(const std::string &s)
{
	std::string out;
	for (char ch : s) {
		const auto c = static_cast<unsigned char>(ch);
		if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
			out += static_cast<char>(c);
		} else {
			char hex[8];
			std::snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		}
	}
	return out;
}

struct Outcome {
	int status = -1; // exit status, or -1 if the process did not exit
	bool timed_out = false; // killed at the deadline
	std::string out;
	std::string err;
};

inline std::string
slurp(const std::string &file)
{
	std::ifstream f(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), {}};
}

inline bool
write_file(const std::string &file, const std::string &bytes)
{
	std::ofstream f(file, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return static_cast<bool>(f.flush());
}

// What /proc says the finished, not yet reaped, process read in all.
inline long long
read_bytes_of(pid_t pid)
{
	std::ifstream io("/proc/" + std::to_string(pid) + "/io");
	for (std::string key; io >> key;) {
		long long n;
		if (io >> n && key == "rchar:")
			return n;
	}
	return -1;
}

// A checker that never ends is a fault to report, not a reason for the
// suite to hang: each run has CHECKER_RUN_TIMEOUT seconds (default 20).
// Where pidfd_open is missing, runs wait without a deadline.
inline bool
exits_in_time(pid_t pid)
{
	static const int ms = [] {
		const std::uint64_t s = env_number("CHECKER_RUN_TIMEOUT", 20);
		if (s == 0 || s > 86400)
			refuse_variable("CHECKER_RUN_TIMEOUT",
			                std::getenv("CHECKER_RUN_TIMEOUT"),
			                "not 1 to 86400 seconds");
		return static_cast<int>(1000 * s);
	}();
#ifdef SYS_pidfd_open
	const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (fd < 0)
		return true;
	pollfd p{fd, POLLIN, 0};
	int n;
	while ((n = poll(&p, 1, ms)) == -1 && errno == EINTR) {
	}
	close(fd);
	return n != 0;
#else
	(void)pid;
	return true;
#endif
}

// The standard streams a run starts with: input empty and output captured,
// or some of them closed, as a careless or hostile parent may leave them,
// or standard error a pipe whose reader has gone.
enum class Streams { open, closed, no_stderr, broken_stderr };

// A descriptor above the standard ones that a run inherits, open for
// reading on file, as a host that leaves its own descriptors open passes
// one; none where fd is -1.
struct Inherited {
	int fd = -1;
	std::string file;
};

// Runs the command words as they stand, in the suite's environment or,
// where environment is given, in that one alone (as env -i would, which
// sets each variable in turn and so costs the square of their number);
// where read_bytes is given, puts there what /proc says the process read
// through system calls in all, -1 where /proc keeps no such count.
inline Outcome
run_process(const std::vector<std::string> &words,
            const std::string &capture_dir, Streams streams,
            const Inherited &inherited, long long *read_bytes,
            const std::vector<std::string> *environment = nullptr)
{
	std::vector<char *> argv;
	for (const auto &w : words)
		argv.push_back(const_cast<char *>(w.c_str()));
	argv.push_back(nullptr);
	std::vector<char *> envp;
	if (environment != nullptr) {
		for (const auto &v : *environment)
			envp.push_back(const_cast<char *>(v.c_str()));
		envp.push_back(nullptr);
	}

	const std::string out = capture_dir + "/stdout";
	const std::string err = capture_dir + "/stderr";
	int broken[2] = {-1, -1};
	if (streams == Streams::broken_stderr) {
		if (pipe(broken) != 0)
			throw std::runtime_error(std::string("pipe: ") +
			                         std::strerror(errno));
		close(broken[0]);
	}
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	// Before the descriptors above the standard ones are closed.
	if (streams == Streams::broken_stderr) {
		posix_spawn_file_actions_adddup2(&fa, broken[1], 2);
	}
	// Only the standard streams pass to the checker: not a
	// descriptor that the suite's runner or another thread of the suite
	// holds, which would change what the checker can open and which
	// numbers it gets.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
	posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
	// Opened in the child, after the others are closed, so that it is
	// the only one above the standard streams.
	if (inherited.fd != -1)
		posix_spawn_file_actions_addopen(
		    &fa, inherited.fd, inherited.file.c_str(), O_RDONLY, 0);
	if (streams == Streams::closed) {
		for (int fd : {0, 1, 2})
			posix_spawn_file_actions_addclose(&fa, fd);
	} else {
		posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY,
		                                 0);
		posix_spawn_file_actions_addopen(
		    &fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (streams == Streams::no_stderr)
			posix_spawn_file_actions_addclose(&fa, 2);
		else if (streams != Streams::broken_stderr)
			posix_spawn_file_actions_addopen(
			    &fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
			    0644);
	}
	// SIGPIPE at its default, as a grading host leaves it, whatever the
	// suite's runner set.
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
	pid_t pid;
	int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(),
	                      environment != nullptr ? envp.data() : environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	if (broken[1] != -1)
		close(broken[1]);
	if (rc != 0)
		throw std::runtime_error("cannot start " + words[0] + ": " +
		                         std::strerror(rc));

	Outcome r;
	r.timed_out = !exits_in_time(pid);
	if (r.timed_out)
		kill(pid, SIGKILL);
	if (read_bytes != nullptr) {
		// /proc keeps the count of a process that has ended only until
		// it is reaped.
		siginfo_t info{};
		while (waitid(P_PID, static_cast<id_t>(pid), &info,
		              WEXITED | WNOWAIT) == -1 &&
		       errno == EINTR) {
		}
		*read_bytes = read_bytes_of(pid);
	}
	int ws = 0;
	while (waitpid(pid, &ws, 0) == -1 && errno == EINTR) {
	}
	if (WIFEXITED(ws))
		r.status = WEXITSTATUS(ws);
	r.out = slurp(out);
	r.err = slurp(err);
	return r;
}

// Runs the command words as they stand, in the environment given, if any.
inline Outcome
run_words(const std::vector<std::string> &words, const std::string &capture_dir,
          Streams streams = Streams::open, const Inherited &inherited = {},
          const std::vector<std::string> *environment = nullptr)
{
	return run_process(words, capture_dir, streams, inherited, nullptr,
	                   environment);
}

// The checker's command with args after it, under the wrapper command if
// one is given.
inline std::vector<std::string>
checker_words(const std::vector<std::string> &args,
              const std::vector<std::string> &wrapper = {})
{
	std::vector<std::string> words = wrapper;
	words.insert(words.end(), checker_command().begin(),
	             checker_command().end());
	words.insert(words.end(), args.begin(), args.end());
	return words;
}

// Runs the checker with args after its name, under the wrapper command if
// one is given; the console output goes to files in capture_dir.
inline Outcome
run(const std::vector<std::string> &args, const std::string &capture_dir,
    const std::vector<std::string> &wrapper = {},
    Streams streams = Streams::open, const Inherited &inherited = {})
{
	return run_words(checker_words(args, wrapper), capture_dir, streams,
	                 inherited);
}

// A run of the checker, and what /proc says it read through system calls
// in all: -1 where /proc keeps no such count.
struct CountedRun {
	Outcome outcome;
	long long read_bytes = -1;
};

inline CountedRun
run_counting_reads(const std::vector<std::string> &args,
                   const std::string &capture_dir)
{
	CountedRun r;
	r.outcome = run_process(checker_words(args), capture_dir, Streams::open,
	                        {}, &r.read_bytes);
	return r;
}

inline std::string
describe(const Outcome &r)
{
	return (r.timed_out ? "timed out, " : "") +
	       std::string("exit status ") + std::to_string(r.status) +
	       ", stdout \"" + escape(r.out) + "\", stderr \"" + escape(r.err) +
	       "\"";
}

// A verdict: the run ended in time with status 0 and said nothing.
inline testing::AssertionResult
gave_verdict(const Outcome &r)
{
	if (!r.timed_out && r.status == 0 && r.out.empty() && r.err.empty())
		return testing::AssertionSuccess();
	return testing::AssertionFailure()
	       << "expected a silent exit 0, got " << describe(r);
}

// A failure of the judge: status 1, nothing on standard output, and one
// line on standard error that holds each of the texts given.
inline testing::AssertionResult
judge_failed(const Outcome &r, const std::vector<std::string> &mentions)
{
	bool ok = !r.timed_out && r.status == 1 && r.out.empty() &&
	          !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
	for (const auto &m : mentions)
		ok = ok && r.err.find(m) != std::string::npos;
	if (ok)
		return testing::AssertionSuccess();
	testing::AssertionResult f = testing::AssertionFailure();
	f << "expected exit 1 and one line on stderr naming";
	for (const auto &m : mentions)
		f << " \"" << escape(m) << "\"";
	return f << ", got " << describe(r);
}

// Bytes as quoted, escaped pieces, each run of four or more of one byte
// written once with its count ("\t" x 5, "7"), cut short past 100
// characters.
inline std::string
summary(const std::string &s)
{
	std::string out;
	bool open = false;
	for (std::size_t i = 0; i < s.size();) {
		std::size_t j = i;
		while (j < s.size() && s[j] == s[i])
			++j;
		if (j - i >= 4) {
			out += std::string(open          ? "\", "
			                   : out.empty() ? ""
			                                 : ", ") +
			       '"' + escape(s.substr(i, 1)) + "\" x " +
			       std::to_string(j - i);
			open = false;
		} else {
			if (!open)
				out +=
				    std::string(out.empty() ? "" : ", ") + '"';
			out += escape(s.substr(i, j - i));
			open = true;
		}
		i = j;
	}
	out += open ? "\"" : out.empty() ? "\"\"" : "";
	if (out.size() > 100)
		out = out.substr(0, 80) + "... (" + std::to_string(s.size()) +
		      " bytes)";
	return out;
}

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

// A fresh directory, removed with all it holds when the object goes.
class TempDir
{
public:
	TempDir()
	{
		std::string tmpl =
		    (fs::temp_directory_path() / "checker-test-XXXXXX")
		        .string();
		if (mkdtemp(tmpl.data()) == nullptr)
			throw std::runtime_error(std::string("mkdtemp: ") +
			                         std::strerror(errno));
		path_ = tmpl;
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(path_, ec);
	}
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const fs::path &path() const
	{
		return path_;
	}

private:
	fs::path path_;
};

// True when the shell command, a tool's version query say, succeeds.
inline bool
have_tool(const std::string &command)
{
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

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

// What the kernel counts for a run's exec against its stack limit.
inline std::uint64_t
strings_size(const std::string &program,
             const std::vector<std::string> &strings)
{
	std::uint64_t n = contract::counted_path(program.size());
	for (const auto &s : strings)
		n += contract::counted_string(s.size());
	return n;
}

// The stack limit that leaves a run stack bytes beyond that count.
inline std::uint64_t
stack_limit_for(std::uint64_t stack, const std::string &program,
                const std::vector<std::string> &strings)
{
	return contract::stack_limit(stack, strings_size(program, strings));
}

// The arguments with each {d} standing for dir.
inline std::vector<std::string>
in_directory(std::vector<std::string> args, const std::string &dir)
{
	for (auto &a : args)
		for (std::size_t at = 0;
		     (at = a.find("{d}", at)) != std::string::npos;
		     at += dir.size())
			a.replace(at, 3, dir);
	return args;
}

// A test's own directory: the files of a run under files/, apart from the
// captured console output, so that a test can tell exactly which files a
// run created.  Others may enter and read it, as runs under another user
// need.
class FileTest : public testing::Test
{
protected:
	void SetUp() override
	{
		fs::create_directory(tmp_.path() / "files");
		fs::permissions(tmp_.path(), fs::perms(0755));
		fs::permissions(tmp_.path() / "files", fs::perms(0755));
	}

	std::string path(const std::string &name) const
	{
		return (tmp_.path() / "files" / name).string();
	}

	void write(const std::string &name, const std::string &bytes,
	           fs::perms mode = fs::perms(0644)) const
	{
		// A throw, which ends the test, where an assertion would end
		// only this helper.
		if (!write_file(path(name), bytes))
			throw std::runtime_error("cannot write " + path(name));
		fs::permissions(path(name), mode);
	}

	std::string read(const std::string &name) const
	{
		return slurp(path(name));
	}

	// Runs the checker with args, under the wrapper command if one is
	// given.
	Outcome run(const std::vector<std::string> &args,
	            const std::vector<std::string> &wrapper = {},
	            Streams streams = Streams::open,
	            const Inherited &inherited = {}) const
	{
		return harness::run(args, tmp_.path().string(), wrapper,
		                    streams, inherited);
	}

	// Runs the command words as they stand, in the environment given, if
	// any.
	Outcome
	run_words(const std::vector<std::string> &words,
	          Streams streams = Streams::open,
	          const Inherited &inherited = {},
	          const std::vector<std::string> *environment = nullptr) const
	{
		return harness::run_words(words, tmp_.path().string(), streams,
		                          inherited, environment);
	}

	TempDir tmp_;
};

} // namespace harness

#endif
