// The kernel's stack rule for an exec, as the runner sets its limit and the
// limits test checks it: what the kernel counts of the arguments, the
// environment and the program's path against the stack limit, and the
// limit that leaves a run a given stack beyond that count.

#ifndef CONTRACT_STACK_H
#define CONTRACT_STACK_H

#include <cstdint>

namespace contract
{

// A string of the arguments or the environment: its bytes and its NUL, and
// a pointer to it.
constexpr std::uint64_t
counted_string(std::uint64_t length)
{
	return length + 1 + sizeof(char *);
}

// The program's path: its bytes and its NUL.
constexpr std::uint64_t
counted_path(std::uint64_t length)
{
	return length + 1;
}

// The limit that leaves a run beyond bytes of stack past a count: the
// kernel lets the count take a quarter of the limit, or 128 KiB where
// that is more.
constexpr std::uint64_t
stack_limit(std::uint64_t beyond, std::uint64_t count)
{
	return count > 128 * 1024 && 4 * count > beyond + count
	           ? 4 * count
	           : beyond + count;
}

} // namespace contract

#endif
