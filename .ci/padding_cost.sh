#!/bin/bash
# The instruction guard: what a byte of padding before the answer costs, in
# instructions counted by callgrind, which no load on the machine can move.
# For each checker, the instructions of a run on 4 MiB of mixed whitespace,
# of spaces and of zeros before the answer, less those of a run on a small
# answer, over the bytes of padding.  A checker that skips padding a byte at
# a time makes 3 or more a byte; the reader makes at most about 1.5
# without a vectorizer and about 0.8 with one.  Above the bound it fails.
#
#	.ci/padding_cost.sh [--bound N] CHECKER...
#	.ci/padding_cost.sh [--bound N] --all DIR
#
# --all builds src/checker.cpp into DIR with each compiler setting of
# padding_builds in .ci/lib.sh (static, -O2; libc++ 19 where LIBCXX19_ROOT
# is set) and measures each.
set -euo pipefail
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/lib.sh"
bound=2.0
if [ "${1:-}" = --bound ]; then
	bound=${2:?usage: .ci/padding_cost.sh [--bound N] CHECKER...}
	shift 2
fi
labels=()
checkers=()
if [ "${1:-}" = --all ]; then
	dir=${2:?usage: .ci/padding_cost.sh [--bound N] --all DIR}
	mkdir -p "$dir"
	n=0
	while IFS=$'\t' read -r label compiler; do
		n=$((n + 1))
		build_static "$dir/checker-$n" "$compiler"
		labels+=("$label")
		checkers+=("$dir/checker-$n")
	done < <(padding_builds)
else
	[ $# -gt 0 ] || { echo "usage: .ci/padding_cost.sh [--bound N] CHECKER..." >&2; exit 2; }
	for c in "$@"; do
		labels+=("$c")
		checkers+=("$c")
	done
fi

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
size=$((4 << 20))
printf '42\n' >"$files/reference"
printf '42' >"$files/small"
python3 - "$files" "$size" <<'EOF'
import random, sys
d, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
with open(d + "/whitespace", "wb") as f:
    f.write(bytes(rng.choice(b" \t\n\v\f\r") for _ in range(n)) + b"42\n")
with open(d + "/spaces", "wb") as f:
    f.write(b" " * n + b"42\n")
with open(d + "/zeros", "wb") as f:
    f.write(b"0" * n + b"42\n")
EOF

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
		per=$(awk -v n="$n" -v s="$small" -v b="$size" \
			'BEGIN { printf "%.2f", (n - s) / b }')
		line+=" $padding $per"
		if awk -v p="$per" -v b="$bound" 'BEGIN { exit !(p > b) }'; then
			line+=" (above $bound)"
			failed=1
		fi
	done
	echo "padding_cost: $line instructions a byte"
done
[ $failed -eq 0 ] || echo "padding_cost: a checker costs more than $bound instructions a byte of padding" >&2
exit $failed
