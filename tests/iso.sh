#!/bin/bash
# The checker as a grading system builds it: src/checker.cpp alone, no
# CMake, by each compiler at each language level and optimisation, with
# warnings as errors; then each binary judged by the suite's table tests.
# First a guard against anything but ISO C++ and its standard library.
#
#	tests/iso.sh SUITE [COMPILER...]	(default: g++ clang++)
#
# SUITE is a built tests/checker_test.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?usage: tests/iso.sh SUITE [COMPILER...]}
shift
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(g++ clang++)

# Compiler extensions, platform headers and compiler-specific macros.
if grep -nE '__[a-z_]+__|__builtin|\basm\b|#[[:space:]]*pragma|__declspec|_MSC_VER|_mm_|vector_size|#[[:space:]]*include[[:space:]]*<(unistd|fcntl|sys/|windows|io\.h|x86|.*intrin)' \
	src/checker.cpp; then
	echo "iso: src/checker.cpp uses something outside ISO C++ (above)" >&2
	exit 1
fi
echo "iso: no compiler-specific construct in src/checker.cpp"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
for cxx in "${compilers[@]}"; do
	for std in c++17 c++20 c++2b; do
		for opt in -O0 -O2; do
			name="$cxx -std=$std $opt"
			bin="$out/checker-$cxx-$std$opt"
			if ! "$cxx" "-std=$std" "$opt" -Wall -Wextra -Wpedantic \
				-pedantic-errors -Werror src/checker.cpp -o "$bin"; then
				echo "iso: $name: does not build" >&2
				failed=1
				continue
			fi
			if CHECKER_COMMAND="$bin" "$suite" --gtest_brief=1 \
				--gtest_filter='-Load.*:Differential.*' >"$bin.log" 2>&1; then
				echo "iso: $name: $(grep -E '^\[  PASSED  \]' "$bin.log")"
			else
				cat "$bin.log"
				echo "iso: $name: the table tests failed" >&2
				failed=1
			fi
		done
	done
done
exit $failed
