#!/usr/bin/env bash
# Runs one step of a build and, when HALVERO_STEP_TIMES names a file, adds a line to it: the
# step's name, its seconds and its exit status. `timed.sh --summary` prints those lines as a
# table with their total (CI's log ends with it, so a slow step shows).
# Usage: scripts/timed.sh NAME COMMAND [ARG...]   |   scripts/timed.sh --summary
set -uo pipefail

if [[ ${1:-} == --summary ]]; then
  file=${HALVERO_STEP_TIMES:-}
  [[ -n $file && -s $file ]] || exit 0
  echo
  echo "Step times (seconds):"
  awk -F'\t' '{ printf "  %-14s %6d  %s\n", $1, $2, ($3 == 0 ? "ok" : "failed (exit " $3 ")"); total += $2 }
              END { printf "  %-14s %6d\n", "total", total }' "$file"
  exit 0
fi

name=$1
shift
if [[ -z ${HALVERO_STEP_TIMES:-} ]]; then
  exec "$@"
fi
started=$(date +%s)
"$@"
status=$?
printf '%s\t%d\t%d\n' "$name" $(($(date +%s) - started)) "$status" >>"$HALVERO_STEP_TIMES"
exit $status
