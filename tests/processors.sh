#!/bin/bash
# The checker on other processors: src/checker.cpp built statically by
# each Debian cross compiler and judged by the whole suite (but the load
# tests) under user-mode qemu, with fewer generated cases, as emulation is
# slow.  Byte order and the signedness of char differ among them.
#
#	tests/processors.sh SUITE [ARCH...]
#
# ARCH: aarch64 armhf s390x powerpc riscv64 (default: all).  Needs the
# packages qemu-user-static and g++-TRIPLE for each.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?usage: tests/processors.sh SUITE [ARCH...]}
shift
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(aarch64 armhf s390x powerpc riscv64)

out=build-processors
mkdir -p "$out"
failed=0
for arch in "${arches[@]}"; do
	case $arch in
	aarch64) triple=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
	armhf) triple=arm-linux-gnueabihf qemu=qemu-arm-static ;;
	s390x) triple=s390x-linux-gnu qemu=qemu-s390x-static ;;
	powerpc) triple=powerpc-linux-gnu qemu=qemu-ppc-static ;;
	riscv64) triple=riscv64-linux-gnu qemu=qemu-riscv64-static ;;
	*) echo "processors: unknown $arch" >&2; exit 2 ;;
	esac
	bin="$PWD/$out/checker-$arch"
	"$triple-g++" -std=c++17 -O2 -Wall -Wextra -Wpedantic -pedantic-errors \
		-Werror -static src/checker.cpp -o "$bin"
	echo "processors: $arch: $(file -b "$bin" | cut -d, -f1-2)"
	if CHECKER_COMMAND="$qemu $bin" CHECKER_DIFF_COUNT=300 \
		CHECKER_EXHAUSTIVE_LENGTH=3 "$suite" --gtest_brief=1 \
		--gtest_filter='-Load.*' >"$bin.log" 2>&1; then
		echo "processors: $arch: $(grep -E '^\[  PASSED  \]' "$bin.log")"
	else
		cat "$bin.log"
		echo "processors: $arch: the suite failed" >&2
		failed=1
	fi
done
exit $failed
