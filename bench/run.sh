#!/usr/bin/env bash
# Runs every benchmark of an optimised build folder (default build/release).
set -euo pipefail
build=${1:-build/release}
for bench in "$build"/bench/*-bench; do
  [[ -x "$bench" ]] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
if [[ -x "$build/app/halvero" ]]; then
  echo "== startup"
  "$(dirname "$0")/startup.sh" "$build"
fi
