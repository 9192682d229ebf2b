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
running_under(std::vector<std::string> words)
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

// An environment alone, in place of the suite's.
inline RunOptions
alone_in(const std::vector<std::string> &environment)
{
	RunOptions o;
	o.environment = &environment;
	return o;
}

// A step of starting a run that failed: a throw, which ends the test, as
// a run that cannot start says nothing of the checker.
inline void
require(int error, const std::string &step)
{
	if (error != 0)
		throw std::runtime_error(step + ": " + std::strerror(error));
}

// The pointers to strings, then a null, as argv and envp are.
inline std::vector<char *>
pointers_to(const std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (const auto &s : strings)
		p.push_back(const_cast<char *>(s.c_str()));
	p.push_back(nullptr);
	return p;
}

// A descriptor of the suite's, closed when the object goes; -1 for none.
class Descriptor
{
public:
	explicit Descriptor(int fd = -1) : fd_(fd)
	{
	}
	~Descriptor()
	{
		if (fd_ != -1)
			close(fd_);
	}
	Descriptor(const Descriptor &) = delete;
	Descriptor &operator=(const Descriptor &) = delete;

	int get() const
	{
		return fd_;
	}

private:
	int fd_;
};

// The write end of a pipe whose reader has gone.
inline int
broken_pipe()
{
	int ends[2];
	if (pipe(ends) != 0)
		require(errno, "pipe");
	close(ends[0]);
	return ends[1];
}

// What posix_spawn takes beside the command: the file actions and the
// attributes, destroyed when the object goes.
struct SpawnSetup {
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attributes;

	SpawnSetup()
	{
		require(posix_spawn_file_actions_init(&actions),
		        "posix_spawn_file_actions_init");
		if (const int e = posix_spawnattr_init(&attributes)) {
			posix_spawn_file_actions_destroy(&actions);
			require(e, "posix_spawnattr_init");
		}
	}
	~SpawnSetup()
	{
		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);
	}
	SpawnSetup(const SpawnSetup &) = delete;
	SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// The descriptors a run starts with: its standard streams as o asks
// (output and error into the files out and err, or error the broken
// pipe), and, of the others, only the one it inherits.
inline void
set_descriptors(posix_spawn_file_actions_t &fa, const RunOptions &o,
                const std::string &out, const std::string &err, int broken)
{
	constexpr int created = O_WRONLY | O_CREAT | O_TRUNC;
	// Before the descriptors above the standard ones are closed.
	if (broken != -1) {
		require(posix_spawn_file_actions_adddup2(&fa, broken, 2),
		        "adddup2");
	}
	// Only the standard streams pass to the checker: not a descriptor
	// that the suite's runner or another thread of the suite holds, which
	// would change what the checker can open and which numbers it gets.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
	require(posix_spawn_file_actions_addclosefrom_np(&fa, 3),
	        "addclosefrom_np");
#endif
	// Opened in the child, after the others are closed, so that it is
	// the only one above the standard streams.
	if (o.inherited.fd != -1)
		require(posix_spawn_file_actions_addopen(
		            &fa, o.inherited.fd, o.inherited.file.c_str(),
		            O_RDONLY, 0),
		        "addopen " + o.inherited.file);
	if (o.streams == Streams::closed) {
		for (int fd : {0, 1, 2})
			require(posix_spawn_file_actions_addclose(&fa, fd),
			        "addclose");
		return;
	}
	require(
	    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0),
	    "addopen /dev/null");
	require(posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), created,
	                                         0644),
	        "addopen " + out);
	if (o.streams == Streams::no_stderr)
		require(posix_spawn_file_actions_addclose(&fa, 2), "addclose");
	else if (o.streams == Streams::open)
		require(posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
		                                         created, 0644),
		        "addopen " + err);
}

// SIGPIPE at its default, as a grading host leaves it, whatever the
// suite's runner set.
inline void
set_signals(posix_spawnattr_t &attr)
{
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	require(posix_spawnattr_setsigdefault(&attr, &defaults),
	        "posix_spawnattr_setsigdefault");
	require(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF),
	        "posix_spawnattr_setflags");
}

// Starts words, as o asks, the console into the files out and err.
inline pid_t
spawn(const std::vector<std::string> &words, const RunOptions &o,
      const std::string &out, const std::string &err)
{
	const Descriptor broken(
	    o.streams == Streams::broken_stderr ? broken_pipe() : -1);
	SpawnSetup setup;
	set_descriptors(setup.actions, o, out, err, broken.get());
	set_signals(setup.attributes);
	const std::vector<char *> argv = pointers_to(words);
	const std::vector<char *> envp = o.environment != nullptr
	                                     ? pointers_to(*o.environment)
	                                     : std::vector<char *>{};
	pid_t pid = -1;
	require(posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes,
	                     argv.data(),
	                     o.environment != nullptr ? envp.data() : environ),
	        "cannot start " + words[0]);
	return pid;
}

// Waits for the run pid to end, killing it at the deadline, and notes its
// status in r and, where read_bytes asks, what /proc says it read.
inline void
wait_for(pid_t pid, Outcome &r, long long *read_bytes)
{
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
}

// The words first, then the words rest: a command, say, then its
// arguments.
inline std::vector<std::string>
followed_by(std::vector<std::string> first,
            const std::vector<std::string> &rest)
{
	first.insert(first.end(), rest.begin(), rest.end());
	return first;
}

// Runs the command words as they stand, under o.under, the console
// output into files of capture_dir.
inline Outcome
run_command(const std::vector<std::string> &command,
            const std::string &capture_dir, const RunOptions &o = {})
{
	const std::vector<std::string> words = followed_by(o.under, command);
	const std::string out = capture_dir + "/stdout";
	const std::string err = capture_dir + "/stderr";
	Outcome r;
	wait_for(spawn(words, o, out, err), r, o.read_bytes);
	r.out = read_file(out);
	r.err = read_file(err);
	return r;
}

// A checker run's four arguments, in the order a grading system passes
// them: the judged file, the unused one, the reference, the score file.
inline std::vector<std::string>
checker_arguments(const std::string &judged, const std::string &reference,
                  const std::string &score)
{
	return {judged, "unused", reference, score};
}

// Runs the checker's command with args after it, as run_command does.
inline Outcome
run_checker(const std::vector<std::string> &args,
            const std::string &capture_dir, const RunOptions &o = {})
{
	return run_command(followed_by(checker_command(), args), capture_dir,
	                   o);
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

	// The four arguments of a run that judges the files judged and
	// reference of this test's directory, its score into score.
	std::vector<std::string>
	arguments(const std::string &judged = "judged",
	          const std::string &reference = "reference",
	          const std::string &score = "score") const
	{
		return checker_arguments(path(judged), path(reference),
		                         path(score));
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
