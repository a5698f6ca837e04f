#!/usr/bin/env bash
# Runs every fuzz target of the fuzz tree for a while, two at a time at the lowest priority, each
# on a working copy of its seed corpus, and prints what each reached and found.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]   (default: every target)
# New inputs stay in BUILD_DIR/tests/fuzz/long/<target>; an input that crashes, leaks or hangs is
# saved in BUILD_DIR/tests/fuzz/crashes/<target>/: add it to tests/fuzz/corpus/<target>/ once
# fixed, and CI keeps it as a regression test.
set -uo pipefail

build=$1
seconds=$2
shift 2
jobs=${FUZZ_JOBS:-2}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$build/tests/fuzz
if (($#)); then
  targets=("$@")
else
  targets=()
  for binary in "$dir"/fuzz_*; do targets+=("${binary##*/fuzz_}"); done
fi

run_one() {
  local name=$1
  mkdir -p "$dir/long/$name" "$dir/crashes/$name" "$dir/logs"
  nice -n 19 "$dir/fuzz_$name" -max_len=65536 -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -max_total_time="$seconds" -artifact_prefix="$dir/crashes/$name/" \
    "$dir/long/$name" "$here/tests/fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1
  echo $? >"$dir/logs/$name.rc"
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for name in "${targets[@]}"; do
  log=$dir/logs/$name.log
  rc=$(cat "$dir/logs/$name.rc")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  echo "$name: exit $rc; $last"
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | sed 's/^/    /'
  if [[ $rc != 0 ]]; then
    failed=1
    grep -E 'ERROR|SUMMARY|property does not hold|Test unit written' "$log" | sed 's/^/    /'
  fi
done
exit $failed
