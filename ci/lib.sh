# shellcheck shell=bash
# Helpers shared by CI's scripts in ci/, the instruction guard and .ci/run:
# sourced, not run.

# The repository, wherever the caller stands.
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=contract/contract.sh
. "$repo_root/contract/contract.sh"

# The entries of facts/packages.txt, its one shell reader: a package, what
# shows it is there and what needs it, a line each, comments and blank
# lines left out.
package_entries() {
	awk '!/^#/ && NF { print $1, $2, $3 }' "$repo_root/facts/packages.txt"
}

# The packages that this machine lacks, but the benchmark's, which CI does
# not run: a package a line.
missing_packages() {
	local package check kind alternative
	while read -r package check kind; do
		[ "$kind" != bench ] || continue
		for alternative in ${check//|/ }; do
			case $alternative in
			/*) [ -e "$alternative" ] && continue 2 ;;
			*) command -v "$alternative" >/dev/null && continue 2 ;;
			esac
		done
		echo "$package"
	done < <(package_entries)
}

# The package that a command, or a file named by its last component,
# comes in.
package_of() { # check
	local package check kind alternative
	while read -r package check kind; do
		for alternative in ${check//|/ }; do
			[ "${alternative##*/}" != "$1" ] || {
				echo "$package"
				return
			}
		done
	done < <(package_entries)
}

# A directory of the script's own, removed when it exits: sets dir.
make_scratch_dir() {
	dir=$(mktemp -d)
	# shellcheck disable=SC2064 # the directory is known now
	trap "rm -rf '$dir'" EXIT
}

# bench/padding.py, a module of the repository's packages.
run_padding() { # argument...
	PYTHONPATH=$repo_root python3 -m bench.padding "$@"
}

# Judges a built checker with the suite through CHECKER_COMMAND; prints a
# line that names it and says how the suite went, and the suite's log when
# it failed.  Further arguments go to the suite (a --gtest_filter, say).
judge_binary() { # label command suite [suite-argument...]
	local label=$1 command=$2 suite=$3 log
	shift 3
	log=$(mktemp)
	# A suite that ran no test proves nothing.
	if CHECKER_COMMAND="$command" "$suite" --gtest_brief=1 "$@" \
		>"$log" 2>&1 && grep -qE '^\[  PASSED  \] [1-9]' "$log"; then
		echo "$label: $(grep -E '^\[  PASSED  \]' "$log")"
		rm -f "$log"
	else
		cat "$log"
		rm -f "$log"
		echo "$label: the suite failed" >&2
		return 1
	fi
}

# Compiler and flags for src/checker.cpp on libc++: "14", Debian's
# libc++-dev with clang++, or "19", clang++-19 with libc++ 19 unpacked
# under $LIBCXX19_ROOT (the root of the unpacked packages, holding usr/).
libcxx_compiler() { # 14|19
	case $1 in
	14) echo "clang++ -stdlib=libc++" ;;
	19)
		local llvm=${LIBCXX19_ROOT:?set LIBCXX19_ROOT}/usr/lib/llvm-19
		echo "clang++-19 -stdlib=libc++ -nostdinc++" \
			"-isystem $llvm/include/c++/v1 -L$llvm/lib" \
			"-Wl,-rpath,$llvm/lib"
		;;
	*) return 2 ;;
	esac
}

# The libraries that a static link with libc++ needs besides libc++.
LIBCXX_STATIC_LIBS="-lc++abi -lpthread"

# Compiler and flags for src/checker.cpp on musl, the C library of Alpine
# (Debian's musl-tools): g++ with the specs file that musl-gcc names.  The
# specs drop every standard header directory, libstdc++'s too, so those
# are named again, as g++ itself lists them; libstdc++'s headers ask
# glibc's version through __GLIBC_PREREQ, which musl lacks, and 0 answers
# "older".  Link with -static.
musl_compiler() {
	local specs dirs
	specs=$(sed -n 's/.*-specs "\([^"]*\)".*/\1/p' "$(command -v musl-gcc)")
	[ -f "$specs" ] || { echo "no musl-gcc specs file (Debian: $(package_of musl-gcc))" >&2; return 1; }
	dirs=$(g++ -xc++ -E -v - </dev/null 2>&1 | awk '
		/^#include <\.\.\.>/ { on = 1; next }
		/^End of/ { on = 0 }
		on && /c\+\+/ { printf " -isystem %s", $1 }')
	echo "g++ -specs=$specs$dirs -D__GLIBC_PREREQ(a,b)=0"
}

# Each compiler setting the instruction guard and the benchmark measure,
# one per line: a label, a tab, then the compiler and its flags before the
# source (each builds with -std=c++17 -O2 -static and, for libc++, links
# $LIBCXX_STATIC_LIBS after it).  Each label is the key of its own line of
# bench/padding_bounds.txt, so a new one needs a line there.  Without a
# vectorizer is how GCC before 12 builds at -O2; clang's -O2 turns its
# vectorizers back on unless they are turned off after it.  libc++ 19 only
# where LIBCXX19_ROOT is set.
padding_builds() {
	local musl
	musl=$(musl_compiler)
	printf 'g++, glibc\tg++\n'
	printf 'g++, glibc, no vectorizer\tg++ -fno-tree-vectorize\n'
	printf 'clang++, glibc\tclang++\n'
	printf 'clang++, glibc, no vectorizer\tclang++ -fno-vectorize -fno-slp-vectorize\n'
	printf 'clang++, libc++ 14\t%s\n' "$(libcxx_compiler 14)"
	[ -z "${LIBCXX19_ROOT:-}" ] || printf 'clang++-19, libc++ 19\t%s\n' "$(libcxx_compiler 19)"
	printf 'g++, musl\t%s\n' "$musl"
	printf 'g++, musl, no vectorizer\t%s -fno-tree-vectorize\n' "$musl"
}

# The warnings CI's own builds of the file alone turn into errors.
# shellcheck disable=SC2034 # for the scripts that source this
strict="-Wall -Wextra -Wpedantic -pedantic-errors -Werror"

# The one recipe for a static build of the file alone, as a grading system
# builds it: the compiler and its flags (a line of padding_builds, say),
# then -std=c++17 -O2 -static; the libraries of libc++ where the flags name
# it.  The source is src/checker.cpp unless given: the benchmark builds its
# floor by the same recipe.
build_static() { # out compiler-and-flags [source]
	local out=$1 source=${3:-$(dirname "${BASH_SOURCE[0]}")/../src/checker.cpp}
	local libs=() words
	case $2 in *-stdlib=libc++*) read -ra libs <<<"$LIBCXX_STATIC_LIBS" ;; esac
	read -ra words <<<"$2"
	# The -O2 goes first: clang's vectorizer flags must come after it.
	"${words[0]}" -std=c++17 -O2 "${words[@]:1}" -static "$source" -o "$out" \
		"${libs[@]}"
}

# The read() calls a checker makes on the judged file $1 against the
# reference $2, counted by strace; musl reads through readv().
read_calls() { # checker judged reference
	local log
	log=$(mktemp)
	strace -f -qq -c -e trace=read,readv -o "$log" "$1" "$2" unused "$3" \
		"$log.score" </dev/null >/dev/null 2>&1 || true
	awk '$NF == "read" || $NF == "readv" { n += $4 } END { if (n) print n }' "$log"
	rm -f "$log" "$log.score"
}

# Checks the read() calls that 64 MiB of spaces, and of zeros, before the
# answer cost each checker, against those that the reader's sizes give
# (bench/padding.py --reads, from the checker's own definitions).
check_reads() { # checker...
	local dir bin padding n bound failed=0
	bound=$(run_padding --reads $((64 << 20)))
	dir=$(mktemp -d)
	printf '42\n' >"$dir/reference"
	run_padding "$dir" $((64 << 20)) spaces zeros
	for bin in "$@"; do
		for padding in spaces zeros; do
			n=$(read_calls "$bin" "$dir/$padding" "$dir/reference")
			if [ "${n:-0}" -gt 0 ] && [ "$n" -le "$bound" ]; then
				echo "reads: $(basename "$bin"), 64 MiB of $padding first: $n read() calls"
			else
				echo "reads: $(basename "$bin"), 64 MiB of $padding first: ${n:-no} read() calls, more than $bound" >&2
				failed=1
			fi
		done
	done
	rm -rf "$dir"
	return $failed
}

# The GoogleTest filter of a named set of tests in tests/sets.txt.
test_set() { # name
	local filter
	filter=$(awk -v name="$1" '$1 == name { print $2 }' \
		"$repo_root/tests/sets.txt")
	[ -n "$filter" ] || { echo "no test set $1" >&2; return 1; }
	echo "$filter"
}

# Runs "function ITEM" for each item side by side, as many at once as
# there are processors (or SIDE_BY_SIDE_JOBS), each into a log of its own
# under dir, then shows the logs in the items' order; fails if any run
# failed.
side_by_side() { # dir function item...
	local dir=$1 fn=$2 i failed=0 running=0 limit
	limit=${SIDE_BY_SIDE_JOBS:-$(nproc)}
	shift 2
	local items=("$@")
	for i in "${!items[@]}"; do
		if [ "$running" -ge "$limit" ]; then
			wait -n || true
			running=$((running - 1))
		fi
		# The status in a file: one that wait -n took is not kept.
		{
			status=0
			"$fn" "${items[$i]}" >"$dir/side-$i.log" 2>&1 || status=$?
			echo "$status" >"$dir/side-$i.status"
		} &
		running=$((running + 1))
	done
	wait
	for i in "${!items[@]}"; do
		[ "$(cat "$dir/side-$i.status" 2>/dev/null)" = 0 ] || failed=1
		cat "$dir/side-$i.log"
	done
	return $failed
}
