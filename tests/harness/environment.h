// The suite's environment: the checker's command and full score, the
// variables that set the suite, and the tools at hand.

#ifndef CHECKER_TESTS_HARNESS_ENVIRONMENT_H
#define CHECKER_TESTS_HARNESS_ENVIRONMENT_H

#include "facts/checker_facts.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace harness
{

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

// True when the shell command, a tool's version query say, succeeds.
inline bool
have_tool(const std::string &command)
{
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace harness

#endif
