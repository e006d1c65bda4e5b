#!/bin/sh
# Runs a Windows test program under Wine for ctest. Under many parallel
# starts Wine now and then ends a process before it has run at all: no
# output, a failed status. Such a start is tried again (twice at most); a
# program that ran and wrote anything keeps its status, whatever it is.
# The output goes through a file: the first start of a prefix also starts
# Wine's services, which would hold a pipe open long after the test.
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$output" 2>&1 </dev/null
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 3 ]; then
    cat "$output"
    exit "$status"
  fi
  echo "start_under_wine: the program did not start (status $status); trying again" >&2
done
