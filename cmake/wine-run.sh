#!/usr/bin/env bash
# Runs a cross-built program under Wine: `wine-run.sh LOADER PROGRAM [ARGS...]`.
# Wine now and then fails to start a program, its own or one the program
# starts, with "failed to map the shared user data"; that is Wine's fault,
# not the program's. Only a run that failed and printed that line is run
# again, at most twice; any other failure stands as it is.
loader=$1
shift
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3; do
  # Standard output goes straight through; standard error is copied aside
  # to look for Wine's line.
  { "$loader" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2; } 3>&1
  rc=${PIPESTATUS[0]}
  [ "$rc" != 0 ] && grep -q 'failed to map the shared user data' "$errors" || exit "$rc"
  [ "$attempt" = 3 ] || echo "wine-run: Wine failed to start a program (exit $rc); running it again" >&2
done
exit "$rc"
