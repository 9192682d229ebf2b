# shellcheck shell=bash
# What CI's steps run, for .ci/run, which lists them in order: sourced from
# the repository's root, not run.  Everything it builds goes under
# build-ci/, so a developer's own build folders are left alone.

root=$PWD/build-ci
mkdir -p "$root"
jobs=$(nproc)
# shellcheck source=ci/lib.sh
. ci/lib.sh

# Temporary files on a tmpfs where there is one: the suite and the scripts
# make hundreds of thousands of them, each of which costs system time on a
# disk's file system.  Open to all, as /tmp is, since tests that run as
# another user make their directories in it.
stop_wine=
cleanup() {
	[ -z "$stop_wine" ] || "$stop_wine" -k || true
	[ -z "${ci_tmp:-}" ] || rm -rf "$ci_tmp"
}
trap cleanup EXIT
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
	ci_tmp=$(mktemp -d /dev/shm/checker-ci.XXXXXX)
	chmod 1777 "$ci_tmp"
	# The scripts run the binaries they build there.
	printf '#!/bin/sh\nexit 0\n' >"$ci_tmp/exec-test"
	chmod +x "$ci_tmp/exec-test"
	if "$ci_tmp/exec-test" 2>/dev/null; then
		export TMPDIR=$ci_tmp
	fi
	rm -f "$ci_tmp/exec-test"
fi

# Each step says its number, how long the run has taken so far, and the
# CPU time (user and system, in seconds) of every process it has waited for.
# CPU time, not wall time, is what a machine with fewer processors pays: on
# two the run takes at least half of that sum, whatever its parallelism.
# At the end a table gives each step's own share of both.
steps=0
# The clock and the CPU time of the processes waited for, in seconds.
now() { # sets wall user system
	wall=$EPOCHREALTIME
	times >"$root/times"
	read -r user system < <(awk 'NR == 2 { gsub(/[ms]/, " "); printf "%.2f %.2f\n", $1 * 60 + $2, $3 * 60 + $4 }' \
		"$root/times")
}
# One line a step ended: its name, then its wall, user and system seconds,
# and the seconds of a clock that sets its length whatever the processors
# (the fuzzing's).
costs=$root/costs
: >"$costs"
step_name='' step_clock=0
end_step() {
	local start_wall=$wall start_user=$user start_system=$system
	now
	[ -z "$step_name" ] || awk -v n="$step_name" -v c="$step_clock" \
		-v w="$wall" -v u="$user" -v s="$system" \
		-v w0="$start_wall" -v u0="$start_user" -v s0="$start_system" \
		'BEGIN { printf "%s\t%.0f\t%.0f\t%.0f\t%d\n", n, w - w0, u - u0, s - s0, c }' >>"$costs"
}
step() {
	end_step
	steps=$((steps + 1))
	step_name="$steps. $*" step_clock=0
	printf '::: [%ss, CPU %.0f s user, %.0f s system] %s\n' "$SECONDS" "$user" "$system" "$step_name"
}
# Each step's wall time and CPU time, and the least wall time two processors
# would need for it: half its CPU time, or the clock that sets its length.
cost_table() {
	end_step
	echo "::: the cost of each step, in seconds, on $(nproc) processors"
	awk -F '\t' '
		{ least = ($3 + $4) / 2; if ($5 > least) least = $5
		  printf "| %-60.60s | %6d | %6d | %6d | %10d |\n", $1, $2, $3, $4, least
		  w += $2; u += $3; s += $4; l += least }
		BEGIN { printf "| %-60s | %6s | %6s | %6s | %10s |\n", "step", "wall", "user", "system", "least on 2"
		        printf "|%s|--------|--------|--------|------------|\n", "--------------------------------------------------------------" }
		END { printf "| %-60s | %6d | %6d | %6d | %10d |\n", "all", w, u, s, l }' "$costs"
}
now

# The packages of facts/packages.txt that are missing, installed, and libc++
# 19 unpacked, not installed: installing it would remove libc++ 14.
install_missing() {
	local need updated='' deb
	mapfile -t need < <(missing_packages)
	export DEBIAN_FRONTEND=noninteractive
	if [ ${#need[@]} -gt 0 ]; then
		echo "::: installing ${need[*]}"
		apt-get update -qq
		updated=1
		apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
	fi
	export LIBCXX19_ROOT=$root/libc++19
	if [ ! -f "$LIBCXX19_ROOT/usr/lib/llvm-19/include/c++/v1/fstream" ]; then
		[ -n "$updated" ] || apt-get update -qq
		rm -rf "$LIBCXX19_ROOT" "$root/debs"
		mkdir -p "$LIBCXX19_ROOT" "$root/debs"
		(cd "$root/debs" && apt-get download -qq libc++-19-dev libc++abi-19-dev \
			libc++1-19 libc++abi1-19 </dev/null)
		for deb in "$root"/debs/*.deb; do
			dpkg-deb -x "$deb" "$LIBCXX19_ROOT"
		done
	fi
}

# The README's commands are taken from it, so the two cannot drift: the
# quick start's first block builds the checker and judges the example, its
# second passes the tests; the wiring section's first runs the runner.
readme_block() { # section n
	awk -v section="## $1" -v n="$2" '
		/^## / { here = ($0 == section) }
		here && /^```sh$/ { block++; inside = 1; next }
		inside && /^```$/ { inside = 0; next }
		inside && block == n { print }
	' README.md
}

# The README's two commands on a copy of the work tree, so that its build
# folder is CI's own, inside a directory no other user may enter, as a
# home directory often is: the tests that run as another user must work
# from copies of their own.  The example, built alone and through the
# runner as a host would judge it, scores the full score of the checker's
# own definitions.  Sets tree, main (the copy's build) and full_score.
readme_commands() {
	local build_command test_command runner_command printed
	build_command=$(readme_block "Quick start" 1)
	test_command=$(readme_block "Quick start" 2)
	runner_command=$(readme_block "Wiring it into a grading host" 1)
	if [ -z "$build_command" ] || [ -z "$test_command" ] || [ -z "$runner_command" ]; then
		echo ".ci/run: no build, test or runner command in the README" >&2
		return 1
	fi
	tree=$root/private/tree
	rm -rf "$root/private"
	mkdir -m 0700 "$root/private"
	mkdir "$tree"
	git ls-files -z --cached --others --exclude-standard |
		xargs -0 cp --parents -t "$tree"
	echo "+ $build_command"
	printed=$(cd "$tree" && bash -euo pipefail -c "$build_command")
	main=$tree/build
	cmake -S "$tree" -B "$main" -DCHECKER_WERROR=ON >/dev/null
	echo "+ $test_command"
	(cd "$tree" && bash -euo pipefail -c "$test_command")
	full_score=$("$main/checker_facts" | awk '$1 == "full_score" { print $2 }')
	[ -n "$full_score" ] && [ "$printed" = "$full_score" ]
	echo "+ $runner_command"
	[ "$(cd "$tree" && bash -euo pipefail -c "$runner_command")" = "$full_score" ]
}

# The whole suite on a build of its own.
suite() { # build-dir cmake-arguments...
	local dir=$1
	shift
	rm -rf "$dir"
	cmake -S . -B "$dir" -DCHECKER_WERROR=ON "$@" >/dev/null
	cmake --build "$dir" -j "$jobs"
	ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

# The suite built in the copy judges another checker through
# CHECKER_COMMAND.
against() { # command...
	echo "+ CHECKER_COMMAND='$*'"
	CHECKER_COMMAND="$*" ctest --test-dir "$main" --output-on-failure \
		--no-tests=error -j "$jobs"
}

# Runs each command line side by side (side_by_side of ci/lib.sh),
# each shown with its output once all have ended; fails if one failed.
command_line() { # command-line
	echo "+ $1"
	bash -euo pipefail -c "$1"
}
together() { # command-line...
	local dir failed=0
	dir=$(mktemp -d)
	side_by_side "$dir" command_line "$@" || failed=1
	rm -rf "$dir"
	return $failed
}

# Every block as its source writes it: a fact changed in its source but
# not in a document fails here (what the documents describe is a test of
# the suite, tests/documents_test.py); then the install.
documents() {
	local f
	mandoc -Tlint -Wwarning man/checker.1 man/checker-judge.1
	python3 -m facts.documents --facts "$main/checker_facts" \
		--reading-table "$main/tests/reading_table"
	git diff --exit-code -- README.md man docs
	rm -rf "$root/install"
	cmake --install "$main" --prefix "$root/install" >/dev/null
	for f in bin/checker bin/checker-judge share/man/man1/checker.1 share/man/man1/checker-judge.1; do
		[ -f "$root/install/$f" ]
	done
}

# Another full score, 10, set once: the one file compiled with it alone
# scores 10 and 0; the CMake option gives 10 from both programs, and the
# whole suite and the documents' writer (on a copy) follow it.
full_score_ten() {
	local dir=$root/score-10 copy=$root/score-10-tree
	g++ -std=c++17 -O2 -DCHECKER_FULL_SCORE=10 -o "$root/checker-10" src/checker.cpp
	printf '7\n' >"$root/seven"
	printf '8\n' >"$root/eight"
	"$root/checker-10" "$root/seven" unused "$root/seven" "$root/score-10.txt"
	[ "$(cat "$root/score-10.txt")" = 10 ]
	"$root/checker-10" "$root/eight" unused "$root/seven" "$root/score-10.txt"
	[ "$(cat "$root/score-10.txt")" = 0 ]
	suite "$dir" -DCHECKER_FULL_SCORE=10
	[ "$("$dir/checker-judge" "$dir/checker" examples/judged-output.txt examples/reference-answer.txt)" = 10 ]
	rm -rf "$copy"
	mkdir "$copy"
	git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy"
	(cd "$copy" && python3 -m facts.documents --facts "$dir/checker_facts" \
		--reading-table "$dir/tests/reading_table" >/dev/null)
	grep -qF "The full score is \`10\`" "$copy/README.md"
}

# Side by side, each source alone: clang-tidy takes one processor a file.
static_checks() {
	together \
		"clang-tidy --quiet -p $(printf %q "$main") src/checker.cpp" \
		"clang-tidy --quiet -p $(printf %q "$main") src/checker_judge.cpp" \
		"cppcheck --enable=all --suppress=missingIncludeSystem --std=c++17 --language=c++ --inline-suppr --error-exitcode=1 --quiet src/" \
		"git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror" \
		"git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck -x" \
		"git ls-files -z '*.py' | xargs -0 pyflakes3"
}

# A cross build of the checker alone, from a toolchain file of cmake/.
cross_build() { # dir toolchain
	rm -rf "$1"
	cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$2" -DCHECKER_WERROR=ON \
		-DBUILD_TESTING=OFF >/dev/null
	cmake --build "$1" -j "$jobs"
}

x86_32() {
	cross_build "$root/x86-32" cmake/x86-32.cmake
	[ "$(od -An -tx1 -j4 -N1 "$root/x86-32/checker")" = ' 01' ] # ELF class: 32-bit
	against "$root/x86-32/checker"
}

windows() {
	local win=$root/windows wine wineserver
	cross_build "$win" cmake/mingw-w64-x86_64.cmake
	wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
	wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
	export WINEARCH=win64 WINEPREFIX="$win/wineprefix" WINEDEBUG=-all
	# A persistent server and a first run that starts wine's services, all
	# with their input and output away from the tests' pipes, which they
	# would hold.
	mkdir -p "$WINEPREFIX"
	"$wineserver" -p </dev/null >"$win/wineserver.log" 2>&1
	stop_wine=$wineserver
	"$wine" wineboot --init </dev/null >"$win/wineboot.log" 2>&1
	"$wine" "$win/checker.exe" examples/judged-output.txt unused examples/reference-answer.txt \
		"$win/warm-up-score" </dev/null >/dev/null 2>&1
	[ "$(cat "$win/warm-up-score")" = "$full_score"$'\r' ]
	# Without address randomisation wine never meets a mapping in the place
	# it needs for itself; runs there cost more, so fewer generated cases.
	CHECKER_NEWLINE=crlf CHECKER_DIFF_COUNT=300 CHECKER_EXHAUSTIVE_LENGTH=3 CHECKER_BLOCK_STEP=16 \
		against setarch -R "$wine" "$win/checker.exe"
	"$wineserver" -k
	stop_wine=
}

# The fuzzing of the checker lasts its seconds on any number of
# processors.
fuzzing() { # seconds
	step_clock=$1
	FUZZ_BUILD=$root/fuzz fuzz/planted.sh "$1"
	FUZZ_BUILD=$root/fuzz FUZZ_JOBS=4 fuzz/run.sh "$1"
}
