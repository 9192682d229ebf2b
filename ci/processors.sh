#!/bin/bash
# The checker on other processors: src/checker.cpp built statically by
# each Debian cross compiler and judged by the whole suite (but the load
# tests) under user-mode qemu, with fewer generated cases, as emulation is
# slow.  Byte order and the signedness of char differ among them.  The
# processors run side by side.
#
#	ci/processors.sh SUITE OUT [ARCH...]
#
# OUT is a directory for the binaries.  ARCH: aarch64 armhf s390x powerpc
# riscv64 (default: all).  Needs the packages qemu-user-static and
# g++-TRIPLE for each.
set -euo pipefail
cd "$(dirname "$0")/.."
. ci/lib.sh
suite=${1:?usage: ci/processors.sh SUITE OUT [ARCH...]}
out=${2:?usage: ci/processors.sh SUITE OUT [ARCH...]}
shift 2
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(aarch64 armhf s390x powerpc riscv64)
mkdir -p "$out"
out=$(cd "$out" && pwd)

one() { # arch
	local triple qemu bin
	case $1 in
	aarch64) triple=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
	armhf) triple=arm-linux-gnueabihf qemu=qemu-arm-static ;;
	s390x) triple=s390x-linux-gnu qemu=qemu-s390x-static ;;
	powerpc) triple=powerpc-linux-gnu qemu=qemu-ppc-static ;;
	riscv64) triple=riscv64-linux-gnu qemu=qemu-riscv64-static ;;
	*) echo "processors: unknown $1" >&2; return 2 ;;
	esac
	bin="$out/checker-$1"
	build_static "$bin" "$triple-g++ $strict"
	echo "processors: $1: $(file -b "$bin" | cut -d, -f1-2)"
	CHECKER_DIFF_COUNT=300 CHECKER_EXHAUSTIVE_LENGTH=3 \
		judge_binary "processors: $1" "$qemu $bin" "$suite" \
		--gtest_filter="$(test_set all-but-load)"
}
side_by_side "$out" one "${arches[@]}"
