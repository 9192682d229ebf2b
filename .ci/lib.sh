# Helpers shared by the scripts in .ci/: sourced, not run.

# The input files the scripts judge, made in directory $1: a reference of
# 42, a judged file that finds it, one that does not, and one with long
# padding (whitespace, then zeros) before the answer.
make_inputs() { # dir
	printf '42\n' >"$1/reference"
	printf '  +0042\n' >"$1/found"
	printf '41\n' >"$1/not-found"
	{
		head -c 200000 /dev/zero | tr '\0' ' '
		head -c 100000 /dev/zero | tr '\0' '0'
		printf '42'
	} >"$1/padded"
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

# The read() calls a checker makes on the judged file $1 against the
# reference $2, counted by strace.
read_calls() { # checker judged reference
	local log
	log=$(mktemp)
	strace -f -qq -c -e trace=read -o "$log" "$1" "$2" unused "$3" \
		"$log.score" </dev/null >/dev/null 2>&1 || true
	awk '$NF == "read" { print $4 }' "$log"
	rm -f "$log" "$log.score"
}

# The GoogleTest filter of a named set of tests in tests/sets.txt.
test_set() { # name
	local filter
	filter=$(awk -v name="$1" '$1 == name { print $2 }' \
		"$(dirname "${BASH_SOURCE[0]}")/../tests/sets.txt")
	[ -n "$filter" ] || { echo "no test set $1" >&2; return 1; }
	echo "$filter"
}

# Runs "function ITEM" for each item side by side, each into a log of its
# own under dir, then shows the logs in the items' order; fails if any
# run failed.
side_by_side() { # dir function item...
	local dir=$1 fn=$2 i failed=0 pids=()
	shift 2
	local items=("$@")
	for i in "${!items[@]}"; do
		"$fn" "${items[$i]}" >"$dir/side-$i.log" 2>&1 &
		pids+=($!)
	done
	for i in "${!pids[@]}"; do
		wait "${pids[$i]}" || failed=1
		cat "$dir/side-$i.log"
	done
	return $failed
}
