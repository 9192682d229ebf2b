// SPDX-License-Identifier: MIT
//
// checker-judge: the grading host's side of one run of the checker, on
// Linux.
//
//	checker-judge [-t SECONDS] CHECKER OUTPUT ANSWER
//
// prints the points and exits 0 when the checker gave a verdict; otherwise
// says on standard error, in one line, why there are none, and exits 1 (2
// when it is misused).  The judged file is opened once, here, and the
// score file is a file in memory that no directory holds: the checker
// gets both as descriptors, so that nothing of the run has a name that a
// process of the solution could swap, move or write.

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>

// The contract's limits, made by the build from its data.
#include "contract/limits.h"
#include "contract/stack.h"

namespace
{

constexpr const char usage[] =
    "usage: checker-judge [-t SECONDS] CHECKER OUTPUT ANSWER\n";

// The checker's limits are those of a run of the static build: the
// stack's beyond the strings of the exec, the open files' besides the two
// passed.  This program's own needs are stated so that a caller's lower
// limit is named rather than met as a crash.
struct limit {
	int resource;
	const char *name;
	rlim_t checker, need; // need 0: none of this program's
};

constexpr limit limits[] = {
    {RLIMIT_AS, "address space", contract::as, contract::runner_as},
    {RLIMIT_DATA, "data", contract::data, 0},
    {RLIMIT_STACK, "stack", contract::stack, contract::runner_stack},
    {RLIMIT_NOFILE, "open files", contract::nofile, contract::runner_nofile},
};

constexpr std::int64_t grace_ms = 1000; // for the clean-up and the writes
constexpr auto message_most =
    static_cast<std::size_t>(contract::runner_message);
constexpr int judged_fd = 3; // and the score file at 4: the checker's
constexpr int first_free_fd = 5;

struct run {
	std::string checker, answer; // absolute: the checker's directory is /
	std::string message;         // the checker's standard error
	std::string note;            // why OUTPUT was judged as empty
	std::string out;      // the points, or the usage or version asked
	std::string err_text; // what goes to standard error
	siginfo_t how{};      // how the checker ended
	const char *output = nullptr, *answer_given = nullptr; // as given
	std::int64_t millis = contract::seconds * 1000;
	std::int64_t deadline = 0; // the run's, and with the grace the writes'
	std::uint64_t ignored = 0; // those at SIG_IGN, to reset in the child
	char *const *argv = nullptr; // the checker's, for the child
	// Left by the child, which shares this memory, where the start fails.
	const char *failed_step = nullptr, *failed_on = nullptr;
	int step_errno = 0;
	pid_t pid = -1; // the checker, until it is reaped
	int judged = -1, score = -1, signals = -1, null = -1;
	int err[2] = {-1, -1}; // the checker's standard error
	int caught = 0;        // the first signal that ends this run
	int status = 0;
	bool as_root = false; // the checker in a PID namespace
	bool stdout_closed = false, points = false;
	bool timed_out = false, lingered = false;
};

// The signals that end this run, which the writes' handler reads too.
std::uint64_t ending = 0;

// Within the writes: the timer's expiry, and the first signal that ends
// the run, either of which ends a blocked write.
volatile std::sig_atomic_t writes_expired = 0;
volatile std::sig_atomic_t caught_in_writes = 0;

// The one retry of a call that a signal interrupts; none once a write is
// to end.
template <typename F>
auto
again(F call)
{
	for (;;) {
		const auto n = call();
		if (n >= 0 || errno != EINTR || writes_expired != 0 ||
		    caught_in_writes != 0)
			return n;
	}
}

std::int64_t
now_ms()
{
	timespec t{};
	(void)clock_gettime(CLOCK_MONOTONIC, &t);
	return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Bytes a line cannot hold shown as the checker shows them in a path.
std::string
escaped(const std::string &s)
{
	std::string out;
	for (const char ch : s) {
		const auto b = static_cast<unsigned char>(ch);
		char hex[5];
		if (b >= 0x20 && b != 0x7F)
			out += ch;
		else if (b >= '\a' && b <= '\r')
			out += std::string("\\") + "abtnvfr"[b - '\a'];
		else if (std::snprintf(hex, sizeof hex, "\\x%02x", b) == 4)
			out += hex;
	}
	return out;
}

// The first failure is the run's, with the reason e where there is one:
// false, so that a step can return it.
bool
fail(run &r, const std::string &why, int e = 0, int status = 1)
{
	if (r.status == 0) {
		r.err_text =
		    "checker-judge: " + why +
		    (e != 0 ? ": " + std::string(std::strerror(e)) : "") +
		    "\n" + (status == 2 ? usage : "");
		r.status = status;
	}
	return false;
}

bool
misuse(run &r, const std::string &why)
{
	return fail(r, why, 0, 2);
}

// SECONDS as the library reads it, but only digits with at most three
// after a point, so that no other text it takes (1e3, inf, 0x10) is.
bool
parse_seconds(const char *s, std::int64_t &millis)
{
	const std::size_t n = std::strlen(s);
	char *end = nullptr;
	const double seconds = std::strtod(s, &end);
	const char *point = std::strchr(s, '.');
	if (std::strspn(s, "0123456789.") != n || *s == '.' || end != s + n ||
	    (point != nullptr && (point[1] == '\0' || end - point > 4)) ||
	    seconds > static_cast<double>(contract::seconds_most))
		return false;
	millis = std::llround(seconds * 1000);
	return millis > 0;
}

// The option at argv[i], and its SECONDS: false where the run ends with
// it.  Only whole words are options.
bool
take_option(run &r, char **argv, int &i)
{
	const std::string a = argv[i];
	if (a == "-h" || a == "--help" || a == "--version") {
		r.out = a != "--version" ? usage
		                         : "checker-judge " CHECKER_VERSION
		                           "\n";
		return false;
	}
	if (a.compare(0, 2, "-t") != 0)
		return misuse(r, "unknown option " + escaped(a));
	const char *text = a.size() > 2 ? argv[i] + 2 : argv[++i];
	if (text == nullptr)
		return misuse(r, "-t needs SECONDS");
	return parse_seconds(text, r.millis) ||
	       misuse(r, "SECONDS must be a positive number of at most " +
	                     std::to_string(contract::seconds_most) +
	                     ", to the millisecond, not " + escaped(text));
}

// The options, then the three paths: false where the run ends with them.
bool
parse_arguments(run &r, int argc, char **argv)
{
	int i = 1;
	for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i)
		if (std::strcmp(argv[i], "--") == 0) {
			++i;
			break;
		} else if (!take_option(r, argv, i)) {
			return false;
		}
	if (argc - i != 3)
		return misuse(r, argc - i < 3 ? "too few arguments"
		                              : "too many arguments");
	r.checker = argv[i];
	r.output = argv[i + 1];
	r.answer = r.answer_given = argv[i + 2];
	return (!r.checker.empty() && *r.output != '\0' && !r.answer.empty()) ||
	       misuse(r, "an empty path");
}

// Descriptors 0 to 4 open, /dev/null where the caller left one closed, so
// that nothing this run opens takes one that the child sets.
void
hold_low_descriptors(run &r)
{
	for (int fd; (fd = open("/dev/null", O_RDWR)) >= 0;) {
		r.stdout_closed = r.stdout_closed || fd == 1;
		if (fd >= first_free_fd) {
			(void)close(fd);
			return;
		}
	}
}

bool
within_needs(run &r)
{
	for (const limit &l : limits) {
		rlimit now{};
		if (l.need != 0 && getrlimit(l.resource, &now) == 0 &&
		    now.rlim_cur < l.need)
			return fail(r,
			            std::string("cannot run under the caller's "
			                        "limit of ") +
			                l.name + ": it needs " +
			                std::to_string(l.need));
	}
	return true;
}

constexpr std::uint64_t
bit(int s)
{
	return std::uint64_t{1} << (s - 1);
}

// The signals whose default is not to end a process.
constexpr std::uint64_t not_ending =
    bit(SIGKILL) | bit(SIGSTOP) | bit(SIGTSTP) | bit(SIGTTIN) | bit(SIGTTOU) |
    bit(SIGCHLD) | bit(SIGCONT) | bit(SIGURG) | bit(SIGWINCH);

// The kernel's calls, which take the C library's own signals (32 and 33)
// that its wrappers refuse.
struct kernel_sigaction {
	void (*handler)(int);
	unsigned long flags; // cppcheck-suppress unusedStructMember
	void (*restorer)();  // cppcheck-suppress unusedStructMember
	std::uint64_t mask;
};

long
set_action(int s, const kernel_sigaction *to, kernel_sigaction *was)
{
	return syscall(SYS_rt_sigaction, s, to, was, sizeof(std::uint64_t));
}

long
set_mask(int how, std::uint64_t set)
{
	return syscall(SYS_rt_sigprocmask, how, &set, nullptr, sizeof set);
}

// Every signal that ends a process at its default, but those the caller
// ignores, becomes an end of this run, read from a descriptor; SIGCHLD
// with them.  The stops are ignored, so that nothing the checker sends
// holds the run past its deadline (but SIGSTOP).
bool
take_signals(run &r)
{
	// Ignored, it would have the kernel reap the checker unseen, and its
	// number be another's by the time this run kills it.
	(void)std::signal(SIGCHLD, SIG_DFL);
	for (int s = 1; s < NSIG; ++s) {
		kernel_sigaction was{};
		if (set_action(s, nullptr, &was) == 0 && was.handler == SIG_IGN)
			r.ignored |= bit(s);
	}
	ending = ~(not_ending | r.ignored);
	for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU}) {
		(void)std::signal(s, SIG_IGN);
		r.ignored |= bit(s);
	}
	const std::uint64_t taken = ending | bit(SIGCHLD);
	if (set_mask(SIG_BLOCK, taken) != 0)
		return fail(r, "cannot block signals", errno);
	r.signals =
	    static_cast<int>(syscall(SYS_signalfd4, -1, &taken, sizeof taken,
	                             SFD_NONBLOCK | SFD_CLOEXEC));
	return r.signals >= 0 || fail(r, "cannot take signals", errno);
}

// A SIGPIPE or SIGXFSZ that this process's own write raised, which fails
// the write instead: no other process can send one that looks so.
bool
own(int code, std::uint32_t pid)
{
	return code == SI_USER && pid == static_cast<std::uint32_t>(getpid());
}

// Reads the signals queued, keeping the first that ends this run.
void
take_queued(run &r)
{
	signalfd_siginfo si{};
	while (read(r.signals, &si, sizeof si) == sizeof si) {
		const int s = static_cast<int>(si.ssi_signo);
		if (r.caught == 0 && (ending & bit(s)) != 0 &&
		    !own(si.ssi_code, si.ssi_pid))
			r.caught = s;
	}
}

// The path as the checker, whose directory is the root, must be given it.
bool
make_absolute(run &r, std::string &path)
{
	if (path[0] == '/')
		return true;
	char *cwd = getcwd(nullptr, 0);
	if (cwd == nullptr)
		return fail(r, "cannot find the current directory", errno);
	path.insert(0, std::string(cwd) + "/");
	std::free(cwd);
	return true;
}

// A CHECKER without a slash is looked up on PATH as execvp looks it up:
// the first executable file of its directories, an empty one the current
// directory, "/bin:/usr/bin" without PATH; "" where there is none, and
// the first that could not run, where there was one.
std::string
on_path(const std::string &name, std::string &unrunnable)
{
	const char *env = std::getenv("PATH");
	const std::string path = env != nullptr ? env : "/bin:/usr/bin";
	for (std::size_t from = 0, to = 0; to != std::string::npos;
	     from = to + 1) {
		to = path.find(':', from);
		const std::string dir = path.substr(from, to - from);
		std::string file = (dir.empty() ? "." : dir) + "/" + name;
		struct stat st = {};
		if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
			continue;
		if (access(file.c_str(), X_OK) == 0)
			return file;
		if (unrunnable.empty())
			unrunnable = file;
	}
	return "";
}

bool
find_checker(run &r)
{
	if (r.checker.find('/') == std::string::npos) {
		std::string unrunnable;
		const std::string found = on_path(r.checker, unrunnable);
		if (found.empty() && !unrunnable.empty())
			return fail(r,
			            "cannot run " + escaped(unrunnable) +
			                ", found on PATH",
			            EACCES);
		if (found.empty())
			return fail(r, "cannot find " + escaped(r.checker) +
			                   " on PATH");
		r.checker = found;
	}
	return make_absolute(r, r.checker);
}

bool
same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr const char not_regular[] =
    "is not a regular file, which the solution may have planted";

// Why an OUTPUT that open(2) refuses with e is judged as empty, "" where
// the reason says it; nullptr where e is no one's doing but this run's.
const char *
unopened(int e)
{
	switch (e) {
	case ELOOP:
		return "is a symbolic link, which the solution may have "
		       "planted";
	case ENXIO:
	case ENODEV:
		return not_regular;
	case EWOULDBLOCK:
		return "is leased by another process, which the solution may "
		       "hold";
	case ENOENT:
	case ENOTDIR:
	case EACCES:
	case EPERM:
	case ENAMETOOLONG:
	case EOVERFLOW:
		return "";
	default:
		return nullptr;
	}
}

// Where the solution, or the host, left no file the checker may judge at
// OUTPUT, it judges /dev/null, which scores 0 as no output does, and the
// host's log is told why.
bool
judge_empty(run &r, const std::string &why)
{
	if (r.judged >= 0)
		(void)close(r.judged);
	r.judged = -1;
	r.note = "checker-judge: " + escaped(r.output) + " " + why +
	         "; judged as empty\n";
	return true;
}

// Opens OUTPUT once, without following a link and without blocking.
bool
open_output(run &r)
{
	r.judged = open(r.output, O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
	                              O_NOCTTY | O_CLOEXEC);
	const int e = errno;
	const char *why = r.judged < 0 ? unopened(e) : "";
	struct stat st = {};
	struct stat answer = {};
	if (why == nullptr)
		return fail(r, "cannot open " + escaped(r.output), e);
	if (r.judged < 0)
		return judge_empty(r, *why != '\0'
		                          ? why
		                          : "cannot be opened: " +
		                                std::string(std::strerror(e)));
	if (fstat(r.judged, &st) != 0)
		return fail(r, "cannot examine " + escaped(r.output), errno);
	if (!S_ISREG(st.st_mode))
		return judge_empty(r, not_regular);
	// The solution could reach the reference itself: the host's fault.
	return stat(r.answer_given, &answer) != 0 || !same_file(st, answer) ||
	       fail(r, escaped(r.output) + " is the reference answer " +
	                   escaped(r.answer_given));
}

// The score file: in memory, named by no directory.  The checker opens it
// anew through /proc, which must then reach it.
bool
make_score_file(run &r)
{
	r.score = memfd_create("checker-score", MFD_CLOEXEC);
	if (r.score < 0)
		return fail(r, "cannot make the score file in memory", errno);
	const std::string name = "/proc/self/fd/" + std::to_string(r.score);
	struct stat mine = {};
	struct stat via = {};
	return (fstat(r.score, &mine) == 0 && stat(name.c_str(), &via) == 0 &&
	        same_file(mine, via)) ||
	       fail(r, "cannot pass files to the checker: /proc/self/fd/ does "
	               "not reach them");
}

// In the child: the step that failed, and on what, left for this run to
// report.
[[noreturn]] void
child_fails(run &r, const char *step, const char *on = nullptr)
{
	r.step_errno = errno;
	r.failed_step = step;
	r.failed_on = on;
	_exit(127);
}

// The checker gains none of this run's capabilities at its exec (ambient,
// inheritable), so that its limit of processes holds it.  As root, whom
// that limit does not hold, it keeps only the powers to read what root
// reads, as ambient ones, and no exec gives it root's others, so that it
// can neither change its user, which would cut its tie to this run, nor
// leave its namespace: four changes of credentials, where dropping the
// rest from the bounding set takes one each, more than the whole run.
bool
drop_powers(bool as_root)
{
	constexpr int kept[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
	__user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2] = {};
	if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
	    syscall(SYS_capget, &head, data) != 0)
		return false;
	data[0].inheritable = data[1].inheritable = 0;
	for (const int c : kept)
		data[c / 32].inheritable |= as_root ? 1U << (c % 32) : 0;
	if (syscall(SYS_capset, &head, data) != 0)
		return false;
	if (as_root &&
	    prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0,
	          0) != 0)
		return false;
	return !as_root ||
	       std::all_of(std::begin(kept), std::end(kept), [](int c) {
		       return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, c, 0,
		                    0) == 0;
	       });
}

// In the child: every signal at its default and none blocked; the files
// as the checker gets them, and no other descriptor past the exec.
void
pass_files(run &r)
{
	const kernel_sigaction dfl{};
	for (int s = 1; s < NSIG; ++s)
		if ((r.ignored & bit(s)) != 0)
			(void)set_action(s, &dfl, nullptr);
	(void)set_mask(SIG_SETMASK, 0);
	if (dup2(r.null, 0) < 0 || dup2(r.null, 1) < 0 ||
	    dup2(r.err[1], 2) < 0 ||
	    dup2(r.judged >= 0 ? r.judged : r.null, judged_fd) < 0 ||
	    dup2(r.score, judged_fd + 1) < 0)
		child_fails(r, "cannot give the checker its descriptors");
	constexpr unsigned close_range_cloexec = 1U << 2; // Linux 5.11
	rlimit open_files{};
	if (syscall(SYS_close_range, first_free_fd, ~0U, close_range_cloexec) !=
	        0 &&
	    getrlimit(RLIMIT_NOFILE, &open_files) == 0)
		for (rlim_t fd = first_free_fd; fd < open_files.rlim_cur; ++fd)
			(void)close(static_cast<int>(fd));
}

// In the child: the stated limits, soft and hard; the stack's with the
// strings of the exec, as the kernel counts them.  No processes and no
// core file either, where the kernel lets them be set.
void
set_limits(run &r)
{
	std::uint64_t strings = contract::counted_path(r.checker.size());
	for (char *const *a = r.argv; *a != nullptr; ++a)
		strings += contract::counted_string(std::strlen(*a));
	for (const limit &l : limits) {
		rlim_t v = l.checker + (l.resource == RLIMIT_NOFILE ? 2 : 0);
		if (l.resource == RLIMIT_STACK)
			v = static_cast<rlim_t>(
			    contract::stack_limit(v, strings));
		const rlimit both = {v, v};
		if (setrlimit(l.resource, &both) != 0)
			child_fails(r, "cannot set the checker's limit of",
			            l.name);
	}
	const rlimit zero = {0, 0};
	(void)setrlimit(RLIMIT_NPROC, &zero);
	(void)setrlimit(RLIMIT_CORE, &zero);
}

// In the child: its end tied to this run's, unless this run ended before
// the tie was made, which leaves the pipe without a reader.
void
tie_to_run(run &r)
{
	pollfd alive = {r.err[1], 0, 0};
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || poll(&alive, 1, 0) < 0)
		child_fails(r, "cannot tie the checker's end to this run's");
	if (alive.revents != 0)
		_exit(127);
}

// In the child: a group of its own, an end tied to this run's, no new
// privileges, the root for its directory, then the checker, with no
// environment.
[[noreturn]] void
become_checker(run &r)
{
	(void)close(r.err[0]);
	if (setpgid(0, 0) != 0)
		child_fails(r, "cannot give the checker a group of its own");
	// A real user of root would exempt the checker from its limit of
	// processes and give it root's powers at its exec.
	const uid_t user = geteuid();
	const gid_t group = getegid();
	if ((getuid() != user || getgid() != group) &&
	    (setresgid(group, group, group) != 0 ||
	     setresuid(user, user, user) != 0))
		child_fails(r, "cannot give the checker the runner's user");
	tie_to_run(r);
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		child_fails(r, "cannot deny the checker new privileges");
	if (!drop_powers(r.as_root))
		child_fails(r,
		            "cannot take the runner's powers from the checker");
	if (chdir("/") != 0)
		child_fails(r, "cannot put the checker in the root directory");
	pass_files(r);
	set_limits(r);
	char *const empty[] = {nullptr};
	execve(r.checker.c_str(), r.argv, empty);
	child_fails(r, "cannot start", r.checker.c_str());
}

int
start_child(void *r)
{
	become_checker(*static_cast<run *>(r));
}

// The checker's standard error, a pipe whose read end does not block, so
// that a drain ends with what it holds; /dev/null for its other streams.
bool
make_streams(run &r)
{
	if (pipe2(r.err, O_CLOEXEC) != 0 ||
	    fcntl(r.err[0], F_SETFL, O_NONBLOCK) != 0)
		return fail(r, "cannot make a pipe", errno);
	r.null = open("/dev/null", O_RDWR | O_CLOEXEC);
	return r.null >= 0 || fail(r, "cannot open /dev/null", errno);
}

// Starts the checker on the judged and score files; as root, as the
// first process of a PID namespace, whose end ends every process in it.
// The child shares this memory, which no page copy then costs, on a stack
// of its own, until its exec, which this process waits for.
bool
start_checker(run &r)
{
	if (r.as_root && unshare(CLONE_NEWPID) != 0)
		return fail(r, "cannot give the checker a PID namespace",
		            errno);
	char judged[] = "/proc/self/fd/3";
	char score[] = "/proc/self/fd/4";
	char unused[] = "unused";
	char *const argv[] = {r.checker.data(), judged, unused,
	                      r.answer.data(),  score,  nullptr};
	r.argv = argv;
	alignas(16) static char stack[std::size_t{16} * 1024];
	r.pid = clone(start_child, stack + sizeof stack,
	              CLONE_VM | CLONE_VFORK | SIGCHLD, &r);
	if (r.pid < 0)
		return fail(r, "cannot start a process", errno);
	for (const int fd : {r.err[1], r.null, r.judged})
		(void)close(fd);
	return r.failed_step == nullptr ||
	       fail(r,
	            r.failed_step + (r.failed_on != nullptr
	                                 ? " " + escaped(r.failed_on)
	                                 : ""),
	            r.step_errno);
}

// Reads what the pipe holds now, keeping at most message_most bytes;
// false at its end, or where it cannot be read.
bool
drain(run &r)
{
	char buf[4096];
	for (;;) {
		const ssize_t n = again([&] {
			return read(r.err[0], buf, sizeof buf);
		});
		if (n <= 0)
			return n < 0 && errno == EAGAIN;
		r.message.append(buf,
		                 std::min(static_cast<std::size_t>(n),
		                          message_most - r.message.size()));
	}
}

// The checker has ended, not merely stopped for a tracer (with WNOWAIT
// left unreaped, so that its number still names its group), or it cannot
// be waited for, which fails the run.
bool
checker_gone(run &r, int keep)
{
	r.how = {};
	if (waitid(P_PID, static_cast<id_t>(r.pid), &r.how,
	           WEXITED | WNOHANG | keep) != 0)
		return !fail(r, "cannot wait for the checker", errno);
	return r.how.si_pid == r.pid &&
	       (r.how.si_code == CLD_EXITED || r.how.si_code == CLD_KILLED ||
	        r.how.si_code == CLD_DUMPED);
}

// Takes the checker's message or a signal, whichever comes first, by:
// false past it, or where the wait fails.
bool
wait_until(run &r, std::int64_t by)
{
	const std::int64_t left = by - now_ms();
	pollfd p[2] = {{r.signals, POLLIN, 0}, {r.err[0], POLLIN, 0}};
	if (left <= 0)
		return false;
	if (again([&] {
		    return poll(p, 2, static_cast<int>(left));
	    }) < 0)
		return fail(r, "cannot wait for the checker", errno);
	if (p[1].revents != 0 && !drain(r))
		r.err[0] = -1;
	return true;
}

// Waits, taking the signals as they come, until the checker has ended
// (and, until it is killed, left unreaped, so that its number still
// names its group, or until a signal ends this run), or by: false then.
bool
watch(run &r, std::int64_t by, bool killed)
{
	do {
		take_queued(r);
		if (checker_gone(r, killed ? 0 : WNOWAIT) ||
		    (!killed && r.caught != 0))
			return true;
	} while (wait_until(r, by));
	return false;
}

// Kills the checker and its group, then reaps it within the grace: the
// kernel cannot kill a process in an uninterruptible sleep.
void
end_checker(run &r)
{
	if (r.pid <= 0)
		return;
	(void)kill(-r.pid, SIGKILL);
	(void)kill(r.pid, SIGKILL);
	r.lingered = !watch(r, now_ms() + grace_ms, true);
	if (r.lingered)
		return;
	r.pid = -1;
	if (r.err[0] >= 0)
		(void)drain(r);
}

// The points, from a score line: a plain decimal, without sign or leading
// zero, of at most what a 32-bit host holds, and a line feed.
void
take_points(run &r)
{
	char s[16];
	const ssize_t n = again([&] {
		return pread(r.score, s, sizeof s, 0);
	});
	std::uint32_t v = 0;
	const auto [end, ec] =
	    std::from_chars(s, s + std::max(n, ssize_t{0}), v);
	if (n < 0)
		fail(r, "cannot read the score", errno);
	else if (ec != std::errc{} || end + 1 != s + n || *end != '\n' ||
	         v > INT32_MAX || (s[0] == '0' && n != 2))
		fail(r, "the checker " + escaped(r.checker) +
		            " exited 0 with no score line");
	else if (r.stdout_closed)
		fail(r, "cannot write the points: standard output is closed");
	else {
		r.out.assign(s, static_cast<std::size_t>(n));
		r.points = true;
	}
}

std::string
seconds_text(std::int64_t millis)
{
	char buf[32];
	(void)std::snprintf(buf, sizeof buf, "%.7g",
	                    static_cast<double>(millis) / 1000);
	return buf;
}

std::string
signal_name(int s)
{
	if (const char *abbrev = sigabbrev_np(s))
		return std::string("SIG") + abbrev;
	if (s >= SIGRTMIN && s <= SIGRTMAX)
		return "SIGRTMIN+" + std::to_string(s - SIGRTMIN);
	return "signal " + std::to_string(s);
}

// A checker's failure, with its message as one line: its last line end
// dropped, any other control byte escaped.
std::string
failure_of(const run &r, int status)
{
	std::string said = r.message;
	if (!said.empty() && said.back() == '\n')
		said.pop_back();
	return (status == 1   ? std::string("the checker failed")
	        : status == 2 ? std::string("the checker was misused")
	                      : "the checker exited with status " +
	                            std::to_string(status)) +
	       ": " + (said.empty() ? "it said nothing" : escaped(said));
}

// The outcome of a run whose checker's processes are gone.
void
conclude(run &r)
{
	const int n = r.how.si_status;
	if (r.status != 0 || r.caught != 0)
		return;
	if (r.lingered)
		fail(r, "a process of the checker would not end in " +
		            seconds_text(grace_ms) + " s");
	else if (r.timed_out)
		fail(r, "no verdict in " + seconds_text(r.millis) + " s");
	else if (r.how.si_code != CLD_EXITED)
		fail(r, "the checker died of " + signal_name(n));
	else if (n == 0)
		take_points(r);
	else
		fail(r, failure_of(r, n));
}

// Within the writes: the timer's expiry, which the kernel alone sends so,
// and the first signal that ends the run, but a SIGPIPE or SIGXFSZ that
// the write itself raised, which fails it.
void
on_signal_in_writes(int s, siginfo_t *info, void * /*unused*/)
{
	if (s == SIGALRM && info->si_code == SI_KERNEL)
		writes_expired = 1;
	else if ((ending & bit(s)) != 0 && caught_in_writes == 0 &&
	         !own(info->si_code, static_cast<std::uint32_t>(info->si_pid)))
		caught_in_writes = s;
}

// No process of the checker's is left: every signal that ends this run
// now takes a handler that ends a write it comes in, and the timer ends a
// write by the deadline and its grace (again every 10 ms, should the
// first come just before it).  The kernel's call gives 32 and 33 the
// handler too, with the C library's restorer, read back from the action
// the library set for the timer's signal, which no caller's limit of
// pending signals refuses.
void
bound_writes(const run &r)
{
	struct sigaction on {
	};
	on.sa_sigaction = on_signal_in_writes;
	on.sa_flags = SA_SIGINFO;
	kernel_sigaction taken{};
	if (sigaction(SIGALRM, &on, nullptr) == 0 &&
	    set_action(SIGALRM, nullptr, &taken) == 0)
		for (int s = 1; s < NSIG; ++s)
			if ((ending & bit(s)) != 0)
				(void)set_action(s, &taken, nullptr);
	const std::int64_t left =
	    std::max(std::int64_t{1}, r.deadline + grace_ms - now_ms());
	const itimerval when = {{0, 10000},
	                        {static_cast<time_t>(left / 1000),
	                         static_cast<suseconds_t>(left % 1000 * 1000)}};
	(void)setitimer(ITIMER_REAL, &when, nullptr);
	(void)set_mask(SIG_UNBLOCK, ending | bit(SIGALRM));
}

// One write, nothing taken back, since the file may hold another run's:
// "" once it all went out, or why not.
std::string
write_out(int fd, const std::string &s)
{
	const ssize_t n = s.empty() ? 0 : again([&] {
		return write(fd, s.data(), s.size());
	});
	if (n < 0)
		return errno == EINTR ? "it takes nothing in time"
		                      : std::strerror(errno);
	if (static_cast<std::size_t>(n) == s.size())
		return "";
	return "only " + std::to_string(n) + " of its " +
	       std::to_string(s.size()) + " bytes went out";
}

// Ends as the signal would have ended it, at its default, which the writes
// left unblocked.  The first
// process of a PID namespace, which no signal of its own ends, says so
// and exits 1.
[[noreturn]] void
end_by(int s)
{
	const kernel_sigaction dfl{};
	(void)set_action(s, &dfl, nullptr);
	(void)kill(getpid(), s);
	(void)write_out(2, "checker-judge: " + signal_name(s) +
	                       " ends the run, which, the first process of a "
	                       "PID namespace, cannot die of it\n");
	_exit(1);
}

// Standard output's part, the points or the usage or version asked:
// true where the points went out, after which the verdict stands.
bool
points_out(run &r)
{
	const std::string why = r.out.empty() || !r.stdout_closed
	                            ? write_out(1, r.out)
	                            : "it is closed";
	if (r.points && why.empty())
		r.err_text.swap(r.note); // not copied: nothing past may fail
	else if (!why.empty())
		fail(r, std::string("cannot write ") +
		            (r.points ? "the points " : "") +
		            "to standard output: " + why);
	return r.points && why.empty();
}

// The one place that says what became of the run.  Once the points are
// out, the verdict stands: a signal that comes later ends nothing.  Of a
// message, nothing more can be said where it does not go out.
int
finish(run &r)
{
	bound_writes(r);
	// A signal that came before the points ends the run, a queued one too.
	if (r.caught != 0 || caught_in_writes != 0)
		end_by(r.caught != 0 ? r.caught : caught_in_writes);
	const bool stands = points_out(r);
	if (caught_in_writes != 0 && !stands)
		end_by(caught_in_writes);
	(void)write_out(2, r.err_text);
	if (caught_in_writes != 0 && !stands)
		end_by(caught_in_writes);
	return r.status;
}

void
judge(run &r)
{
	// No process of another user, nor one of this user's through /proc,
	// may reach this run's descriptors.
	(void)prctl(PR_SET_DUMPABLE, 0);
	r.as_root = geteuid() == 0;
	r.message.reserve(message_most);
	if (find_checker(r) && make_absolute(r, r.answer) && open_output(r) &&
	    make_score_file(r) && make_streams(r) && start_checker(r))
		r.timed_out = !watch(r, r.deadline, false);
	end_checker(r);
	conclude(r);
}

} // namespace

int
main(int argc, char **argv)
{
	static run r;
	try {
		hold_low_descriptors(r);
		const bool parsed = take_signals(r) && within_needs(r) &&
		                    parse_arguments(r, argc, argv);
		// The run's deadline, which a misused one's writes keep too.
		r.deadline = now_ms() + r.millis;
		if (parsed)
			judge(r);
		return finish(r);
	} catch (const std::bad_alloc &) {
		end_checker(r);
		bound_writes(r);
		(void)!write(2, "checker-judge: out of memory\n", 29);
		return 1;
	}
}
