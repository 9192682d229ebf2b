#!/bin/bash
# The checker on libc++, as macOS and FreeBSD hosts build it: src/checker.cpp
# alone, built statically by clang++ with Debian's libc++ 14 and by
# clang++-19 with libc++ 19, each judged by the whole suite; then the read()
# calls that 64 MiB of whitespace, and of zeros, before the answer cost on
# each and on the libstdc++ build, which must stay near one per 64 KiB.
#
#	LIBCXX19_ROOT=DIR .ci/libcxx.sh SUITE LIBSTDCXX-CHECKER
#
# SUITE is a built tests/checker_test and LIBSTDCXX-CHECKER its checker.
# DIR holds libc++ 19 unpacked (dpkg-deb -x of libc++-19-dev,
# libc++abi-19-dev, libc++1-19 and libc++abi1-19); .ci/run makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh
suite=${1:?usage: .ci/libcxx.sh SUITE LIBSTDCXX-CHECKER}
gnu=${2:?usage: .ci/libcxx.sh SUITE LIBSTDCXX-CHECKER}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
for v in 14 19; do
	bin="$out/checker-libc++$v"
	# shellcheck disable=SC2046 # the compiler and its flags are words
	$(libcxx_compiler $v) -std=c++17 -O2 -Wall -Wextra -Wpedantic \
		-pedantic-errors -Werror -static src/checker.cpp -o "$bin" \
		$LIBCXX_STATIC_LIBS
	judge_binary "libcxx: libc++ $v" "$bin" "$suite" || failed=1
done

# One read for the first page, one for each 64 KiB after it, one that
# finds the end, and two for the reference: 1028.  A reader that the
# library splits into small reads makes thousands.
bound=1100
printf '42\n' >"$out/reference"
{ head -c $((64 << 20)) /dev/zero | tr '\0' ' '; printf '42\n'; } >"$out/spaces"
{ head -c $((64 << 20)) /dev/zero | tr '\0' '0'; printf '42\n'; } >"$out/zeros"
for bin in "$gnu" "$out/checker-libc++14" "$out/checker-libc++19"; do
	for padding in spaces zeros; do
		n=$(read_calls "$bin" "$out/$padding" "$out/reference")
		name="$(basename "$bin"), 64 MiB of $padding first"
		if [ "${n:-0}" -gt 0 ] && [ "$n" -le $bound ]; then
			echo "libcxx: $name: $n read() calls"
		else
			echo "libcxx: $name: ${n:-no} read() calls, more than $bound" >&2
			failed=1
		fi
	done
done
exit $failed
