#!/bin/bash
# The instruction guard: what a byte of padding before the answer costs, in
# instructions counted by callgrind, which no load on the machine can move.
# For each checker, the instructions of a run on 4 MiB of mixed whitespace,
# of spaces and of zeros before the answer (bench/padding.py), less those
# of a run on a small answer, over the bytes of padding.  Above the bound
# for its padding and its build it fails: today's figure and the margin of
# bench/padding_bounds.txt, on the line of the build's label, "g++,
# glibc" for a checker named here, or with --scalar "g++, glibc, no
# vectorizer", for one that does not vectorize (GCC before 12 at -O2).
#
#	bench/padding_cost.sh [--scalar] CHECKER...
#	bench/padding_cost.sh --all DIR
#
# --all builds src/checker.cpp into DIR with each compiler setting of
# padding_builds in ci/lib.sh (static, -O2; libc++ 19 where
# LIBCXX19_ROOT is set), and holds each to the bounds of its own label.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=ci/lib.sh
. "$here/../ci/lib.sh"
usage="usage: bench/padding_cost.sh [--scalar] CHECKER... | --all DIR"
paddings=(whitespace spaces zeros)
names=()
checkers=()
declare -A bounds

# The bounds of a build's label, each padding's as bounds[N.PADDING], looked
# up before anything is built or counted, so that a label with no line in
# bench/padding_bounds.txt fails at once.
take_bounds() { # n label
	local padding
	for padding in "${paddings[@]}"; do
		bounds[$1.$padding]=$(run_padding --bound "$padding" "$2")
	done
}

if [ "${1:-}" = --all ]; then
	dir=${2:?$usage}
	mkdir -p "$dir"
	builds=()
	while IFS=$'\t' read -r label compiler; do
		n=${#checkers[@]}
		take_bounds "$n" "$label"
		build_static "$dir/checker-$n" "$compiler" &
		builds+=($!)
		names+=("$label")
		checkers+=("$dir/checker-$n")
	done < <(padding_builds)
	for pid in "${builds[@]}"; do
		wait "$pid"
	done
else
	label="g++, glibc"
	if [ "${1:-}" = --scalar ]; then
		label="g++, glibc, no vectorizer"
		shift
	fi
	[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
	for c in "$@"; do
		take_bounds "${#checkers[@]}" "$label"
		names+=("$c")
		checkers+=("$c")
	done
fi

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
size=$((4 << 20))
printf '42\n' >"$files/reference"
printf '42' >"$files/small"
run_padding "$files" "$size"

# The instructions of one run, which must give the verdict 5, its score
# file the caller's own.
count() { # checker judged score
	local out
	rm -f "$3"
	out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" \
		"$2" unused "$files/reference" "$3" 2>&1 </dev/null) || true
	[ "$(cat "$3" 2>/dev/null)" = 5 ] ||
		{ echo "padding_cost: $1 gave no verdict 5 on $(basename "$2")" >&2; return 1; }
	sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out"
}

# One checker's line; the checkers side by side.
measure() { # index
	local c=${checkers[$1]} small n b per padding failed=0 line
	small=$(count "$c" "$files/small" "$files/score-$1") || return 1
	line="${names[$1]}:"
	for padding in "${paddings[@]}"; do
		n=$(count "$c" "$files/$padding" "$files/score-$1") || { failed=1; continue; }
		b=${bounds[$1.$padding]}
		per=$(awk -v n="$n" -v s="$small" -v b="$size" \
			'BEGIN { printf "%.2f", (n - s) / b }')
		line+=" $padding $per"
		if awk -v p="$per" -v b="$b" 'BEGIN { exit !(p > b) }'; then
			line+=" (above $b)"
			failed=1
		fi
	done
	echo "padding_cost: $line instructions a byte"
	return $failed
}
mkdir "$files/logs"
failed=0
side_by_side "$files/logs" measure "${!checkers[@]}" || failed=1
[ $failed -eq 0 ] || echo "padding_cost: a checker costs more instructions a byte of padding than today's figure of bench/padding_bounds.txt and its margin allow" >&2
[ $failed -eq 0 ]
