// Runs the checker as a grading system does: a separate process with four
// arguments, standard input empty, standard output and error captured.

#ifndef CHECKER_TESTS_HARNESS_PROCESS_H
#define CHECKER_TESTS_HARNESS_PROCESS_H

#include "environment.h"
#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace harness
{

struct Outcome {
	int status = -1; // exit status, or -1 if the process did not exit
	bool timed_out = false; // killed at the deadline
	std::string out;
	std::string err;
};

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

// How a run starts, beyond its command: a command it runs under (an
// emulator, strace, prlimit), its standard streams, a descriptor it
// inherits, an environment alone in place of the suite's (as env -i would
// give it, which sets each variable in turn and so costs the square of
// their number), and where to put what /proc says it read through system
// calls in all, -1 where /proc keeps no such count.
struct RunOptions {
	std::vector<std::string> under;
	Streams streams = Streams::open;
	Inherited inherited;
	const std::vector<std::string> *environment = nullptr;
	long long *read_bytes = nullptr;
};

inline RunOptions
under(std::vector<std::string> words)
{
	RunOptions o;
	o.under = std::move(words);
	return o;
}

inline RunOptions
with_streams(Streams streams, Inherited inherited = {})
{
	RunOptions o;
	o.streams = streams;
	o.inherited = std::move(inherited);
	return o;
}

// Runs the command words as they stand, under o.under, the console
// output into files of capture_dir.
inline Outcome
run_command(const std::vector<std::string> &command,
            const std::string &capture_dir, const RunOptions &o = {})
{
	std::vector<std::string> words = o.under;
	words.insert(words.end(), command.begin(), command.end());
	const Streams streams = o.streams;
	const Inherited &inherited = o.inherited;
	long long *read_bytes = o.read_bytes;
	const std::vector<std::string> *environment = o.environment;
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
	r.out = read_file(out);
	r.err = read_file(err);
	return r;
}

// Runs the checker's command with args after it, as run_command does.
inline Outcome
run_checker(const std::vector<std::string> &args,
            const std::string &capture_dir, const RunOptions &o = {})
{
	std::vector<std::string> words = checker_command();
	words.insert(words.end(), args.begin(), args.end());
	return run_command(words, capture_dir, o);
}

// A test's own directory: the files of a run under files/, apart from the
// captured console output, so that a test can tell exactly which files a
// run created.  Others may enter and read it, as runs under another user
// need.
class OwnDirectory : public testing::Test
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
		return read_file(path(name));
	}

	// Runs the checker with args after its command, its console into
	// this test's directory.
	Outcome run_checker_here(const std::vector<std::string> &args,
	                         const RunOptions &o = {}) const
	{
		return harness::run_checker(args, tmp_.path().string(), o);
	}

	// Runs the command words as they stand, its console into this test's
	// directory.
	Outcome run_command_here(const std::vector<std::string> &words,
	                         const RunOptions &o = {}) const
	{
		return harness::run_command(words, tmp_.path().string(), o);
	}

	TempDir tmp_;
};

} // namespace harness

#endif
