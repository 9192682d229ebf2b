#!/bin/bash
# The Debian package as an organiser makes it from a build: lintian finds
# no error in it; installed, its checker judges the bundled example, man
# finds both manuals, and examples/host.sh, run as a host runs it, sums
# the points of a right, a wrong, a crashing and a lingering solution, and
# leaves no process of the solution's user; removed, it
# leaves neither program.  As root, which installs; the host's two users
# are made where they are missing.
#
#	ci/package.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
rm -f "$build"/checker_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/checker_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{ print "  " $6 }'
# lintian exits non-zero on an error, and says it runs as root.
lintian --info "$deb" 2> >(grep -v 'root privileges' >&2)
echo "lintian: no error"

removed() {
	dpkg -r checker >/dev/null
	[ ! -e /usr/bin/checker ] && [ ! -e /usr/bin/checker-judge ]
}
dpkg -i "$deb" >/dev/null
trap 'removed || true' EXIT
[ "$(command -v checker)" = /usr/bin/checker ]
work=$(mktemp -d)
chmod 0755 "$work"
checker examples/judged-output.txt unused examples/reference-answer.txt "$work/score"
full=$(cat "$work/score")
echo "installed checker: $full"
man -w checker >/dev/null && man -w checker-judge >/dev/null
echo "manuals: $(man -w checker) $(man -w checker-judge)"

for user in checker-ci-solution checker-ci-judge; do
	id "$user" >/dev/null 2>&1 ||
		useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
done
# The solutions, copied out of the clone, which may be in a directory no
# other user may enter.
printf '#!/bin/sh\necho 42\n' >"$work/right"
printf '#!/bin/sh\necho 41\n' >"$work/wrong"
printf '#!/bin/sh\necho 42\nkill -SEGV $$\n' >"$work/crashing"
# Right, but leaves a process of its own behind, which the host must end.
printf '#!/bin/sh\necho 42\nsetsid sleep 60 </dev/null >/dev/null 2>&1 &\n' >"$work/lingering"
chmod 0755 "$work/right" "$work/wrong" "$work/crashing" "$work/lingering"
two_tests=(/dev/null examples/reference-answer.txt /dev/null examples/reference-answer.txt)
for case in "right $((2 * full))" "wrong 0" "crashing 0" "lingering $((2 * full))"; do
	read -r solution want <<<"$case"
	got=$(SOLUTION_USER=checker-ci-solution JUDGE_USER=checker-ci-judge \
		examples/host.sh "$work/$solution" "${two_tests[@]}" 2>/dev/null)
	echo "host: the $solution solution scores $got of two tests"
	[ "$got" = "$want" ]
	if pgrep -u checker-ci-solution >/dev/null; then
		echo "host: a process of the $solution solution outlived it" >&2
		exit 1
	fi
done
rm -rf "$work"
trap - EXIT
removed
echo "removed: neither program is left"
