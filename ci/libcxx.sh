#!/bin/bash
# The checker on libc++, as macOS and FreeBSD hosts build it: src/checker.cpp
# alone, built statically by clang++ with Debian's libc++ 14 and by
# clang++-19 with libc++ 19, each judged by the whole suite; then the read()
# calls that 64 MiB of spaces, and of zeros, before the answer cost on
# each and on the libstdc++ build (check_reads in ci/lib.sh).
#
#	LIBCXX19_ROOT=DIR ci/libcxx.sh SUITE LIBSTDCXX-CHECKER
#
# SUITE is a built tests/checker_test and LIBSTDCXX-CHECKER its checker.
# DIR holds libc++ 19 unpacked (dpkg-deb -x of libc++-19-dev,
# libc++abi-19-dev, libc++1-19 and libc++abi1-19); .ci/run makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
. ci/lib.sh
suite=${1:?usage: ci/libcxx.sh SUITE LIBSTDCXX-CHECKER}
gnu=${2:?usage: ci/libcxx.sh SUITE LIBSTDCXX-CHECKER}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
# Both builds first, then judged side by side.
for v in 14 19; do
	build_static "$out/checker-libc++$v" "$(libcxx_compiler $v) $strict"
done
one() { # version
	judge_binary "libcxx: libc++ $1" "$out/checker-libc++$1" "$suite"
}
mkdir "$out/logs"
side_by_side "$out/logs" one 14 19 || failed=1

check_reads "$gnu" "$out/checker-libc++14" "$out/checker-libc++19" || failed=1
[ $failed -eq 0 ]
