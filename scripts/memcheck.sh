#!/bin/bash
# valgrind memcheck over representative runs of a checker binary: any
# memory error or leak, a wrong score or a wrong exit status fails.
#
#	scripts/memcheck.sh CHECKER
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
checker=${1:?usage: scripts/memcheck.sh CHECKER}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make_inputs "$dir"

failed=0
check() { # name judged reference expected-score expected-status
	local status=0
	valgrind -q --error-exitcode=99 --leak-check=full \
		--errors-for-leak-kinds=definite,indirect \
		"$checker" "$2" unused "$3" "$dir/score" 2>"$dir/err" || status=$?
	if [ $status -eq 99 ]; then
		cat "$dir/err" >&2
		echo "memcheck: $1: valgrind reported errors" >&2
		failed=1
	elif [ $status -ne "$5" ] || [ "$(cat "$dir/score")" != "$4" ]; then
		echo "memcheck: $1: score $(cat "$dir/score"), status $status;" \
			"expected $4, status $5" >&2
		failed=1
	else
		echo "memcheck: $1: clean"
	fi
}
check found "$dir/found" "$dir/reference" 5 0
check not-found "$dir/not-found" "$dir/reference" 0 0
check missing-judged "$dir/none" "$dir/reference" 0 0
check missing-reference "$dir/found" "$dir/none" 0 1
check padded "$dir/padded" "$dir/reference" 5 0
exit $failed
