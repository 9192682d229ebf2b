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
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// The contract's limits, made by the build from its data.
#include "contract/limits.h"
#include "contract/stack.h"

namespace
{

struct limit {
	int resource;
	const char *name;
	rlim_t value;
};

// The limits of a run of the static build: the stack beyond the arguments
// and environment, which are added to it here, and the open files besides
// the two passed.
constexpr limit limits[] = {
    {RLIMIT_AS, "address space", contract::as},
    {RLIMIT_DATA, "data", contract::data},
    {RLIMIT_STACK, "stack", contract::stack},
    {RLIMIT_NOFILE, "open files", contract::nofile},
};
constexpr int limit_count = static_cast<int>(std::size(limits));

constexpr const char usage_line[] =
    "usage: checker-judge [-t SECONDS] CHECKER OUTPUT ANSWER\n";

// The descriptors the judged file and the score file have in the checker,
// and the names it is given for them.
constexpr int judged_fd = 3;
constexpr int score_fd = 4;
constexpr const char fd_dir[] = "/proc/self/fd/";

// What the clean-up may take beyond SECONDS.
constexpr long grace_millis = 1000;

constexpr std::size_t message_most = std::size_t{16} * 1024;

struct options {
	const char *checker = nullptr; // as given
	const char *output = nullptr;
	const char *answer = nullptr;
	long millis = contract::seconds * 1000;
};

// What the run holds open, each -1 where it holds none.
struct held {
	int judged = -1;     // what the checker judges: OUTPUT, or /dev/null
	int score = -1;      // the score file, in memory
	int signals = -1;    // a signalfd of the signals that end this run
	pid_t pid = -1;      // the checker, until it is reaped
	bool adopts = false; // the checker's orphans become this run's
};

// The step at which a child failed to become the checker, and its errno,
// as the child reports it through a pipe.
enum step { step_exec, step_group, step_tie, step_privileges, step_root };
// What each step but the exec failed to do, for the message.
constexpr const char *step_failed[] = {
    nullptr, "give the checker a group of its own",
    "tie the checker's end to this run's", "deny the checker new privileges",
    "put the checker in the root directory"};
struct start_error {
	int step; // a step, or limit_count + the index of a limit
	int error;
};

struct outcome {
	std::string checker;  // the program run, its path absolute
	std::string answer;   // the reference, its path absolute
	std::string refused;  // why OUTPUT is not judged, for the log
	std::string message;  // what the checker wrote to standard error
	std::string reported; // a start_error, where the child sent one
	long deadline = 0;    // the checker's, in milliseconds
	bool timed_out = false;
	bool lingered = false; // a process of the checker would not end
	int caught = 0;        // a signal that ends this run
	int status = 0;        // the checker's wait status
	bool stdout_closed = false;
};

// Bytes a line cannot hold shown as the checker shows them in a path.
std::string
escaped(const std::string &s)
{
	std::string out;
	for (const char ch : s) {
		const auto b = static_cast<unsigned char>(ch);
		if (b >= 0x20 && b != 0x7F) {
			out += ch;
		} else if (b >= '\a' && b <= '\r') {
			out += '\\';
			out += "abtnvfr"[b - '\a'];
		} else {
			out += "\\x";
			out += "0123456789abcdef"[b >> 4];
			out += "0123456789abcdef"[b & 0xF];
		}
	}
	return out;
}

std::string
error_text(int e)
{
	return std::strerror(e);
}

bool
write_all(int fd, const std::string &s)
{
	std::size_t done = 0;
	while (done < s.size()) {
		const ssize_t n = write(fd, s.data() + done, s.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<std::size_t>(n);
	}
	return true;
}

long
now_millis()
{
	timespec t{};
	(void)clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The signals, by name, and whether each ends a process by default.
struct signal_name {
	const char *name;
	int number;
	bool ends;
};
constexpr signal_name signal_names[] = {
    {"SIGHUP", SIGHUP, true},    {"SIGINT", SIGINT, true},
    {"SIGQUIT", SIGQUIT, true},  {"SIGILL", SIGILL, true},
    {"SIGTRAP", SIGTRAP, true},  {"SIGABRT", SIGABRT, true},
    {"SIGBUS", SIGBUS, true},    {"SIGFPE", SIGFPE, true},
    {"SIGKILL", SIGKILL, false}, {"SIGUSR1", SIGUSR1, true},
    {"SIGSEGV", SIGSEGV, true},  {"SIGUSR2", SIGUSR2, true},
    {"SIGPIPE", SIGPIPE, true},  {"SIGALRM", SIGALRM, true},
    {"SIGTERM", SIGTERM, true},  {"SIGSTKFLT", SIGSTKFLT, true},
    {"SIGCHLD", SIGCHLD, false}, {"SIGCONT", SIGCONT, false},
    {"SIGSTOP", SIGSTOP, false}, {"SIGTSTP", SIGTSTP, false},
    {"SIGTTIN", SIGTTIN, false}, {"SIGTTOU", SIGTTOU, false},
    {"SIGURG", SIGURG, false},   {"SIGXCPU", SIGXCPU, true},
    {"SIGXFSZ", SIGXFSZ, true},  {"SIGVTALRM", SIGVTALRM, true},
    {"SIGPROF", SIGPROF, true},  {"SIGWINCH", SIGWINCH, false},
    {"SIGIO", SIGIO, true},      {"SIGPWR", SIGPWR, true},
    {"SIGSYS", SIGSYS, true},
};

const signal_name *
find_signal(int s)
{
	const auto *n =
	    std::find_if(std::begin(signal_names), std::end(signal_names),
	                 [s](const signal_name &x) {
		                 return x.number == s;
	                 });
	return n == std::end(signal_names) ? nullptr : n;
}

bool
real_time(int s)
{
	return s >= SIGRTMIN && s <= SIGRTMAX;
}

std::string
name_of_signal(int s)
{
	if (const signal_name *n = find_signal(s))
		return n->name;
	if (real_time(s))
		return "SIGRTMIN+" + std::to_string(s - SIGRTMIN);
	return "signal " + std::to_string(s);
}

// Linux's real-time signals begin at 32, below the C library's SIGRTMIN,
// which keeps some of them for itself; they too end a process by default.
constexpr int kernel_rtmin = 32;

bool
ends_by_default(int s)
{
	const signal_name *n = find_signal(s);
	return n != nullptr ? n->ends : s >= kernel_rtmin;
}

// A set of signals as the kernel takes it: the C library's sigaddset and
// sigprocmask refuse the signals it keeps for itself.
constexpr std::size_t sigset_word = 8 * sizeof(unsigned long);
struct kernel_sigset {
	unsigned long bits[(NSIG - 1 + sigset_word - 1) / sigset_word];
};

void
add_signal(kernel_sigset &set, int s)
{
	const auto i = static_cast<std::size_t>(s - 1);
	set.bits[i / sigset_word] |= 1UL << (i % sigset_word);
}

long
block_signals(int how, const kernel_sigset &set)
{
	return syscall(SYS_rt_sigprocmask, how, set.bits, nullptr,
	               sizeof set.bits);
}

// Reads the signals queued: true where one ends this run, caught then
// the first such; SIGCHLD says only that a child has ended.
bool
signal_ends_run(const held &h, outcome &o)
{
	signalfd_siginfo si;
	while (read(h.signals, &si, sizeof si) ==
	       static_cast<ssize_t>(sizeof si))
		if (si.ssi_signo != SIGCHLD && o.caught == 0)
			o.caught = static_cast<int>(si.ssi_signo);
	return o.caught != 0;
}

// This process's children now, from the kernel's list; none where it
// cannot be read, which leaves them to the clean-up's deadline.
std::vector<pid_t>
children()
{
	std::vector<pid_t> out;
	const std::string list =
	    "/proc/self/task/" + std::to_string(getpid()) + "/children";
	const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return out;
	std::string text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		text.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
	(void)close(fd);
	long pid = 0;
	for (const char ch : text) {
		if (ch >= '0' && ch <= '9') {
			pid = pid * 10 + (ch - '0');
		} else if (pid > 0) {
			out.push_back(static_cast<pid_t>(pid));
			pid = 0;
		}
	}
	return out;
}

// Kills the checker and its group while it is unreaped, whose number then
// names nothing else.
void
kill_checker(const held &h)
{
	if (h.pid > 0) {
		(void)kill(-h.pid, SIGKILL);
		(void)kill(h.pid, SIGKILL);
	}
}

// Kills every other child of this run, which a process that the checker
// started and left becomes, and its group where it leads one.
void
kill_left(const held &h)
{
	for (const pid_t c : children())
		if (c != h.pid) {
			(void)kill(-c, SIGKILL);
			(void)kill(c, SIGKILL);
		}
}

// Reaps what has ended, the checker's status kept: true once no process
// of the checker's is left, or, where this run adopts none, once the
// checker is reaped.
bool
reap_ended(held &h, outcome &o)
{
	for (;;) {
		int ws = 0;
		const pid_t p = waitpid(h.adopts ? -1 : h.pid, &ws, WNOHANG);
		if (p < 0 && errno == EINTR)
			continue;
		if (p <= 0)
			return p < 0;
		if (p != h.pid)
			continue;
		o.status = ws;
		h.pid = -1;
		if (!h.adopts)
			return true;
	}
}

// Ends every process of the checker's, however it left its group or
// session, and reaps them, by the deadline and its grace at the latest.
void
end_processes(held &h, outcome &o)
{
	const long by = o.deadline + grace_millis;
	for (;;) {
		kill_checker(h);
		if (reap_ended(h, o))
			return;
		// At once, before a process the checker left can write.
		if (h.adopts)
			kill_left(h);
		const long left = by - now_millis();
		if (left <= 0) {
			o.lingered = true;
			return;
		}
		pollfd p = {h.signals, POLLIN, 0};
		// A child may end without a SIGCHLD of its own: one queued
		// signal stands for all.  Each round looks again soon.
		if (poll(&p, 1, static_cast<int>(std::min(left, 10L))) > 0)
			(void)signal_ends_run(h, o);
	}
}

[[noreturn]] void end_by_signal(held &h, outcome &o);

// Ends the checker's processes, where any are left, and a run that a
// signal ends, so.
void
wind_up(held &h, outcome &o)
{
	if (h.pid > 0)
		end_processes(h, o);
	if (h.signals >= 0 && signal_ends_run(h, o))
		end_by_signal(h, o);
}

[[noreturn]] void
fail(held &h, outcome &o, const std::string &why)
{
	wind_up(h, o);
	(void)write_all(2, "checker-judge: " + why + "\n");
	std::exit(1);
}

// Ends as the signal would have ended it, once the checker's processes
// are gone.
[[noreturn]] void
end_by_signal(held &h, outcome &o)
{
	if (h.pid > 0)
		end_processes(h, o);
	// Refused for the C library's own signals, which stand at their
	// default.
	(void)std::signal(o.caught, SIG_DFL);
	kernel_sigset one{};
	add_signal(one, o.caught);
	(void)block_signals(SIG_UNBLOCK, one);
	(void)kill(getpid(), o.caught);
	std::exit(128 + o.caught);
}

[[noreturn]] void
misuse(const std::string &why)
{
	(void)write_all(2, "checker-judge: " + why + "\n" + usage_line);
	std::exit(2);
}

// Reads the digits at p into n, at most places of them (0: any number),
// failing past most; false where there is none.
bool
digits(const char *&p, long &n, int places, long most)
{
	const char *first = p;
	for (; *p >= '0' && *p <= '9'; ++p) {
		if (places != 0 && p - first == places)
			return false;
		n = n * 10 + (*p - '0');
		if (n > most)
			return false;
	}
	return p != first;
}

// SECONDS: a positive number of seconds, to the millisecond, up to the
// most; nothing else, so that no text is taken for "no limit".
bool
parse_seconds(const char *s, long &millis)
{
	constexpr long most = contract::seconds_most * 1000;
	long whole = 0;
	long fraction = 0;
	const char *p = s;
	if (!digits(p, whole, 0, most / 1000))
		return false;
	const char *point = p;
	if (*p == '.' && !digits(++p, fraction, 3, 999))
		return false;
	if (*p != '\0')
		return false;
	// Thousandths, whatever the places given.
	for (auto places = p == point ? 3 : p - point - 1; places < 3; ++places)
		fraction *= 10;
	millis = whole * 1000 + fraction;
	return millis > 0 && millis <= most;
}

std::string
seconds_text(long millis)
{
	std::string s = std::to_string(millis / 1000);
	if (millis % 1000 != 0) {
		std::string f = std::to_string(1000 + millis % 1000).substr(1);
		while (f.back() == '0')
			f.pop_back();
		s += "." + f;
	}
	return s;
}

options
parse_arguments(int argc, char **argv)
{
	options opt;
	opterr = 0;
	for (int c; (c = getopt(argc, argv, "+:t:")) != -1;) {
		if (c == ':')
			misuse("-t needs SECONDS");
		if (c != 't')
			misuse(
			    "unknown option -" +
			    escaped(std::string(1, static_cast<char>(optopt))));
		if (!parse_seconds(optarg, opt.millis))
			misuse("SECONDS must be a positive number of at most " +
			       std::to_string(contract::seconds_most) +
			       ", to the millisecond, not " + escaped(optarg));
	}
	if (argc - optind != 3)
		misuse(argc - optind < 3 ? "too few arguments"
		                         : "too many arguments");
	opt.checker = argv[optind];
	opt.output = argv[optind + 1];
	opt.answer = argv[optind + 2];
	if (*opt.checker == '\0' || *opt.output == '\0' || *opt.answer == '\0')
		misuse("an empty path");
	return opt;
}

bool
executable_file(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
	       access(path.c_str(), X_OK) == 0;
}

// The caller's PATH, or the system's where it has none.
std::string
search_path()
{
	if (const char *p = std::getenv("PATH"))
		return p;
	std::string path(confstr(_CS_PATH, nullptr, 0), '\0');
	if (!path.empty())
		(void)confstr(_CS_PATH, path.data(), path.size());
	while (!path.empty() && path.back() == '\0')
		path.pop_back();
	return path;
}

// A CHECKER without a slash is looked up on the caller's PATH, as a shell
// would; the checker itself gets no environment.
std::string
find_checker(held &h, outcome &o, const char *checker)
{
	if (std::strchr(checker, '/') != nullptr)
		return checker;
	const std::string path = search_path();
	for (std::size_t from = 0; from <= path.size();) {
		std::size_t to = path.find(':', from);
		if (to == std::string::npos)
			to = path.size();
		const std::string dir = path.substr(from, to - from);
		std::string candidate =
		    (dir.empty() ? "." : dir) + "/" + checker;
		if (executable_file(candidate))
			return candidate;
		from = to + 1;
	}
	fail(h, o, "cannot find " + escaped(checker) + " on PATH");
}

// The path as the checker, whose current directory is the root, must be
// given it.
std::string
absolute(held &h, outcome &o, const std::string &path)
{
	if (path[0] == '/')
		return path;
	std::string cwd(PATH_MAX, '\0');
	while (getcwd(cwd.data(), cwd.size()) == nullptr) {
		if (errno != ERANGE)
			fail(h, o,
			     "cannot find the current directory: " +
			         error_text(errno));
		cwd.resize(cwd.size() * 2);
	}
	cwd.resize(std::strlen(cwd.c_str()));
	return cwd + "/" + path;
}

// A descriptor at 10 or above, closed at exec, so that setting up the
// child's 0 to 4 never overwrites it.
int
above_child_fds(held &h, outcome &o, int fd, const char *what)
{
	if (fd < 0)
		fail(h, o,
		     std::string("cannot open ") + what + ": " +
		         error_text(errno));
	const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
	// Where the caller's limit of open files leaves no descriptor at 10,
	// the call says EINVAL: the limit is the reason.
	const int e = moved < 0 && errno == EINVAL ? EMFILE : errno;
	(void)close(fd);
	if (moved < 0)
		fail(h, o,
		     std::string("cannot keep ") + what +
		         " open: " + error_text(e));
	return moved;
}

// Where the solution decided what stands at OUTPUT, the checker judges an
// empty file in its place, which scores 0 as no output does, and the host's
// log is told why.
void
refuse(held &h, outcome &o, const options &opt, const std::string &why)
{
	if (h.judged >= 0)
		(void)close(h.judged);
	h.judged = -1;
	o.refused = escaped(opt.output) + " " + why + "; judged as empty";
}

// Opens OUTPUT once, without following a link and without blocking, and
// decides what the checker judges: that open file, or, where the solution
// left none it may judge, an empty one.
void
open_output(held &h, outcome &o, const options &opt)
{
	const std::string planted = "which the solution may have planted";
	const int fd = open(opt.output, O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
	                                    O_NOCTTY | O_CLOEXEC);
	const int e = errno;
	switch (fd >= 0 ? 0 : e) {
	case 0:
		h.judged = above_child_fds(h, o, fd, "the judged file");
		break;
	case ENOENT:
	case ENOTDIR:
	case EACCES:
	case EPERM:
	case ENAMETOOLONG:
	case EOVERFLOW:
		break;
	case ELOOP:
		refuse(h, o, opt, "is a symbolic link, " + planted);
		break;
	case ENXIO:
	case ENODEV:
		refuse(h, o, opt, "is not a regular file, " + planted);
		break;
	case EWOULDBLOCK:
		refuse(h, o, opt,
		       "is leased by another process, which the solution "
		       "may hold");
		break;
	default:
		fail(h, o,
		     "cannot open " + escaped(opt.output) + ": " +
		         error_text(e));
	}
	if (h.judged >= 0) {
		struct stat st;
		struct stat answer;
		if (fstat(h.judged, &st) != 0)
			fail(h, o,
			     "cannot examine " + escaped(opt.output) + ": " +
			         error_text(errno));
		if (!S_ISREG(st.st_mode))
			refuse(h, o, opt, "is not a regular file, " + planted);
		// The solution could reach the reference itself: the host's
		// fault, not a verdict.
		else if (stat(opt.answer, &answer) == 0 &&
		         answer.st_dev == st.st_dev &&
		         answer.st_ino == st.st_ino)
			fail(h, o,
			     escaped(opt.output) + " is the reference answer " +
			         escaped(opt.answer));
	}
	if (h.judged < 0)
		h.judged = above_child_fds(
		    h, o, open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
}

// The score file: in memory, named by no directory.  The checker opens it
// anew, and empties it, through its descriptor.
void
make_score_file(held &h, outcome &o)
{
	h.score = memfd_create("checker-score", MFD_CLOEXEC);
	if (h.score < 0)
		fail(h, o,
		     "cannot make the score file in memory: " +
		         error_text(errno));
	h.score = above_child_fds(h, o, h.score, "the score file");
	// The checker opens both anew by these names: each must reach its
	// very file.
	for (const int fd : {h.judged, h.score}) {
		struct stat mine;
		struct stat via;
		const std::string name = fd_dir + std::to_string(fd);
		if (fstat(fd, &mine) != 0 || stat(name.c_str(), &via) != 0 ||
		    mine.st_dev != via.st_dev || mine.st_ino != via.st_ino)
			fail(h, o,
			     std::string("cannot pass files to the checker: ") +
			         fd_dir + " does not reach them");
	}
}

// The stack limit that leaves the checker the stated stack beyond what
// the kernel counts for its exec, with no environment.
rlim_t
stack_for(const std::string &program, const char *const *argv)
{
	std::uint64_t count = contract::counted_path(program.size());
	for (const char *const *a = argv; *a != nullptr; ++a)
		count += contract::counted_string(std::strlen(*a));
	return static_cast<rlim_t>(contract::stack_limit(
	    static_cast<std::uint64_t>(contract::stack), count));
}

[[noreturn]] void
child_fails(int report, int step)
{
	const start_error e = {step, errno};
	(void)!write(report, &e, sizeof e);
	_exit(127);
}

// In the child: every descriptor from first on closed but keep.
void
close_from(int first, int keep)
{
#ifdef SYS_close_range
	if (syscall(SYS_close_range, first, keep - 1, 0) == 0 &&
	    syscall(SYS_close_range, keep + 1, ~0U, 0) == 0)
		return;
#endif
	struct rlimit nofile;
	long top = 1024;
	if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 &&
	    nofile.rlim_cur != RLIM_INFINITY)
		top = static_cast<long>(nofile.rlim_cur);
	for (long fd = first; fd < std::max(top, long{keep} + 1); ++fd)
		if (fd != keep)
			(void)close(static_cast<int>(fd));
}

// In the child: the stated limits, soft and hard, the stack's with the
// strings of the exec, the open files' with the two passed.
void
set_limits(const std::string &checker, const char *const *argv, int report)
{
	int step = limit_count;
	for (const limit &l : limits) {
		rlim_t v = l.value;
		if (l.resource == RLIMIT_STACK)
			v = stack_for(checker, argv);
		else if (l.resource == RLIMIT_NOFILE)
			v += 2;
		const struct rlimit both = {v, v};
		if (setrlimit(l.resource, &both) != 0)
			child_fails(report, step);
		++step;
	}
}

// In the child: a process group of its own, an end tied to this run's,
// no new privileges, the root for its directory, its descriptors,
// signals and limits, then the checker, with no environment.
[[noreturn]] void
become_checker(const held &h, const outcome &o, pid_t parent, int null,
               int err_write, int report, const char *const *argv)
{
	if (setpgid(0, 0) != 0)
		child_fails(report, step_group);
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
		child_fails(report, step_tie);
	// This run ended before the tie was made.
	if (getppid() != parent)
		_exit(127);
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		child_fails(report, step_privileges);
	if (chdir("/") != 0)
		child_fails(report, step_root);
	struct sigaction dfl;
	std::memset(&dfl, 0, sizeof dfl);
	dfl.sa_handler = SIG_DFL;
	// Refused for SIGKILL, SIGSTOP and the C library's own signals,
	// which stand at their default.
	for (int s = 1; s < NSIG; ++s)
		(void)sigaction(s, &dfl, nullptr);
	(void)block_signals(SIG_SETMASK, kernel_sigset{});
	if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err_write, 2) < 0 ||
	    dup2(h.judged, judged_fd) < 0 || dup2(h.score, score_fd) < 0)
		child_fails(report, step_exec);
	close_from(score_fd + 1, report);
	set_limits(o.checker, argv, report);
	// No processes of its own and no core file, as a sandbox would
	// have it; a failure here changes nothing a run can show.
	const struct rlimit zero = {0, 0};
	(void)setrlimit(RLIMIT_NPROC, &zero);
	(void)setrlimit(RLIMIT_CORE, &zero);
	char *const empty[] = {nullptr};
	execve(o.checker.c_str(), const_cast<char *const *>(argv), empty);
	child_fails(report, step_exec);
}

// Reads what a pipe holds now, keeping at most most bytes; false at its
// end, or where it cannot be read.
bool
drain(int fd, std::string &into, std::size_t most)
{
	char buf[4096];
	for (;;) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			if (into.size() < most)
				into.append(
				    buf, std::min(static_cast<std::size_t>(n),
				                  most - into.size()));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
	}
}

// The checker has ended, and is not yet reaped, so that its number still
// names its group.
bool
checker_ended(const held &h)
{
	siginfo_t info;
	std::memset(&info, 0, sizeof info);
	return waitid(P_PID, static_cast<id_t>(h.pid), &info,
	              WEXITED | WNOHANG | WNOWAIT) == 0 &&
	       info.si_pid == h.pid;
}

// The checker's standard error and the report of a child that could not
// become the checker, each -1 once it has ended.
struct pipes {
	int err = -1;
	int report = -1;
};

// Takes what one wake of the poll brought: true once the checker has
// ended or a signal ends this run.
bool
take_wake(const held &h, outcome &o, pipes &in, const pollfd *p)
{
	if (p[1].revents != 0 && !drain(in.err, o.message, message_most))
		in.err = -1;
	if (p[2].revents != 0 && !drain(in.report, o.reported, 64))
		in.report = -1;
	return p[0].revents != 0 && (signal_ends_run(h, o) || checker_ended(h));
}

// Takes what the checker's pipes hold, and its end, or a signal that ends
// this run, as they come, until the deadline.
void
wait_for_checker(held &h, outcome &o, pipes &in)
{
	for (;;) {
		const long left = o.deadline - now_millis();
		if (left <= 0) {
			o.timed_out = true;
			return;
		}
		pollfd p[3] = {{h.signals, POLLIN, 0},
		               {in.err, POLLIN, 0},
		               {in.report, POLLIN, 0}};
		const int n = poll(p, 3, static_cast<int>(left));
		if (n < 0 && errno != EINTR)
			fail(h, o,
			     "cannot wait for the checker: " +
			         error_text(errno));
		if (n > 0 && take_wake(h, o, in, p))
			return;
	}
}

// A pipe whose read end does not block, so that a drain ends with what
// it holds.
void
make_pipe(held &h, outcome &o, int fds[2])
{
	if (pipe2(fds, O_CLOEXEC) != 0 ||
	    fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0)
		fail(h, o, "cannot make a pipe: " + error_text(errno));
}

// Starts the checker on the judged and score files.
void
start_checker(held &h, outcome &o, pipes &in, long millis)
{
	int err[2];
	int report[2];
	make_pipe(h, o, err);
	make_pipe(h, o, report);
	const int null = above_child_fds(
	    h, o, open("/dev/null", O_RDWR | O_CLOEXEC), "/dev/null");
	const int err_write = above_child_fds(h, o, err[1], "a pipe");
	const int report_write = above_child_fds(h, o, report[1], "a pipe");
	const std::string judged = fd_dir + std::to_string(judged_fd);
	const std::string score = fd_dir + std::to_string(score_fd);
	const char *const argv[] = {o.checker.c_str(), judged.c_str(), "unused",
	                            o.answer.c_str(),  score.c_str(),  nullptr};
	const pid_t parent = getpid();
	const pid_t pid = fork();
	if (pid < 0)
		fail(h, o, "cannot start a process: " + error_text(errno));
	if (pid == 0)
		become_checker(h, o, parent, null, err_write, report_write,
		               argv);
	h.pid = pid;
	o.deadline = now_millis() + millis;
	// As the child does, so that a kill of its group before it has run
	// reaches it; where it has already run its exec (EACCES) or ended
	// (ESRCH), it made the group itself or needs none.
	if (setpgid(pid, pid) != 0 && errno != EACCES && errno != ESRCH)
		fail(h, o,
		     "cannot give the checker a group of its own: " +
		         error_text(errno));
	(void)close(err_write);
	(void)close(report_write);
	(void)close(null);
	(void)close(h.judged);
	h.judged = -1;
	in.err = err[0];
	in.report = report[0];
}

// A decimal integer and a line feed, nothing else.
bool
score_line(const char *s, std::size_t n)
{
	std::size_t i = s[0] == '-' ? 1 : 0;
	const std::size_t first = i;
	while (i < n && s[i] >= '0' && s[i] <= '9')
		++i;
	return i > first && i - first <= 19 && i + 1 == n && s[i] == '\n';
}

// Where standard output is a regular file, the offset its next write
// lands at; -1 for anything else.
off_t
file_offset()
{
	struct stat st;
	if (fstat(1, &st) != 0 || !S_ISREG(st.st_mode))
		return -1;
	const int flags = fcntl(1, F_GETFL);
	return flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size
	                                             : lseek(1, 0, SEEK_CUR);
}

// The caller's file-size limit would cut size bytes written at offset at.
bool
cut_at(off_t at, std::size_t size)
{
	struct rlimit fsize;
	return at >= 0 && getrlimit(RLIMIT_FSIZE, &fsize) == 0 &&
	       fsize.rlim_cur != RLIM_INFINITY &&
	       static_cast<rlim_t>(at) + size > fsize.rlim_cur;
}

// Writes the points in one write, or none, so that a failure leaves no
// digit of them behind: not where the caller's file-size limit would cut
// them, nor into a pipe that takes nothing by the deadline, and a file
// that took part of them cut back.  "" once written, or why not.
std::string
write_points(const std::string &points, long by)
{
	const off_t at = file_offset();
	if (cut_at(at, points.size()))
		return error_text(EFBIG);
	pollfd p = {1, POLLOUT, 0};
	int ready;
	while ((ready = poll(
	            &p, 1, static_cast<int>(std::max(0L, by - now_millis())))) <
	           0 &&
	       errno == EINTR) {
	}
	if (ready == 0)
		return "it takes nothing in time";
	ssize_t n;
	while ((n = write(1, points.data(), points.size())) < 0 &&
	       errno == EINTR) {
	}
	if (n < 0)
		return error_text(errno);
	if (static_cast<std::size_t>(n) == points.size())
		return "";
	const bool taken_back = at >= 0 && ftruncate(1, at) == 0;
	return "only " + std::to_string(n) + " of its " +
	       std::to_string(points.size()) + " bytes went out" +
	       (taken_back ? ", taken back" : "");
}

// The points of a checker that exited 0, or why there are none.
[[noreturn]] void
give_points(held &h, outcome &o)
{
	char buf[32];
	ssize_t n;
	while ((n = pread(h.score, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
	}
	if (n < 0)
		fail(h, o, "cannot read the score: " + error_text(errno));
	if (n == 0 || !score_line(buf, static_cast<std::size_t>(n)))
		fail(h, o,
		     "the checker " + escaped(o.checker) +
		         " exited 0 with no score line");
	// A signal that came as the checker ended, or since, still ends
	// this run.
	wind_up(h, o);
	if (o.stdout_closed)
		fail(h, o,
		     "cannot write the points: standard output is closed");
	// Its own signal, should the write raise one, is no end of this run.
	const std::string why =
	    write_points(std::string(buf, static_cast<std::size_t>(n)),
	                 o.deadline + grace_millis);
	if (!why.empty()) {
		(void)write_all(2, "checker-judge: cannot write the points to "
		                   "standard output: " +
		                       why + "\n");
		std::exit(1);
	}
	if (!o.refused.empty())
		(void)write_all(2, "checker-judge: " + o.refused + "\n");
	std::exit(0);
}

// What kept the checker from starting.
[[noreturn]] void
not_started(held &h, outcome &o)
{
	start_error e;
	std::memcpy(&e, o.reported.data(), sizeof e);
	const std::string why = ": " + error_text(e.error);
	for (const limit &l : limits)
		if (e.step == limit_count + static_cast<int>(&l - limits))
			fail(h, o,
			     std::string("cannot set the checker's limit of ") +
			         l.name + why);
	if (e.step > step_exec && e.step <= step_root)
		fail(h, o, std::string("cannot ") + step_failed[e.step] + why);
	fail(h, o, "cannot start " + escaped(o.checker) + why);
}

// The checker's message as one line: its last line end dropped, any other
// control byte escaped.
std::string
message_line(const outcome &o)
{
	std::string m = o.message;
	if (!m.empty() && m.back() == '\n')
		m.pop_back();
	return m.empty() ? "it said nothing" : escaped(m);
}

// The outcome of the run, once the checker's processes are gone.
[[noreturn]] void
conclude(held &h, outcome &o, const options &opt)
{
	if (o.caught != 0)
		end_by_signal(h, o);
	if (o.reported.size() >= sizeof(start_error))
		not_started(h, o);
	// Before the deadline's message: the run took longer than it.
	if (o.lingered)
		fail(h, o,
		     "a process of the checker would not end in " +
		         seconds_text(grace_millis) + " s");
	if (o.timed_out)
		fail(h, o, "no verdict in " + seconds_text(opt.millis) + " s");
	if (WIFSIGNALED(o.status))
		fail(h, o,
		     "the checker died of " +
		         name_of_signal(WTERMSIG(o.status)));
	const int status = WEXITSTATUS(o.status);
	if (status == 0)
		give_points(h, o);
	fail(h, o,
	     (status == 1   ? std::string("the checker failed: ")
	      : status == 2 ? std::string("the checker was misused: ")
	                    : "the checker exited with status " +
	                          std::to_string(status) + ": ") +
	         message_line(o));
}

// Signals: the checker's end through a signalfd, and every signal that
// would end this run at its default, unless the caller ignores it, as an
// end of this run.  Blocked, SIGPIPE and SIGXFSZ that a write raises fail
// the write, not the run.  Those that would stop it are ignored, so that
// nothing the checker sends holds the run past its deadline (but
// SIGSTOP).
void
take_signals(held &h, outcome &o)
{
	// Ignored, it would leave no child to wait for.
	(void)std::signal(SIGCHLD, SIG_DFL);
	// A failure here leaves the signal at its default, as it was.
	for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU})
		(void)std::signal(s, SIG_IGN);
	kernel_sigset handled{};
	add_signal(handled, SIGCHLD);
	for (int s = 1; s < NSIG; ++s) {
		// The C library will not say of its own signals: at their
		// default, as it leaves them.
		struct sigaction old;
		if (ends_by_default(s) && !(sigaction(s, nullptr, &old) == 0 &&
		                            old.sa_handler == SIG_IGN))
			add_signal(handled, s);
	}
	if (block_signals(SIG_BLOCK, handled) != 0)
		fail(h, o, "cannot block signals: " + error_text(errno));
	h.signals = static_cast<int>(syscall(SYS_signalfd4, -1, handled.bits,
	                                     sizeof handled.bits,
	                                     SFD_NONBLOCK | SFD_CLOEXEC));
	if (h.signals < 0)
		fail(h, o, "cannot take signals: " + error_text(errno));
}

// The processes the checker leaves become this run's children, to be
// ended with it, unless this process was born with children of its own
// (a caller that ran "cmd & exec checker-judge"), whose orphans it must
// leave be.
void
take_children(held &h, outcome &o)
{
	siginfo_t info;
	std::memset(&info, 0, sizeof info);
	if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0)
		return;
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		fail(h, o,
		     "cannot keep the checker's processes as this run's: " +
		         error_text(errno));
	h.adopts = true;
}

} // namespace

int
main(int argc, char **argv)
{
	static held h;
	static outcome o;
	// Descriptors 0 to 2 open, so that nothing this run opens takes one.
	for (;;) {
		const int fd = open("/dev/null", O_RDWR);
		o.stdout_closed = o.stdout_closed || fd == 1;
		if (fd > 2)
			(void)close(fd);
		if (fd < 0 || fd > 2)
			break;
	}
	try {
		const options opt = parse_arguments(argc, argv);
		// No process of another user, nor one of this user's through
		// /proc, may reach this run's descriptors.
		(void)prctl(PR_SET_DUMPABLE, 0);
		take_signals(h, o);
		take_children(h, o);
		o.checker = absolute(h, o, find_checker(h, o, opt.checker));
		o.answer = absolute(h, o, opt.answer);
		o.message.reserve(message_most);
		open_output(h, o, opt);
		make_score_file(h, o);
		pipes in;
		start_checker(h, o, in, opt.millis);
		wait_for_checker(h, o, in);
		end_processes(h, o);
		if (in.err >= 0)
			(void)drain(in.err, o.message, message_most);
		if (in.report >= 0)
			(void)drain(in.report, o.reported, 64);
		conclude(h, o, opt);
	} catch (const std::bad_alloc &) {
		wind_up(h, o);
		(void)!write(2, "checker-judge: out of memory\n", 29);
		return 1;
	}
}
