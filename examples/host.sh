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
# 1 where the host or the judge failed, which is never a verdict, and 2
# where it is misused.  A real host adds its sandbox: limits of memory and
# processes, no network, no /tmp shared with anything.
set -eu

if [ $# -lt 3 ] || [ $(($# % 2)) -ne 1 ]; then
	echo "usage: $0 SOLUTION INPUT ANSWER [INPUT ANSWER]..." >&2
	exit 2
fi
solution_user=${SOLUTION_USER:-solution}
judge_user=${JUDGE_USER:-judge}
solution=$1
shift

fail() {
	echo "$0: $*" >&2
	exit 1
}
# The host's own slips fail here, before any run, so that none of them
# can pass for a solution's failure.
[ "$(id -u)" = 0 ] || fail "run it as root, which can run each program as its user"
for user in "$solution_user" "$judge_user"; do
	id -u "$user" >/dev/null 2>&1 || fail "no user $user"
	[ "$(id -u "$user")" != 0 ] || fail "$user is root, which may reach everything"
done
[ "$(id -u "$solution_user")" != "$(id -u "$judge_user")" ] ||
	fail "the solution's user and the judge's must differ"
[ -f "$solution" ] || fail "no solution $solution"
for file in "$@"; do
	[ -r "$file" ] || fail "cannot read $file"
done
# Every process of the solution's user ends, however it left its parent,
# so that none outlives its run to change an output or another's run.
# A process ended but not yet reaped still counts: five seconds at most.
end_solution() {
	tries=0
	while pkill -KILL -u "$solution_user" && [ $tries -lt 50 ]; do
		tries=$((tries + 1))
		sleep 0.1
	done
}
end_solution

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
	status=0
	(cd "$box" && timeout -s KILL 10 setpriv --reuid="$solution_user" \
		--regid="$solution_user" --clear-groups --no-new-privs --reset-env \
		"$work/solution" <"$input" >"$box/output.txt" 2>/dev/null) || status=$?
	# Before the judge reads the output, which nothing may change then.
	end_solution
	if [ "$status" != 0 ]; then
		echo "test $test: the solution failed (status $status): 0" >&2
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
