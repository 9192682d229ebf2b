#!/bin/bash
# Crash fuzzing with AFL++ (Debian's afl++): the real checker, built with
# AddressSanitizer and UndefinedBehaviorSanitizer, judges each fuzzed file
# against a fixed reference. Crashes, sanitizer reports and hangs are saved
# under build-fuzz/findings, and kept: a later run resumes from them.
#
#	fuzz/run.sh [SECONDS]		(default 1800)
#
# FUZZ_JOBS instances run at once (default 1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
seconds=${1:-1800}
jobs=${FUZZ_JOBS:-1}
build=$repo/build-fuzz

[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: SECONDS=$seconds: not a whole number of seconds" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz/run.sh: FUZZ_JOBS=$jobs: not a whole number of instances" >&2; exit 2; }
for tool in afl-clang-fast afl-clang-fast++ afl-fuzz; do
	command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool not found (Debian: afl++)" >&2; exit 2; }
done

export AFL_USE_ASAN=1 AFL_USE_UBSAN=1
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$repo" -B "$build" \
	-DCMAKE_BUILD_TYPE=Release -DCHECKER_STATIC=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target checker >/dev/null

work=$build/work
mkdir -p "$work"
printf '42\n' >"$work/reference"

# One main instance and the rest secondary, sharing the findings; each
# writes a score file of its own.
fuzz() { # name afl-fuzz-arguments...
	local name=$1
	shift
	AFL_AUTORESUME=1 AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 \
		AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
		afl-fuzz -i "$here/corpus" -o "$build/findings" "$@" -V "$seconds" \
		-m none -t 1000 -- "$build/checker" @@ unused "$work/reference" \
		"$work/score-$name"
}
fuzz main -M main >"$build/afl-main.log" 2>&1 &
for i in $(seq 2 "$jobs"); do
	fuzz "s$i" -S "s$i" >"$build/afl-s$i.log" 2>&1 &
done
wait

total() { awk -v k="$1" '$1 == k { n += $3 } END { print n + 0 }' "$build"/findings/*/fuzzer_stats; }
echo "instances: $jobs, seconds: $seconds"
for k in execs_done saved_crashes saved_hangs; do
	echo "$k: $(total "$k")"
done
[ "$(total saved_crashes)" = 0 ] && [ "$(total saved_hangs)" = 0 ]
