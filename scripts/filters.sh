#!/bin/bash
# Every test filter that a document names must select a test, or a reader
# who runs it learns nothing: the names in backticks that look like a
# GoogleTest filter (Table/Usage.*, Differential.GeneratedCases) and each
# --gtest_filter= value.
#
#	scripts/filters.sh SUITE FILE...
#
# SUITE is a built tests/checker_test.
set -euo pipefail
suite=${1:?usage: scripts/filters.sh SUITE FILE...}
shift
[ $# -gt 0 ] || { echo "usage: scripts/filters.sh SUITE FILE..." >&2; exit 2; }
failed=0 n=0
while IFS= read -r filter; do
	n=$((n + 1))
	if ! "$suite" --gtest_list_tests --gtest_filter="$filter" | grep -q '^  '; then
		echo "filters: $filter selects no test" >&2
		failed=1
	fi
done < <(grep -ohE "\`(Table/)?[A-Z][A-Za-z]*\.(\*|[A-Z][A-Za-z]*\*?)\`|--gtest_filter='[^']*'" "$@" |
	sed -E "s/^\`//; s/\`\$//; s/^--gtest_filter='//; s/'\$//" | sort -u)
[ $failed = 0 ] && echo "filters: $n named in $*, each selects a test"
exit $failed
