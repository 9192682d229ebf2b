#!/bin/bash
# The instruction guard: what a byte of padding before the answer costs, in
# instructions counted by callgrind, which no load on the machine can move.
# For each checker, the instructions of a run on 4 MiB of mixed whitespace,
# of spaces and of zeros before the answer (scripts/padding.py), less those
# of a run on a small answer, over the bytes of padding.  Above the bound
# of scripts/padding_bounds.txt for its padding it fails: the bound for a
# vectorizing build, or with --scalar for one that does not vectorize.
#
#	scripts/padding_cost.sh [--scalar] CHECKER...
#	scripts/padding_cost.sh --all DIR
#
# --all builds src/checker.cpp into DIR with each compiler setting of
# padding_builds in scripts/lib.sh (static, -O2; libc++ 19 where
# LIBCXX19_ROOT is set), and holds those labelled "no vectorizer" to the
# bounds without one.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=scripts/lib.sh
. "$here/lib.sh"
usage="usage: scripts/padding_cost.sh [--scalar] CHECKER... | --all DIR"
labels=()
checkers=()
scalar=()
if [ "${1:-}" = --all ]; then
	dir=${2:?$usage}
	mkdir -p "$dir"
	n=0
	while IFS=$'\t' read -r label compiler; do
		n=$((n + 1))
		build_static "$dir/checker-$n" "$compiler"
		labels+=("$label")
		checkers+=("$dir/checker-$n")
		case $label in *"no vectorizer"*) scalar+=(1) ;; *) scalar+=(0) ;; esac
	done < <(padding_builds)
else
	kind=0
	if [ "${1:-}" = --scalar ]; then
		kind=1
		shift
	fi
	[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
	for c in "$@"; do
		labels+=("$c")
		checkers+=("$c")
		scalar+=("$kind")
	done
fi

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
size=$((4 << 20))
printf '42\n' >"$files/reference"
printf '42' >"$files/small"
python3 "$here/padding.py" "$files" "$size"

# The bound of a padding: vectorized (0) or not (1).
bound() { # padding 0|1
	awk -v p="$1" -v col=$(($2 + 2)) '$1 == p { print $col }' "$here/padding_bounds.txt"
}

# The instructions of one run, which must give the verdict 5.
count() { # checker judged
	local out
	rm -f "$files/score"
	out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" \
		"$2" unused "$files/reference" "$files/score" 2>&1 </dev/null) || true
	[ "$(cat "$files/score" 2>/dev/null)" = 5 ] ||
		{ echo "padding_cost: $1 gave no verdict 5 on $(basename "$2")" >&2; return 1; }
	sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out"
}

failed=0
for i in "${!checkers[@]}"; do
	c=${checkers[$i]}
	small=$(count "$c" "$files/small") || { failed=1; continue; }
	line="${labels[$i]}:"
	for padding in whitespace spaces zeros; do
		n=$(count "$c" "$files/$padding") || { failed=1; continue; }
		b=$(bound "$padding" "${scalar[$i]}")
		per=$(awk -v n="$n" -v s="$small" -v b="$size" \
			'BEGIN { printf "%.2f", (n - s) / b }')
		line+=" $padding $per"
		if awk -v p="$per" -v b="$b" 'BEGIN { exit !(p > b) }'; then
			line+=" (above $b)"
			failed=1
		fi
	done
	echo "padding_cost: $line instructions a byte"
done
[ $failed -eq 0 ] || echo "padding_cost: a checker costs more instructions a byte of padding than scripts/padding_bounds.txt allows" >&2
exit $failed
