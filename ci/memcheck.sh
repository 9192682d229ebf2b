#!/bin/bash
# valgrind memcheck over every path of a run that contract/paths.txt lists, and
# over 1 MiB of each padding before the answer (bench/padding.py): any
# memory error or leak, a wrong score or a wrong exit status fails.
#
#	ci/memcheck.sh CHECKER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=ci/lib.sh
. "$here/lib.sh"
checker=${1:?usage: ci/memcheck.sh CHECKER}
make_scratch_dir

check() { # name status score argument...
	local name=$1 want=$2 score=$3 status=0 got
	shift 3
	rm -f "$dir/score"
	valgrind -q --error-exitcode=99 --leak-check=full \
		--errors-for-leak-kinds=definite,indirect \
		"$checker" "$@" 2>"$dir/err" </dev/null || status=$?
	got=$(cat "$dir/score" 2>/dev/null || echo -)
	if [ $status -eq 99 ]; then
		cat "$dir/err" >&2
		echo "memcheck: $name: valgrind reported errors" >&2
		return 1
	elif [ $status -ne "$want" ] || { [ "$score" != - ] && [ "$got" != "$score" ]; }; then
		echo "memcheck: $name: score $got, status $status; expected $score, status $want" >&2
		return 1
	fi
	echo "memcheck: $name: clean"
}
failed=0
each_path "$dir" check || failed=1
run_padding "$dir" $((1 << 20))
for padding in whitespace spaces zeros; do
	check "1 MiB of $padding first" 0 5 "$dir/$padding" - "$dir/reference" "$dir/score" || failed=1
done
exit $failed
