#!/bin/bash
# The checker on musl, the C library of Alpine and of many container
# sandboxes: src/checker.cpp alone, built statically by g++ against
# Debian's musl (see musl_compiler in ci/lib.sh), judged by the whole
# suite, and its read() calls for 64 MiB of padding counted.
#
#	ci/musl.sh SUITE
#
# SUITE is a built tests/checker_test.
set -euo pipefail
cd "$(dirname "$0")/.."
. ci/lib.sh
suite=${1:?usage: ci/musl.sh SUITE}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bin=$out/checker-musl
build_static "$bin" "$(musl_compiler) $strict"
# Linked against musl alone: no glibc symbol version in it.
if grep -q 'GLIBC_' "$bin"; then
	echo "musl: the build holds glibc symbols" >&2
	exit 1
fi
judge_binary "musl: g++ on musl" "$bin" "$suite"
check_reads "$bin"
