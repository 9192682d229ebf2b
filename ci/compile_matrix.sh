#!/bin/bash
# The checker as a grading system builds it: src/checker.cpp alone, no
# CMake, by each compiler and standard library at each language level and
# optimisation, with warnings as errors; then each binary judged by the
# suite's table tests.  First a guard against anything but ISO C++ and its
# standard library.
#
#	[LIBCXX19_ROOT=DIR] ci/compile_matrix.sh SUITE
#
# SUITE is a built tests/checker_test.  The compilers are g++ and clang++
# on libstdc++, clang++ on Debian's libc++ 14, and, where LIBCXX19_ROOT
# names libc++ 19 unpacked (see ci/libcxx.sh), clang++-19 on it.
set -euo pipefail
cd "$(dirname "$0")/.."
. ci/lib.sh
suite=${1:?usage: ci/compile_matrix.sh SUITE}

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
failed=0
# Every build first, side by side; a binary byte-identical to one built
# before it is the same program, so it is judged once, on a line that names
# every build it stands for.
names=() commands=()
for compiler in "${compilers[@]}"; do
	tag=$(echo "$compiler" | awk '{ print $1 ($2 == "-stdlib=libc++" ? " libc++" : "") }')
	for std in c++11 c++14 c++17 c++20 c++2b; do
		for opt in -O0 -O2; do
			names+=("$tag -std=$std $opt")
			commands+=("$compiler -std=$std $opt $strict src/checker.cpp -o $out/checker-${#commands[@]}")
		done
	done
done
build() { # index
	local words
	read -ra words <<<"${commands[$1]}"
	"${words[@]}"
}
mkdir "$out/builds" "$out/judged"
side_by_side "$out/builds" build "${!commands[@]}" >/dev/null || true
bins=()
for i in "${!commands[@]}"; do
	bins+=("$out/checker-$i")
done
declare -A first
judged=() stands=()
for i in "${!bins[@]}"; do
	if [ "$(cat "$out/builds/side-$i.status")" != 0 ]; then
		cat "$out/builds/side-$i.log" >&2
		echo "compile_matrix: ${names[$i]}: does not build" >&2
		failed=1
		continue
	fi
	sum=$(cksum <"${bins[$i]}")
	if [ -z "${first[$sum]:-}" ]; then
		first[$sum]=${#judged[@]}
		judged+=("$i")
		stands+=("${names[$i]}")
	else
		j=${first[$sum]}
		# cksum is no proof of sameness: the bytes are compared.
		if cmp -s "${bins[${judged[$j]}]}" "${bins[$i]}"; then
			stands[j]+=", ${names[$i]}"
		else
			first[$sum]=${#judged[@]}
			judged+=("$i")
			stands+=("${names[$i]}")
		fi
	fi
done
one() { # index into judged
	local i=${judged[$1]}
	judge_binary "compile_matrix: ${stands[$1]}" "${bins[$i]}" "$suite" \
		--gtest_filter="$(test_set tables)"
}
side_by_side "$out/judged" one "${!judged[@]}" || failed=1
echo "compile_matrix: ${#bins[@]} builds, ${#judged[@]} distinct binaries judged"
[ $failed -eq 0 ]
