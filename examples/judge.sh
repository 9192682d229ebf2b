# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# The grading host's side of one run of the checker, for bash, dash,
# BusyBox sh or any POSIX shell with `local`, on Linux.  Source it, then:
#
#	judge CHECKER OUTPUT ANSWER SCORE LOG [SECONDS]
#
# prints the points (5 or 0) and returns 0, or says on standard error why
# there are none, leaves no score file and returns 1.  OUTPUT is the
# solution's output, ANSWER the reference; the checker's own message, if
# any, is appended to LOG.  SECONDS is the wall-clock limit, 10 unless
# given.  Nothing is written into the current directory.

judge() {
	local checker="$1" output="$2" answer="$3" score="$4" log="$5"
	local seconds="${6-10}" message status points signal
	# timeout takes 0 for no limit at all, so only a positive number will do.
	case $seconds in
	'' | *[!0-9.]* | *.*.* | .) seconds= ;;
	*[1-9]*) ;;
	*) seconds= ;;
	esac
	if [ -z "$seconds" ]; then
		printf 'judge failure: SECONDS must be a positive number, not %s\n' \
			"$6" >&2
		return 1
	fi
	# Nothing the run writes may land on what it reads: the checker empties
	# the score file first, and the log grows.
	if [ "$score" -ef "$answer" ] || [ "$score" -ef "$output" ] ||
		[ "$log" -ef "$answer" ] || [ "$log" -ef "$output" ] ||
		[ "$log" -ef "$score" ]; then
		printf 'judge failure: the score file %s or the log %s is an input of the run\n' \
			"$score" "$log" >&2
		return 1
	fi
	if ! rm -f -- "$score"; then
		printf 'judge failure: cannot remove the score file %s\n' "$score" >&2
		return 1
	fi
	# The solution could have replaced its output with a link to the
	# reference, or to a descriptor the host holds: none of these is judged.
	if [ -L "$output" ]; then
		printf 'judge failure: %s is a symbolic link, which the solution may have planted\n' \
			"$output" >&2
		return 1
	fi
	if [ -e "$output" ] && [ ! -f "$output" ]; then
		printf 'judge failure: %s is not a regular file, which the solution may have planted\n' \
			"$output" >&2
		return 1
	fi
	if [ "$output" -ef "$answer" ]; then
		printf 'judge failure: %s is the reference answer %s\n' \
			"$output" "$answer" >&2
		return 1
	fi
	# A FIFO would block the run before any limit of time applies.
	if [ -p "$log" ] || ! true 2>/dev/null >>"$log"; then
		printf 'judge failure: cannot write the log %s\n' "$log" >&2
		return 1
	fi
	# The checker's limits, as prlimit takes them, from tests/limits.txt:
	# facts:prlimit
	# the static build's, with four paths of up to 4 KiB on the stack; a
	# dynamic build needs --as=5767168.
	set -- --as=2883584 --data=1048576 --stack=49152 --nofile=5
	# /facts:prlimit
	# The checker's standard error goes to a pipe, never to a file that a
	# file-size limit or a full disk could cut.  It runs in a subshell of
	# its own, so that a shell's report of its death by a signal goes to
	# /dev/null, not into the message, and no shell dies with it.
	# Its status is taken in an if, where a caller's set -e cannot end the
	# function before it has said why and removed the score file.
	if message=$(
		exec 3>&1 >/dev/null 2>/dev/null
		(exec env -i timeout "$seconds" prlimit "$@" --nproc=0 --core=0 -- \
			"$checker" "$output" unused "$answer" "$score" \
			</dev/null 2>&3 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-)
		exit $?
	); then
		status=0
	else
		status=$?
	fi
	if [ -n "$message" ] &&
		! (trap '' XFSZ && printf '%s\n' "$message" >>"$log") 2>/dev/null; then
		printf 'judge failure: cannot append the checker'\''s message to the log %s\n' \
			"$log" >&2
	fi
	case $status in
	0)
		if ! points=$(cat -- "$score" 2>/dev/null) ||
			{ [ "$points" != 5 ] && [ "$points" != 0 ]; }; then
			printf 'judge failure: the checker %s exited 0 with no score\n' \
				"$checker" >&2
		elif (trap '' XFSZ && printf '%s\n' "$points") 2>/dev/null; then
			return 0
		else
			printf 'judge failure: cannot write the points to standard output\n' >&2
		fi
		;;
	1) printf 'judge failure: the checker failed: %s\n' \
		"${message:-it said nothing}" >&2 ;;
	2) printf 'judge failure: the checker was misused: %s\n' \
		"${message:-it said nothing}" >&2 ;;
	124) printf 'judge failure: no verdict in %s s\n' "$seconds" >&2 ;;
	125 | 126 | 127)
		printf 'judge failure: cannot start %s: %s\n' "$checker" \
			"${message:-nothing said why}" >&2
		;;
	*)
		# A status past 128 is a death by a signal only if it names one.
		if [ "$status" -gt 128 ] &&
			signal=$(kill -l $((status - 128)) 2>/dev/null) &&
			case $signal in [A-Z]*) true ;; *) false ;; esac; then
			printf 'judge failure: the checker died of SIG%s\n' "$signal" >&2
		else
			printf 'judge failure: the checker exited with status %s: %s\n' \
				"$status" "${message:-it said nothing}" >&2
		fi
		;;
	esac
	# A checker that dies after it wrote its line may have left a 5.
	rm -f -- "$score"
	return 1
}
