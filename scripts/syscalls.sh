#!/bin/bash
# The system calls a checker makes, measured with strace over runs that
# take every path (a right answer, a wrong one, a missing judged file, a
# missing reference, long padding, a score path that cannot be written, and
# a run where getrandom is refused, as a seccomp filter may refuse it), and
# checked against tests/syscalls.txt: a call that is not listed there fails,
# by name, and so does a listed call that no run makes any more.
#
#	scripts/syscalls.sh CHECKER
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
checker=${1:?usage: scripts/syscalls.sh CHECKER}
list="$(dirname "$0")/../tests/syscalls.txt"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make_inputs "$dir"
calls() { # judged reference score [strace option...]
	# A failure on the grader's side exits 1; its calls count all the same.
	strace -f -qq -o "$dir/trace" "${@:4}" "$checker" "$1" unused "$2" "$3" \
		</dev/null 2>/dev/null || [ $? -eq 1 ]
	sed -E -n 's/^([0-9]+ +)?([a-z_0-9]+)\(.*/\2/p' "$dir/trace"
}
{
	calls "$dir/found" "$dir/reference" "$dir/score"
	calls "$dir/not-found" "$dir/reference" "$dir/score"
	calls "$dir/none" "$dir/reference" "$dir/score"
	calls "$dir/found" "$dir/none" "$dir/score"
	calls "$dir/padded" "$dir/reference" "$dir/score"
	calls "$dir/found" "$dir/reference" "$dir/no/such/dir/score"
	calls "$dir/found" "$dir/reference" "$dir/score" \
		-e inject=getrandom:error=EPERM
} | grep -vx execve | sort -u >"$dir/measured"

echo "syscalls: $(wc -l <"$dir/measured") system calls besides execve:" \
	"$(tr '\n' ' ' <"$dir/measured")"
grep -v '^#' "$list" | awk '{ print $1 }' | sort -u >"$dir/listed"
new=$(comm -23 "$dir/measured" "$dir/listed")
gone=$(comm -13 "$dir/measured" "$dir/listed")
if [ -n "$new" ]; then
	echo "syscalls: system calls not in tests/syscalls.txt:" "${new//$'\n'/ }" >&2
fi
if [ -n "$gone" ]; then
	echo "syscalls: listed in tests/syscalls.txt but no longer made:" "${gone//$'\n'/ }" >&2
fi
[ -z "$new$gone" ]
