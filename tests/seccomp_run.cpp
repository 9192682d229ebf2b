// Runs a command under a seccomp filter that kills the process on any
// system call outside an allow-list, as a locked-down grading host would.
//
//	seccomp_run LIST [--refuse] COMMAND [ARG...]
//
// LIST holds lines "name needed" or "name refusable" (# starts a comment).
// Both kinds are allowed, and execve, to start COMMAND; with --refuse the
// refusable ones fail with EPERM instead.

#include "contract/contract.h"

#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

int
main(int argc, char *argv[])
{
	const bool refuse = argc > 2 && std::strcmp(argv[2], "--refuse") == 0;
	const int first = refuse ? 3 : 2;
	if (argc <= first) {
		std::fputs(
		    "usage: seccomp_run LIST [--refuse] COMMAND [ARG...]\n",
		    stderr);
		return 2;
	}
	std::ifstream list(argv[1]);
	std::vector<std::pair<std::string, std::string>> calls;
	std::string bad;
	if (!list) {
		std::fprintf(stderr, "seccomp_run: cannot read %s\n", argv[1]);
		return 2;
	}
	if (!contract::read_syscalls(list, calls, bad)) {
		std::fprintf(stderr,
		             "seccomp_run: %s: %s is neither needed nor "
		             "refusable\n",
		             argv[1], bad.c_str());
		return 2;
	}
	scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
	if (ctx == nullptr) {
		std::fputs("seccomp_run: cannot make a filter\n", stderr);
		return 2;
	}
	auto rule = [&](const std::string &name, uint32_t action) {
		const int nr = seccomp_syscall_resolve_name(name.c_str());
		if (nr == __NR_SCMP_ERROR) {
			std::fprintf(stderr, "seccomp_run: no call %s\n",
			             name.c_str());
			return false;
		}
		// libseccomp returns the error number negated.
		const int rc = seccomp_rule_add(ctx, action, nr, 0);
		if (rc != 0) {
			std::fprintf(stderr, "seccomp_run: cannot add %s: %s\n",
			             name.c_str(), std::strerror(-rc));
			return false;
		}
		return true;
	};
	if (!rule("execve", SCMP_ACT_ALLOW))
		return 2;
	for (const auto &[name, kind] : calls) {
		const bool allow = kind == "needed" || !refuse;
		if (!rule(name, allow ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EPERM)))
			return 2;
	}
	if (const int rc = seccomp_load(ctx); rc != 0) {
		std::fprintf(stderr,
		             "seccomp_run: cannot load the filter: %s\n",
		             std::strerror(-rc));
		return 2;
	}
	seccomp_release(ctx);
	execv(argv[first], argv + first);
	std::fprintf(stderr, "seccomp_run: cannot run %s: %s\n", argv[first],
	             std::strerror(errno));
	return 127;
}
