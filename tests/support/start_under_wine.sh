#!/bin/sh
# Runs a Windows test program under Wine for ctest. Under many parallel
# starts Wine now and then ends a process before it has run at all: no
# output, a failed status. Such a start is tried again (twice at most); a
# program that ran and wrote anything keeps its status, whatever it is.
for attempt in 1 2 3; do
  output=$(wine "$@" 2>&1)
  status=$?
  if [ "$status" -eq 0 ] || [ -n "$output" ] || [ "$attempt" -eq 3 ]; then
    [ -n "$output" ] && printf '%s\n' "$output"
    exit "$status"
  fi
  echo "start_under_wine: the program did not start (status $status); trying again" >&2
done
