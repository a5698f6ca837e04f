#!/usr/bin/env bash
# Runs every benchmark of an optimised build folder (default build/release).
set -euo pipefail
build=${1:-build/release}
here=$(dirname "$0")
for bench in "$build"/bench/*-bench; do
  [[ -x "$bench" ]] || continue
  # send-bench needs a server: http_bench.py runs it against nginx, side by side with curl.
  [[ $(basename "$bench") == send-bench ]] && continue
  echo "== $(basename "$bench")"
  "$bench"
done
if [[ -x "$build/bench/send-bench" ]]; then
  echo "== http (send-bench and curl against nginx)"
  python3 "$here/http_bench.py" "$build"
fi
if [[ -d "$here/../ui/node_modules" ]]; then
  echo "== compare view (two 1 MB JSON bodies)"
  node "$here/compare_bench.mjs"
fi
if [[ -x "$build/app/halvero" ]]; then
  echo "== startup"
  "$here/startup.sh" "$build"
fi
if [[ -x "$build/app/halvero" && -x "$build/bench/open-workspace-bench" ]]; then
  echo "== request tree (5,000 requests in the window)"
  python3 "$here/tree_bench.py" "$build"
fi
