#!/bin/bash
# The fuzzer's oracle checked on a known fault: a copy of src/checker.cpp
# in which the byte loop no longer takes a vertical tab for whitespace
# (the block test still does), fuzzed by fuzz/run.sh until the first input
# that it gets wrong.  Succeeds when the fuzzer finds one within SECONDS,
# and says after how long.
#
#	fuzz/planted.sh [SECONDS]		(default 120)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
seconds=${1:-120}
build=${FUZZ_BUILD:-$repo/build-fuzz}-planted
mkdir -p "$build"
rm -rf "$build/findings"
planted=$build/checker.cpp
sed "s/c >= '\\\\t' && c <= '\\\\r')/c >= '\\\\t' \\&\\& c <= '\\\\r' \\&\\& c != '\\\\v')/" \
	"$repo/src/checker.cpp" >"$planted"
if cmp -s "$repo/src/checker.cpp" "$planted"; then
	echo "fuzz/planted.sh: no byte loop to plant the fault in; src/checker.cpp has changed" >&2
	exit 2
fi
diff "$repo/src/checker.cpp" "$planted" || true
started=$SECONDS
if FUZZ_BUILD=$build FUZZ_SOURCE=$planted FUZZ_UNTIL_WRONG=1 FUZZ_JOBS=1 \
	"$here/run.sh" "$seconds"; then
	echo "fuzz/planted.sh: the fuzzer missed the planted fault in $seconds s" >&2
	exit 1
fi
echo "fuzz/planted.sh: the planted fault found in $((SECONDS - started)) s, building included"
