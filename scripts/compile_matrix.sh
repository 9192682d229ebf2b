#!/bin/bash
# The checker as a grading system builds it: src/checker.cpp alone, no
# CMake, by each compiler and standard library at each language level and
# optimisation, with warnings as errors; then each binary judged by the
# suite's table tests.  First a guard against anything but ISO C++ and its
# standard library.
#
#	[LIBCXX19_ROOT=DIR] scripts/compile_matrix.sh SUITE
#
# SUITE is a built tests/checker_test.  The compilers are g++ and clang++
# on libstdc++, clang++ on Debian's libc++ 14, and, where LIBCXX19_ROOT
# names libc++ 19 unpacked (see scripts/libcxx.sh), clang++-19 on it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
suite=${1:?usage: scripts/compile_matrix.sh SUITE}

# Compiler extensions, platform headers and compiler-specific macros.
if grep -nE '__[a-z_]+__|__builtin|\basm\b|#[[:space:]]*pragma|__declspec|_MSC_VER|_mm_|vector_size|#[[:space:]]*include[[:space:]]*<(unistd|fcntl|sys/|windows|io\.h|x86|.*intrin)' \
	src/checker.cpp; then
	echo "compile_matrix: src/checker.cpp uses something outside ISO C++ (above)" >&2
	exit 1
fi
echo "compile_matrix: no compiler-specific construct in src/checker.cpp"

compilers=(g++ clang++ "$(libcxx_compiler 14)")
[ -z "${LIBCXX19_ROOT:-}" ] || compilers+=("$(libcxx_compiler 19)")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One compiler's builds, in turn; the compilers side by side.
builds() { # compiler
	local failed=0 std opt name tag bin
	tag=$(echo "$1" | awk '{ print $1 ($2 == "-stdlib=libc++" ? " libc++" : "") }')
	for std in c++11 c++14 c++17 c++20 c++2b; do
		for opt in -O0 -O2; do
			name="$tag -std=$std $opt"
			bin="$out/checker-${tag// /-}-$std$opt"
			# shellcheck disable=SC2086 # the compiler and the flags are words
			if ! $1 "-std=$std" "$opt" $strict src/checker.cpp -o "$bin"; then
				echo "compile_matrix: $name: does not build" >&2
				failed=1
				continue
			fi
			judge_binary "compile_matrix: $name" "$bin" "$suite" \
				--gtest_filter="$(test_set tables)" || failed=1
		done
	done
	return $failed
}
side_by_side "$out" builds "${compilers[@]}"
