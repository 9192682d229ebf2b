#!/bin/bash
# The system calls a checker makes, measured with strace over every path of
# a run that contract/paths.txt lists, over 1 MiB of padding before the answer,
# and over a verdict where getrandom is refused, as a seccomp filter may
# refuse it; checked against contract/syscalls.txt: a call that is not listed
# there fails, by name, and so does a listed call that no run makes any
# more.
#
#	ci/syscalls.sh CHECKER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=ci/lib.sh
. "$here/lib.sh"
checker=${1:?usage: ci/syscalls.sh CHECKER}
make_scratch_dir
calls() { # [strace option...] -- argument...
	local options=()
	while [ "$1" != -- ]; do
		options+=("$1")
		shift
	done
	shift
	strace -f -qq -o "$dir/trace" "${options[@]}" "$checker" "$@" \
		</dev/null >/dev/null 2>&1 || true
	sed -E -n 's/^([0-9]+ +)?([a-z_0-9]+)\(.*/\2/p' "$dir/trace" >>"$dir/calls"
}
path_calls() { # name status score argument...
	shift 3
	calls -- "$@"
}
: >"$dir/calls"
each_path "$dir" path_calls
run_padding "$dir" $((1 << 20)) spaces
calls -- "$dir/spaces" - "$dir/reference" "$dir/score"
calls -e inject=getrandom:error=EPERM -- "$dir/judged" - "$dir/reference" "$dir/score"
grep -vx execve "$dir/calls" | sort -u >"$dir/measured"

echo "syscalls: $(wc -l <"$dir/measured") system calls besides execve:" \
	"$(tr '\n' ' ' <"$dir/measured")"
listed_syscalls >"$dir/listed"
new=$(comm -23 "$dir/measured" "$dir/listed")
gone=$(comm -13 "$dir/measured" "$dir/listed")
if [ -n "$new" ]; then
	echo "syscalls: system calls not in contract/syscalls.txt:" "${new//$'\n'/ }" >&2
fi
if [ -n "$gone" ]; then
	echo "syscalls: listed in contract/syscalls.txt but no longer made:" "${gone//$'\n'/ }" >&2
fi
[ -z "$new$gone" ]
