#!/bin/sh
# A whole grading host, as short as it can be, for one submission: runs
# SOLUTION on each test's INPUT under a user of its own, then judges its
# output against the test's ANSWER with checker-judge under another user,
# and prints the points summed.
#
#	examples/host.sh SOLUTION INPUT ANSWER [INPUT ANSWER]...
#
# Run it as root, with two users of their own that no other process runs
# as: SOLUTION_USER (default "solution") and JUDGE_USER (default "judge").
# checker and checker-judge are found on PATH (installed, say).  It exits
# 1 where the judge failed, which is the host's fault and never a verdict.
# A real host adds its sandbox: limits of memory and processes, no
# network, no /tmp shared with anything.
set -eu

if [ $# -lt 3 ] || [ $(($# % 2)) -ne 1 ]; then
	echo "usage: $0 SOLUTION INPUT ANSWER [INPUT ANSWER]..." >&2
	exit 2
fi
solution_user=${SOLUTION_USER:-solution}
judge_user=${JUDGE_USER:-judge}
solution=$1
shift

# The host's own files, out of the solution's reach: the answers, readable
# by the judge's user alone, and the log.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 0750 "$work/answers"
chgrp "$judge_user" "$work/answers"
# The solution's program, which its user may run but not change.
cp "$solution" "$work/solution"
chmod 0755 "$work/solution"

total=0
test=0
while [ $# -gt 0 ]; do
	input=$1 answer=$2
	shift 2
	test=$((test + 1))
	cp "$answer" "$work/answers/$test"
	chmod 0640 "$work/answers/$test"
	chgrp "$judge_user" "$work/answers/$test"
	# The box, the solution's directory, which its user cannot write: it
	# writes only its output, through the standard output this host
	# opened, so that the file is the host's and the judge's user may
	# read it.
	box=$work/box$test
	mkdir -m 0755 "$box"
	: >"$box/output.txt"
	chmod 0644 "$box/output.txt"
	# A solution that failed scores 0 whatever it printed: look at its
	# exit status first.  Ten seconds of wall-clock time at most.
	if ! (cd "$box" && timeout -s KILL 10 setpriv --reuid="$solution_user" \
		--regid="$solution_user" --clear-groups --reset-env \
		"$work/solution" <"$input" >"$box/output.txt" 2>/dev/null); then
		echo "test $test: the solution failed: 0" >&2
		continue
	fi
	# The checker-judge's one line of a failure, or of what the solution
	# planted, goes to the host's log.
	if ! points=$(setpriv --reuid="$judge_user" --regid="$judge_user" \
		--clear-groups checker-judge -t 10 checker "$box/output.txt" \
		"$work/answers/$test" 2>>"$work/judge.log"); then
		echo "test $test: the judge failed:" >&2
		cat "$work/judge.log" >&2
		exit 1
	fi
	echo "test $test: $points" >&2
	total=$((total + points))
done
echo "$total"
