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
// checker judges that open file, so that a process of the solution that
// outlives it cannot change what is judged by changing the path; the score
// file lies in a directory of this run's own, which no solution can reach.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{

struct limit {
	int resource;
	const char *name;
	rlim_t bytes;
};

// The limits of a run of the static build, from the contract: the stack
// beyond the arguments and environment, which are added to it here, and
// the open files besides the judged one passed.
// facts:limits
constexpr limit limits[] = {
    {RLIMIT_AS, "address space", 2883584},
    {RLIMIT_DATA, "data", 1048576},
    {RLIMIT_STACK, "stack", 32768},
    {RLIMIT_NOFILE, "open files", 5},
};
// /facts:limits

// The wall-clock limit unless given, and the most that may be given.
constexpr long default_millis = 10000;
constexpr long max_millis = 3600000;

constexpr const char usage_line[] =
    "usage: checker-judge [-t SECONDS] CHECKER OUTPUT ANSWER\n";

// The descriptor the judged file has in the checker.
constexpr int judged_fd = 3;

// What a child that could not become the checker tells the parent: the
// step that failed (a limit's index, or exec) and its errno.
struct start_error {
	int step;
	int error;
};
constexpr int step_exec = -1;
constexpr int step_chdir = -2;

struct run {
	const char *checker_arg = nullptr;
	const char *output = nullptr;
	const char *answer = nullptr;
	const char *seconds = "10";
	long millis = default_millis;
	std::string checker;     // the program run, its path absolute
	std::string answer_path; // the reference, its path absolute
	std::string judged_path; // what the checker is given to judge
	int judged = -1;         // the judged file, or -1 for none
	std::string dir;         // this run's own, for the score file
	int dir_fd = -1;         // that directory, wherever it is moved
	pid_t pid = -1;          // the checker, leader of its group
	int signals = -1;        // a signalfd
	sigset_t handled;        // the signals that end this run
	std::string message;     // what the checker wrote to standard error
	start_error start = {0, 0};
	bool start_failed = false;
	bool timed_out = false;
	int caught = 0; // a signal that ends this run
	bool stdout_closed = false;
	int status = 0;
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

// Removes every entry of the directory open at fd that is no directory;
// the name of a directory left in it, or "" where none is.
std::string
empty_but_directories(int fd)
{
	std::string left;
	(void)fchmod(fd, S_IRWXU);
	// Opened anew, not a dup, whose offset a listing before moved on.
	const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *d = listing >= 0 ? fdopendir(listing) : nullptr;
	if (d == nullptr) {
		if (listing >= 0)
			(void)close(listing);
		return left;
	}
	while (const dirent *e = readdir(d)) {
		if (std::strcmp(e->d_name, ".") == 0 ||
		    std::strcmp(e->d_name, "..") == 0 ||
		    unlinkat(fd, e->d_name, 0) == 0)
			continue;
		// Its modes restored, that it may be opened and emptied.
		(void)fchmodat(fd, e->d_name, S_IRWXU, AT_SYMLINK_NOFOLLOW);
		left = e->d_name;
	}
	(void)closedir(d);
	return left;
}

// Empties the directory open at fd, whatever its modes or depth, a level
// at a time; a bounded number of steps, should something refuse to go.
void
empty_tree(int fd)
{
	// Each level's descriptor, and its name in the level above.
	std::vector<std::pair<int, std::string>> levels{{dup(fd), ""}};
	for (int steps = 0;
	     !levels.empty() && levels.back().first >= 0 && steps < 4096;
	     ++steps) {
		const int at = levels.back().first;
		const std::string sub = empty_but_directories(at);
		const int sub_fd = sub.empty()
		                       ? -1
		                       : openat(at, sub.c_str(),
		                                O_RDONLY | O_DIRECTORY |
		                                    O_NOFOLLOW | O_CLOEXEC);
		if (sub_fd >= 0) {
			levels.emplace_back(sub_fd, sub);
			continue;
		}
		const std::string name = levels.back().second;
		(void)close(at);
		levels.pop_back();
		if (!levels.empty())
			(void)unlinkat(levels.back().first, name.c_str(),
			               AT_REMOVEDIR);
	}
	for (const auto &l : levels)
		if (l.first >= 0)
			(void)close(l.first);
}

void
remove_dir(run &r)
{
	if (r.dir_fd < 0)
		return;
	// The checker writes only its score file, but whatever it left goes.
	empty_tree(r.dir_fd);
	// Only where the path still names it: a TMPDIR that others may
	// write could have had it moved.
	struct stat mine;
	struct stat there;
	if (fstat(r.dir_fd, &mine) == 0 && lstat(r.dir.c_str(), &there) == 0 &&
	    mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
		(void)rmdir(r.dir.c_str());
	(void)close(r.dir_fd);
	r.dir_fd = -1;
}

// Ends the checker's group, if it runs, and removes the directory.
void
clean_up(run &r)
{
	if (r.pid > 0) {
		(void)kill(-r.pid, SIGKILL);
		int ws;
		while (waitpid(r.pid, &ws, 0) < 0 && errno == EINTR) {
		}
		r.pid = -1;
	}
	remove_dir(r);
}

bool only_children(run &r);
[[noreturn]] void end_by_signal(run &r);

// A signal that ends this run, come while it was ending, ends it so.
void
end_if_signalled(run &r)
{
	if (r.signals >= 0 && !only_children(r))
		end_by_signal(r);
}

[[noreturn]] void
fail(run &r, const std::string &why)
{
	clean_up(r);
	end_if_signalled(r);
	(void)write_all(2, "checker-judge: " + why + "\n");
	std::exit(1);
}

[[noreturn]] void
misuse(const std::string &why)
{
	(void)write_all(2, "checker-judge: " + why + "\n" + usage_line);
	std::exit(2);
}

// Reads the digits at p into n, at most places of them (0: any number),
// failing past limit; false where there is none.
bool
digits(const char *&p, long &n, int places, long limit)
{
	const char *first = p;
	for (; *p >= '0' && *p <= '9'; ++p) {
		if (places != 0 && p - first == places)
			return false;
		n = n * 10 + (*p - '0');
		if (n > limit)
			return false;
	}
	return p != first;
}

// SECONDS: a positive number of seconds, to the millisecond, up to the
// maximum; nothing else, so that no text is taken for "no limit".
bool
parse_seconds(const char *s, long &millis)
{
	long whole = 0;
	long fraction = 0;
	const char *p = s;
	if (!digits(p, whole, 0, max_millis / 1000))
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
	return millis > 0 && millis <= max_millis;
}

// An option: -t SECONDS or -tSECONDS; i moves past it.
void
parse_option(run &r, int argc, char **argv, int &i)
{
	const std::string a = argv[i];
	if (a == "-t" && i + 1 < argc)
		r.seconds = argv[++i];
	else if (a.compare(0, 2, "-t") == 0 && a.size() > 2)
		r.seconds = argv[i] + 2;
	else
		misuse(a == "-t" ? "-t needs SECONDS"
		                 : "unknown option " + escaped(a));
	if (!parse_seconds(r.seconds, r.millis))
		misuse("SECONDS must be a positive number of at most " +
		       std::to_string(max_millis / 1000) +
		       ", to the millisecond, not " + escaped(r.seconds));
}

void
parse_arguments(run &r, int argc, char **argv)
{
	int i = 1;
	for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
		if (std::strcmp(argv[i], "--") == 0) {
			++i;
			break;
		}
		parse_option(r, argc, argv, i);
	}
	if (argc - i != 3)
		misuse(argc - i < 3 ? "too few arguments"
		                    : "too many arguments");
	r.checker_arg = argv[i];
	r.output = argv[i + 1];
	r.answer = argv[i + 2];
	if (*r.checker_arg == '\0' || *r.output == '\0' || *r.answer == '\0')
		misuse("an empty path");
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
void
find_checker(run &r)
{
	r.checker = r.checker_arg;
	if (std::strchr(r.checker_arg, '/') != nullptr)
		return;
	const std::string path = search_path();
	for (std::size_t from = 0; from <= path.size();) {
		std::size_t to = path.find(':', from);
		if (to == std::string::npos)
			to = path.size();
		const std::string dir = path.substr(from, to - from);
		const std::string candidate =
		    (dir.empty() ? "." : dir) + "/" + r.checker_arg;
		if (executable_file(candidate)) {
			r.checker = candidate;
			return;
		}
		from = to + 1;
	}
	fail(r, "cannot find " + escaped(r.checker_arg) + " on PATH");
}

// The path as the checker, in this run's directory, must be given it.
std::string
absolute(run &r, const std::string &path)
{
	if (path[0] == '/')
		return path;
	std::string cwd(PATH_MAX, '\0');
	while (getcwd(cwd.data(), cwd.size()) == nullptr) {
		if (errno != ERANGE)
			fail(r, std::string(
			            "cannot find the current directory: ") +
			            std::strerror(errno));
		cwd.resize(cwd.size() * 2);
	}
	cwd.resize(std::strlen(cwd.c_str()));
	return cwd + "/" + path;
}

// A descriptor at 10 or above, closed at exec, so that setting up the
// child's 0 to 3 never overwrites it.
int
high(run &r, int fd, const char *what)
{
	const int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
	if (h < 0)
		fail(r, std::string("cannot keep ") + what + ": " +
		            std::strerror(errno));
	(void)close(fd);
	return h;
}

// Opens OUTPUT once, without following a link and without blocking, and
// decides what the checker judges: that open file, or, where the solution
// left no readable output, a path that names nothing, which scores 0.
void
open_output(run &r)
{
	const int fd = open(r.output, O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
	                                  O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		const int e = errno;
		switch (e) {
		case ENOENT:
		case ENOTDIR:
		case EACCES:
		case EPERM:
		case ENAMETOOLONG:
		case EOVERFLOW:
			r.judged_path = "no-output";
			return;
		case ELOOP:
			fail(r, escaped(r.output) +
			            " is a symbolic link, which the solution "
			            "may have planted");
		case ENXIO:
		case ENODEV:
			fail(r, escaped(r.output) +
			            " is not a regular file, which the "
			            "solution may have planted");
		case EWOULDBLOCK:
			fail(r, escaped(r.output) +
			            " is leased by another process, which the "
			            "solution may hold");
		default:
			fail(r, "cannot open " + escaped(r.output) + ": " +
			            std::strerror(e));
		}
	}
	r.judged = high(r, fd, "the judged file open");
	struct stat st;
	struct stat answer;
	if (fstat(r.judged, &st) != 0)
		fail(r, "cannot examine " + escaped(r.output) + ": " +
		            std::strerror(errno));
	if (!S_ISREG(st.st_mode))
		fail(r, escaped(r.output) +
		            " is not a regular file, which the solution may "
		            "have planted");
	if (stat(r.answer, &answer) == 0 && answer.st_dev == st.st_dev &&
	    answer.st_ino == st.st_ino)
		fail(r, escaped(r.output) + " is the reference answer " +
		            escaped(r.answer));
	// The checker opens the file anew through its descriptor: where
	// neither name reaches this very file, nothing is judged.
	for (const char *dir : {"/proc/self/fd/", "/dev/fd/"}) {
		struct stat via;
		const std::string mine = dir + std::to_string(r.judged);
		if (stat(mine.c_str(), &via) == 0 && via.st_dev == st.st_dev &&
		    via.st_ino == st.st_ino) {
			r.judged_path = dir + std::to_string(judged_fd);
			return;
		}
	}
	fail(r, "cannot pass " + escaped(r.output) +
	            " to the checker: neither /proc/self/fd nor /dev/fd "
	            "reaches it");
}

// What the kernel counts against the stack limit for the exec: each
// string of the arguments, and the program's path, with its NUL, and a
// pointer to each argument; it lets them take a quarter of the limit, or
// 128 KiB where that is more.
rlim_t
stack_for(const std::string &program, const char *const *argv)
{
	rlim_t strings = program.size() + 1;
	for (const char *const *a = argv; *a != nullptr; ++a)
		strings += std::strlen(*a) + 1 + sizeof(char *);
	const auto *l = std::find_if(std::begin(limits), std::end(limits),
	                             [](const limit &x) {
		                             return x.resource == RLIMIT_STACK;
	                             });
	const rlim_t stack = strings + l->bytes;
	constexpr rlim_t kernel_floor = rlim_t{128} * 1024;
	return strings > kernel_floor && 4 * strings > stack ? 4 * strings
	                                                     : stack;
}

[[noreturn]] void
child_fails(int report, int step)
{
	const start_error e = {step, errno};
	(void)!write(report, &e, sizeof e);
	_exit(127);
}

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
	if (top < keep + 1)
		top = keep + 1;
	for (long fd = first; fd < top; ++fd)
		if (fd != keep)
			(void)close(static_cast<int>(fd));
}

// In the child: the stated limits, soft and hard, the stack's with the
// strings of the exec, the open files' with the judged descriptor.
void
set_limits(const run &r, const char *const *argv, int report)
{
	for (int i = 0; i < static_cast<int>(sizeof limits / sizeof limits[0]);
	     ++i) {
		rlim_t v = limits[i].bytes;
		if (limits[i].resource == RLIMIT_STACK)
			v = stack_for(r.checker, argv);
		else if (limits[i].resource == RLIMIT_NOFILE && r.judged >= 0)
			v += 1;
		const struct rlimit l = {v, v};
		if (setrlimit(limits[i].resource, &l) != 0)
			child_fails(report, i);
	}
}

// In the child: the checker's process group, descriptors, signals and
// limits, then the checker, with no environment.
[[noreturn]] void
become_checker(const run &r, int null, int err_write, int report,
               const char *const *argv)
{
	(void)setpgid(0, 0);
	struct sigaction dfl;
	std::memset(&dfl, 0, sizeof dfl);
	dfl.sa_handler = SIG_DFL;
	for (int s = 1; s < NSIG; ++s)
		(void)sigaction(s, &dfl, nullptr);
	sigset_t none;
	sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err_write, 2) < 0 ||
	    (r.judged >= 0 && dup2(r.judged, judged_fd) < 0))
		child_fails(report, step_exec);
	// Its score file is named relative to this run's directory, which a
	// TMPDIR that others may write cannot then swap for another.
	if (fchdir(r.dir_fd) != 0)
		child_fails(report, step_chdir);
	close_from(r.judged >= 0 ? judged_fd + 1 : judged_fd, report);
	set_limits(r, argv, report);
	// No processes of its own and no core file, as a sandbox would
	// have it; a failure here changes nothing a run can show.
	const struct rlimit zero = {0, 0};
	(void)setrlimit(RLIMIT_NPROC, &zero);
	(void)setrlimit(RLIMIT_CORE, &zero);
	char *const empty[] = {nullptr};
	execve(r.checker.c_str(), const_cast<char *const *>(argv), empty);
	child_fails(report, step_exec);
}

long
now_millis()
{
	timespec t{};
	(void)clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads what a pipe holds now; false at its end.
bool
drain(int fd, std::string *into, std::size_t most)
{
	char buf[4096];
	for (;;) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			if (into != nullptr && into->size() < most)
				into->append(
				    buf, std::min(static_cast<std::size_t>(n),
				                  most - into->size()));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
	}
}

// The signals read: false where one ends this run, with r.caught set.
bool
only_children(run &r)
{
	signalfd_siginfo si;
	while (read(r.signals, &si, sizeof si) ==
	       static_cast<ssize_t>(sizeof si)) {
		if (si.ssi_signo != SIGCHLD) {
			r.caught = static_cast<int>(si.ssi_signo);
			return false;
		}
	}
	return true;
}

// The checker has ended, and is not yet reaped, so that its number still
// names its group.
bool
ended(const run &r)
{
	siginfo_t info;
	std::memset(&info, 0, sizeof info);
	return waitid(P_PID, static_cast<id_t>(r.pid), &info,
	              WEXITED | WNOHANG | WNOWAIT) == 0 &&
	       info.si_pid == r.pid;
}

constexpr std::size_t message_most = std::size_t{16} * 1024;

// The checker's standard error, and the report of a child that could not
// become the checker.
struct pipes {
	int err = -1;
	bool err_open = true;
	int report = -1;
	bool report_open = true;
	std::string reported;
};

// What one wake of the poll brought: 1 where the checker has ended, -1
// where a signal ends this run, 0 for neither.
int
take(run &r, const pollfd *p, pipes &io)
{
	if (p[1].revents != 0)
		io.err_open = drain(io.err, &r.message, message_most);
	if (p[2].revents != 0)
		io.report_open = drain(io.report, &io.reported, 64);
	if (p[0].revents == 0)
		return 0;
	if (!only_children(r))
		return -1;
	return ended(r) ? 1 : 0;
}

// A descriptor to poll, or none once its pipe has ended.
int
open_or_none(int fd, bool open)
{
	return open ? fd : -1;
}

// Waits for the checker's end, its standard error and the signals that end
// this run together, until the deadline.  False where a signal ends this
// run.
bool
wait_for(run &r, pipes &io)
{
	const long deadline = now_millis() + r.millis;
	for (;;) {
		const long left = deadline - now_millis();
		if (left <= 0) {
			r.timed_out = true;
			return true;
		}
		pollfd p[3] = {
		    {r.signals, POLLIN, 0},
		    {open_or_none(io.err, io.err_open), POLLIN, 0},
		    {open_or_none(io.report, io.report_open), POLLIN, 0}};
		const int n = poll(p, 3, static_cast<int>(left));
		if (n < 0 && errno != EINTR)
			fail(r, std::string("cannot wait for the checker: ") +
			            std::strerror(errno));
		const int got = n > 0 ? take(r, p, io) : 0;
		if (got != 0)
			return got > 0;
	}
}

// Ends what is left of the checker's group (at the deadline, the checker
// too), reaps the checker, and takes what its pipes still hold.
void
reap(run &r, pipes &io)
{
	(void)kill(-r.pid, SIGKILL);
	int ws = 0;
	while (waitpid(r.pid, &ws, 0) < 0 && errno == EINTR) {
	}
	r.status = ws;
	r.pid = -1;
	(void)drain(io.err, &r.message, message_most);
	(void)drain(io.report, &io.reported, 64);
	if (io.reported.size() >= sizeof(start_error)) {
		std::memcpy(&r.start, io.reported.data(), sizeof r.start);
		r.start_failed = true;
	}
}

void
start(run &r)
{
	int err[2];
	int report[2];
	if (pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
		fail(r, std::string("cannot make a pipe: ") +
		            std::strerror(errno));
	const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (null < 0)
		fail(r, std::string("cannot open /dev/null: ") +
		            std::strerror(errno));
	const int err_write = high(r, err[1], "a pipe");
	const int report_write = high(r, report[1], "a pipe");
	const int null_high = high(r, null, "/dev/null");
	const char *const argv[] = {r.checker.c_str(), r.judged_path.c_str(),
	                            "unused",          r.answer_path.c_str(),
	                            "score",           nullptr};
	const pid_t pid = fork();
	if (pid < 0)
		fail(r, std::string("cannot start a process: ") +
		            std::strerror(errno));
	if (pid == 0)
		become_checker(r, null_high, err_write, report_write, argv);
	(void)setpgid(pid, pid);
	r.pid = pid;
	(void)close(err_write);
	(void)close(report_write);
	(void)close(null_high);
	if (r.judged >= 0)
		(void)close(r.judged);
	r.judged = -1;
	(void)fcntl(err[0], F_SETFL, O_NONBLOCK);
	(void)fcntl(report[0], F_SETFL, O_NONBLOCK);
	pipes io;
	io.err = err[0];
	io.report = report[0];
	if (wait_for(r, io))
		reap(r, io);
	(void)close(err[0]);
	(void)close(report[0]);
}

const char *
signal_name(int s)
{
	switch (s) {
	case SIGHUP:
		return "SIGHUP";
	case SIGINT:
		return "SIGINT";
	case SIGQUIT:
		return "SIGQUIT";
	case SIGILL:
		return "SIGILL";
	case SIGTRAP:
		return "SIGTRAP";
	case SIGABRT:
		return "SIGABRT";
	case SIGBUS:
		return "SIGBUS";
	case SIGFPE:
		return "SIGFPE";
	case SIGKILL:
		return "SIGKILL";
	case SIGUSR1:
		return "SIGUSR1";
	case SIGSEGV:
		return "SIGSEGV";
	case SIGUSR2:
		return "SIGUSR2";
	case SIGPIPE:
		return "SIGPIPE";
	case SIGALRM:
		return "SIGALRM";
	case SIGTERM:
		return "SIGTERM";
	case SIGCHLD:
		return "SIGCHLD";
	case SIGCONT:
		return "SIGCONT";
	case SIGSTOP:
		return "SIGSTOP";
	case SIGTSTP:
		return "SIGTSTP";
	case SIGTTIN:
		return "SIGTTIN";
	case SIGTTOU:
		return "SIGTTOU";
	case SIGURG:
		return "SIGURG";
	case SIGXCPU:
		return "SIGXCPU";
	case SIGXFSZ:
		return "SIGXFSZ";
	case SIGVTALRM:
		return "SIGVTALRM";
	case SIGPROF:
		return "SIGPROF";
	case SIGWINCH:
		return "SIGWINCH";
	case SIGIO:
		return "SIGIO";
	case SIGSYS:
		return "SIGSYS";
	default:
		return nullptr;
	}
}

// The checker's message as one line: its last line end dropped, any other
// control byte escaped.
std::string
said(const run &r)
{
	std::string m = r.message;
	if (!m.empty() && m.back() == '\n')
		m.pop_back();
	return m.empty() ? "it said nothing" : escaped(m);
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

// The score line from this run's own directory.
bool
read_points(const run &r, std::string &points)
{
	// Through the directory's descriptor, so that a directory put in its
	// place is never read.
	const int fd = openat(r.dir_fd, "score",
	                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buf[32];
	std::size_t got = 0;
	ssize_t n = 0;
	while (got < sizeof buf &&
	       ((n = read(fd, buf + got, sizeof buf - got)) > 0 ||
	        (n < 0 && errno == EINTR)))
		got += n > 0 ? static_cast<std::size_t>(n) : 0;
	(void)close(fd);
	if (got == 0 || !score_line(buf, got))
		return false;
	points.assign(buf, got);
	return true;
}

// Ends as the signal would have ended it, once the checker's group and
// the directory are gone.
[[noreturn]] void
end_by_signal(run &r)
{
	clean_up(r);
	(void)std::signal(r.caught, SIG_DFL);
	sigset_t one;
	sigemptyset(&one);
	sigaddset(&one, r.caught);
	(void)sigprocmask(SIG_UNBLOCK, &one, nullptr);
	(void)kill(getpid(), r.caught);
	std::exit(128 + r.caught);
}

// What kept the checker from starting.
[[noreturn]] void
not_started(run &r)
{
	constexpr int count =
	    static_cast<int>(sizeof limits / sizeof limits[0]);
	if (r.start.step >= 0 && r.start.step < count)
		fail(r, std::string("cannot set the checker's limit of ") +
		            limits[r.start.step].name + ": " +
		            std::strerror(r.start.error));
	if (r.start.step == step_chdir)
		fail(r, "cannot enter the directory " + escaped(r.dir) + ": " +
		            std::strerror(r.start.error));
	fail(r, "cannot start " + escaped(r.checker) + ": " +
	            std::strerror(r.start.error));
}

[[noreturn]] void
died(run &r)
{
	const int s = WTERMSIG(r.status);
	const char *name = signal_name(s);
	fail(r, "the checker died of " + (name != nullptr
	                                      ? std::string(name)
	                                      : "signal " + std::to_string(s)));
}

// The points of a checker that exited 0, or why there are none.
[[noreturn]] void
give_points(run &r)
{
	std::string points;
	(void)fchmod(r.dir_fd, S_IRWXU);
	(void)fchmodat(r.dir_fd, "score", S_IRUSR | S_IWUSR,
	               AT_SYMLINK_NOFOLLOW);
	if (!read_points(r, points))
		fail(r, "the checker " + escaped(r.checker) +
		            " exited 0 with no score line");
	remove_dir(r);
	// A signal that came as the checker ended, or since, still ends
	// this run.
	end_if_signalled(r);
	if (r.stdout_closed)
		fail(r, "cannot write the points: standard output is closed");
	if (!write_all(1, points))
		fail(r, "cannot write the points to standard output");
	std::exit(0);
}

// The outcome of the run, once the checker has ended.
[[noreturn]] void
conclude(run &r)
{
	if (r.caught != 0)
		end_by_signal(r);
	if (r.start_failed)
		not_started(r);
	if (r.timed_out)
		fail(r, "no verdict in " + escaped(r.seconds) + " s");
	if (WIFSIGNALED(r.status))
		died(r);
	const int status = WEXITSTATUS(r.status);
	if (status == 0)
		give_points(r);
	fail(r, (status == 1   ? std::string("the checker failed: ")
	         : status == 2 ? std::string("the checker was misused: ")
	                       : "the checker exited with status " +
	                             std::to_string(status) + ": ") +
	            said(r));
}

// Signals: the checker's end through a signalfd, and SIGINT, SIGTERM,
// SIGHUP and the other signals that would end this run at their default,
// unless the caller ignores them, as ends of this run.  A pipe
// that is gone and a file-size limit fail writes, not the run.
void
take_signals(run &r)
{
	(void)std::signal(SIGPIPE, SIG_IGN);
	(void)std::signal(SIGXFSZ, SIG_IGN);
	// Ignored, it would leave no child to wait for.
	(void)std::signal(SIGCHLD, SIG_DFL);
	sigemptyset(&r.handled);
	sigaddset(&r.handled, SIGCHLD);
	for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
	              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
		struct sigaction old;
		if (sigaction(s, nullptr, &old) == 0 &&
		    old.sa_handler != SIG_IGN)
			sigaddset(&r.handled, s);
	}
	if (sigprocmask(SIG_BLOCK, &r.handled, nullptr) != 0)
		fail(r, std::string("cannot block signals: ") +
		            std::strerror(errno));
	r.signals = signalfd(-1, &r.handled, SFD_NONBLOCK | SFD_CLOEXEC);
	if (r.signals < 0)
		fail(r, std::string("cannot take signals: ") +
		            std::strerror(errno));
}

void
make_dir(run &r)
{
	const char *t = std::getenv("TMPDIR");
	std::string base = t != nullptr && t[0] == '/' ? t : "/tmp";
	std::string path = base + "/checker-judge.XXXXXX";
	if (mkdtemp(path.data()) == nullptr)
		fail(r, "cannot make a directory in " + escaped(base) + ": " +
		            std::strerror(errno));
	const int fd =
	    open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		const int e = errno;
		(void)rmdir(path.c_str());
		fail(r, "cannot open the directory " + escaped(path) + ": " +
		            std::strerror(e));
	}
	// Above the descriptors the checker gets, which it must outlast.
	const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 10);
	const int e = kept < 0 && errno == EINVAL ? EMFILE : errno;
	(void)close(fd);
	if (kept < 0) {
		(void)rmdir(path.c_str());
		fail(r, "cannot keep the directory open: " +
		            std::string(std::strerror(e)));
	}
	r.dir = path;
	r.dir_fd = kept;
}

} // namespace

int
main(int argc, char **argv)
{
	static run r;
	// Descriptors 0 to 2 open, so that nothing this run opens takes one.
	for (;;) {
		const int fd = open("/dev/null", O_RDWR);
		r.stdout_closed = r.stdout_closed || fd == 1;
		if (fd > 2)
			(void)close(fd);
		if (fd < 0 || fd > 2)
			break;
	}
	// Whatever the caller's umask, the score file is the run's to read.
	(void)umask(077);
	try {
		parse_arguments(r, argc, argv);
		take_signals(r);
		find_checker(r);
		r.checker = absolute(r, r.checker);
		r.answer_path = absolute(r, r.answer);
		r.message.reserve(message_most);
		make_dir(r);
		open_output(r);
		start(r);
		conclude(r);
	} catch (const std::bad_alloc &) {
		clean_up(r);
		(void)!write(2, "checker-judge: out of memory\n", 29);
		return 1;
	}
}
