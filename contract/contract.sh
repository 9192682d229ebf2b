# shellcheck shell=bash
# The contract's data as the shell scripts read it: sourced, not run.

# Calls "function NAME STATUS SCORE ARGUMENT..." for each path of a run
# that contract/paths.txt lists, its files made in dir and {d} in its
# arguments standing for dir; fails if a call failed.
each_path() { # dir function
	local dir=$1 fn=$2 kind name text status score failed=0
	local list
	list="$(dirname "${BASH_SOURCE[0]}")/paths.txt"
	# The text is one word, with \n for a line feed and nothing else
	# escaped, as the suite and the benchmark read it.
	while read -r kind name text _; do
		[ "$kind" = file ] && printf '%s' "${text//\\n/$'\n'}" >"$dir/$name"
	done <"$list"
	while read -r kind name status score text; do
		[ "$kind" = path ] || continue
		local args=()
		read -ra args <<<"${text//\{d\}/$dir}"
		"$fn" "$name" "$status" "$score" "${args[@]}" || failed=1
	done <"$list"
	return $failed
}

# The system calls of syscalls.txt, a name a line, sorted.
listed_syscalls() {
	grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/syscalls.txt" | awk '{ print $1 }' | sort -u
}
