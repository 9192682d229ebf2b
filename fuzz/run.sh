#!/bin/bash
# Fuzzing with an oracle, by AFL++ (Debian's afl++): each input becomes a
# reference and a judged file (fuzz/oracle.cpp says how), which the checker,
# built in with AddressSanitizer and UndefinedBehaviorSanitizer, judges;
# its exit status and score must be those of the model of the rules
# (tests/model.h).  A disagreement, a crash or a sanitizer report aborts,
# and AFL++ keeps the input under build-fuzz/findings, where a later run
# resumes from what it found.
#
#	fuzz/run.sh [SECONDS]		(default 1800)
#
# FUZZ_JOBS instances run at once (default 1).  FUZZ_SOURCE judges another
# source than src/checker.cpp (a copy with a fault planted, say), and
# FUZZ_UNTIL_WRONG=1 stops at the first input it gets wrong.  FUZZ_BUILD is
# the build folder (default build-fuzz).  At the end it prints the
# executions, their rate and the paths found, then each seed and each kept
# input that the checker still gets wrong, with what each side gave, and
# fails if there is one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
seconds=${1:-1800}
jobs=${FUZZ_JOBS:-1}
source=${FUZZ_SOURCE:-$repo/src/checker.cpp}
build=${FUZZ_BUILD:-$repo/build-fuzz}
until_wrong=()
[ "${FUZZ_UNTIL_WRONG:-}" != 1 ] || until_wrong=(AFL_BENCH_UNTIL_CRASH=1)

[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: SECONDS=$seconds: not a whole number of seconds" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: FUZZ_JOBS=$jobs: not a whole number of instances" >&2; exit 2; }
[ -f "$source" ] || { echo "fuzz/run.sh: FUZZ_SOURCE=$source: no such file" >&2; exit 2; }
# Made absolute: the target includes it, and an #include takes a relative
# path from the including file's folder.
source=$(cd "$(dirname "$source")" && pwd)/$(basename "$source")
[[ $source != *[\"\\]* ]] || { echo "fuzz/run.sh: FUZZ_SOURCE=$source: a quote or backslash, which an #include cannot name" >&2; exit 2; }
# shellcheck source=ci/lib.sh
. "$repo/ci/lib.sh"
for tool in afl-clang-fast++ afl-fuzz; do
	command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool not found (Debian: $(package_of "$tool"))" >&2; exit 2; }
done

mkdir -p "$build"
# Each process of the target writes its files into a folder of its own,
# which an abort leaves behind: all go with the build's.
export TMPDIR=$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
export AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1
# Each instance binds itself to a processor that no other process holds,
# choosing among all of the machine's, and stops where it finds none.  Where
# there are more instances than processors, or the run may use only some of
# the machine's (taskset), they are left to the scheduler.
if [ "$jobs" -gt "$(nproc)" ] || [ "$(nproc)" != "$(nproc --all)" ]; then
	export AFL_NO_AFFINITY=1
fi
flags=(-std=c++17 -O2 -fno-sanitize-recover=all)
# The target includes the checker's source, whose sizes place its runs of
# padding.
afl-clang-fast++ "${flags[@]}" -fsanitize=fuzzer -DCHECKER_SOURCE="\"$source\"" \
	"$here/oracle.cpp" -o "$build/oracle"

# AFL++ skips a seed that aborts, with a warning alone in its log, so each
# seed is judged here before the fuzzing, as each kept input is after it.
judge() { # input
	local report
	report=$("$build/oracle" "$1" 2>&1 >/dev/null) && return
	echo "wrong: $1"
	grep -m1 -E '^oracle:|ERROR|runtime error' <<<"$report" || echo "$report" | tail -3
	return 1
}

# One main instance and the rest secondary, sharing the findings.
fuzz() { # afl-fuzz-arguments...
	env "${until_wrong[@]}" AFL_AUTORESUME=1 AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 \
		AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
		afl-fuzz -i "$here/corpus" -o "$build/findings" "$@" -V "$seconds" \
		-m none -t 2000 -- "$build/oracle"
}
wrong=0
for input in "$here"/corpus/*; do
	judge "$input" || wrong=$((wrong + 1))
done
if [ "$wrong" != 0 ] && [ "${FUZZ_UNTIL_WRONG:-}" = 1 ]; then
	echo "seeds the checker gets wrong, or crashes on: $wrong"
	exit 1
fi
started=$SECONDS
pids=()
fuzz -M main >"$build/afl-main.log" 2>&1 &
pids+=($!)
for i in $(seq 2 "$jobs"); do
	fuzz -S "s$i" >"$build/afl-s$i.log" 2>&1 &
	pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
	wait "$pid" || failed=$((failed + 1))
done
if [ "$failed" != 0 ]; then
	echo "fuzz/run.sh: $failed of $jobs instances of afl-fuzz failed; the end of each log:" >&2
	tail -n 5 "$build"/afl-*.log >&2
	exit 1
fi

stat() { awk -v k="$1" '$1 == k { n += $3 } END { print n + 0 }' "$build"/findings/*/fuzzer_stats; }
echo "instances: $jobs, seconds: $seconds, of which ran $((SECONDS - started))"
echo "executions: $(stat execs_done), $(stat execs_per_sec) a second"
echo "paths found: $(stat corpus_count), of which $(stat corpus_found) new"
echo "hangs: $(stat saved_hangs)"
for input in "$build"/findings/*/crashes/id:*; do
	[ -e "$input" ] || continue
	judge "$input" || wrong=$((wrong + 1))
done
echo "inputs the checker gets wrong, or crashes on: $wrong"
[ "$wrong" = 0 ] && [ "$(stat saved_hangs)" = 0 ]
