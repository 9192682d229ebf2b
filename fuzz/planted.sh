#!/bin/bash
# The fuzzer's oracle checked on known faults, one at each of the reader's
# boundaries: each is planted in a copy of src/checker.cpp and fuzzed by
# fuzz/run.sh until the first input that it gets wrong.  Says after how
# long the fuzzer found each, and fails if it missed one within SECONDS.
#
#	fuzz/planted.sh [SECONDS [FAULT...]]	(default 120 a fault, every fault)
#
# Each fault is an exact replacement of text that stands once in the
# source: one that is not there fails here, so that a change to the
# source shows as a fault to move, not as a fault that is never planted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
seconds=${1:-120}
shift || true
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/planted.sh: SECONDS=$seconds: not a whole number of seconds" >&2; exit 2; }
build=${FUZZ_BUILD:-$repo/build-fuzz}-planted

# Name, the text replaced, its replacement, and what then goes wrong.
faults=(
	vertical-tab
	"c >= '\\t' && c <= '\\r')"
	"c >= '\\t' && c <= '\\r' && c != '\\v')"
	"the byte loop takes a vertical tab for an answer, where the block test takes it for padding"

	first-read
	"r.end = r.p + n;"
	"r.end = r.p + n - (n == first_read);"
	"the last byte of a full first read is dropped"

	block-edge
	"at / sizeof(word)"
	"at / sizeof(word) - (at != 0)"
	"each block test but a read's first starts a word early, so that the word before the block's edge goes unseen"

	chunk-edge
	"r.end = r.p + n;"
	"r.end = r.p + n - (n == chunk);"
	"the last byte of a full chunk read is dropped"
)

chosen=("$@")
known() { # name
	local i
	for ((i = 0; i < ${#faults[@]}; i += 4)); do
		[ "${faults[i]}" != "$1" ] || return 0
	done
	return 1
}
for name in "${chosen[@]}"; do
	known "$name" || { echo "fuzz/planted.sh: $name: no such fault" >&2; exit 2; }
done

source_text=
IFS= read -r -d '' source_text <"$repo/src/checker.cpp" || true

# Writes the source with the fault planted into file, or says why not.
plant() { # old new file
	local before=${source_text%%"$1"*}
	if [ "$before" = "$source_text" ]; then
		echo "fuzz/planted.sh: src/checker.cpp no longer holds: $1" >&2
		return 1
	fi
	local after=${source_text#*"$1"}
	if [[ $after == *"$1"* ]]; then
		echo "fuzz/planted.sh: src/checker.cpp holds more than once: $1" >&2
		return 1
	fi
	printf '%s' "$before$2$after" >"$3"
}

# Every fault planted before any is fuzzed, so that one whose text has
# gone fails at once; each is shown against the source it was planted in.
mkdir -p "$build"
printf '%s' "$source_text" >"$build/checker.cpp"
names=() whats=()
for ((i = 0; i < ${#faults[@]}; i += 4)); do
	name=${faults[i]}
	if [ ${#chosen[@]} -gt 0 ] && [[ " ${chosen[*]} " != *" $name "* ]]; then
		continue
	fi
	rm -rf "${build:?}/$name"
	mkdir -p "$build/$name"
	plant "${faults[i + 1]}" "${faults[i + 2]}" "$build/$name/checker.cpp" || exit 2
	names+=("$name") whats+=("${faults[i + 3]}")
done

# The faults side by side, as many at once as there are processors, each
# on an instance of its own, so that none waits on a processor left idle;
# each keeps its log and its outcome in its own directory.
fuzz_one() { # index
	local dir=$build/${names[$1]} started=$SECONDS status=0
	FUZZ_BUILD=$dir FUZZ_SOURCE=$dir/checker.cpp FUZZ_UNTIL_WRONG=1 FUZZ_JOBS=1 \
		"$here/run.sh" "$seconds" >"$dir/run.log" 2>&1 || status=$?
	echo "$status $((SECONDS - started))" >"$dir/outcome"
}
# shellcheck source=ci/lib.sh
. "$repo/ci/lib.sh"
side_by_side "$build" fuzz_one "${!names[@]}" || true

missed=0
summary=()
for i in "${!names[@]}"; do
	name=${names[i]}
	dir=$build/$name
	echo "::: $name: ${whats[i]}"
	diff "$build/checker.cpp" "$dir/checker.cpp" || true
	cat "$dir/run.log"
	read -r status took <"$dir/outcome"
	# AFL++ names an input by the milliseconds and executions of its
	# fuzzing before it; a seed is judged before any.
	found=$(grep -m1 '^wrong: ' "$dir/run.log" | sed 's/^wrong: //') || true
	if [ "$status" = 0 ]; then
		missed=$((missed + 1))
		summary+=("$name: MISSED within $seconds s ($took s with the build)")
		continue
	fi
	if [ -z "$found" ]; then
		missed=$((missed + 1))
		summary+=("$name: NOT FUZZED: fuzz/run.sh failed with status $status before it found an input (its log is above)")
		continue
	fi
	if [[ $found =~ time:([0-9]+),execs:([0-9]+) ]]; then
		ms=${BASH_REMATCH[1]}
		summary+=("$name: found after $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s of fuzzing, ${BASH_REMATCH[2]} executions ($took s with the build)")
	else
		summary+=("$name: found by a seed, $found ($took s with the build)")
	fi
done

echo "fuzz/planted.sh: each fault, fuzzed for at most $seconds s on one instance:"
printf '  %s\n' "${summary[@]}"
if [ "$missed" != 0 ]; then
	echo "fuzz/planted.sh: $missed planted faults not found" >&2
	exit 1
fi
