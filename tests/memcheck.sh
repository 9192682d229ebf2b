#!/bin/bash
# valgrind memcheck over representative runs of a checker binary: any
# memory error or leak, or a wrong score, fails.
#
#	tests/memcheck.sh CHECKER
set -euo pipefail
checker=${1:?usage: tests/memcheck.sh CHECKER}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

printf '42\n' >"$dir/reference"
printf '  +0042\n' >"$dir/found"
printf '41\n' >"$dir/not-found"
{ head -c 200000 /dev/zero | tr '\0' ' '; head -c 100000 /dev/zero | tr '\0' '0'; printf '42'; } >"$dir/long-prefix"

failed=0
check() { # name judged reference expected-score
	if ! valgrind -q --error-exitcode=99 --leak-check=full \
		--errors-for-leak-kinds=definite,indirect \
		"$checker" "$2" unused "$3" "$dir/score"; then
		echo "memcheck: $1: valgrind reported errors" >&2
		failed=1
	elif [ "$(cat "$dir/score")" != "$4" ]; then
		echo "memcheck: $1: score $(cat "$dir/score"), expected $4" >&2
		failed=1
	else
		echo "memcheck: $1: clean"
	fi
}
check found "$dir/found" "$dir/reference" 5
check not-found "$dir/not-found" "$dir/reference" 0
check missing-judged "$dir/none" "$dir/reference" 0
check missing-reference "$dir/found" "$dir/none" 0
check long-prefix "$dir/long-prefix" "$dir/reference" 5
exit $failed
