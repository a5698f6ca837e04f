#!/usr/bin/env bash
# Start-up of the desktop program: time from launch to the page's app_ready (the
# "[timing] interactive N ms after launch" line) over several cold starts, then the memory (PSS)
# of the program and its WebKit processes once idle.
#
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]     (default build/release, 10 runs)
# Runs under Xvfb: without DISPLAY it restarts itself under `xvfb-run -a`.
# Every run gets a fresh home folder (no window state, no page storage), so each start is the
# first one; the file cache stays warm after the first run. Set BENCH_DROP_CACHES=1 (as root)
# to drop the kernel's page cache before every run for disk-cold starts.
# Goals: app_ready within 400 ms, under 150 MB PSS in all.
set -euo pipefail

build=${1:-build/release}
runs=${2:-10}
program=$build/app/halvero
idle_seconds=5

if [[ ! -x $program ]]; then
  echo "no program at $program: build it first (make bench builds build/release)" >&2
  exit 2
fi
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The program and every process it started, depth first.
process_tree() {
  local root=$1 child
  echo "$root"
  for child in $(cat /proc/"$root"/task/*/children 2>/dev/null); do process_tree "$child"; done
}

# Starts the program with a fresh home and waits for its interactive line; sets $pid and the
# line's two figures, $launch_ms and $page_ms.
start_program() {
  local home=$work/home-$1 log=$work/stderr-$1
  mkdir -p "$home"
  if [[ ${BENCH_DROP_CACHES:-0} == 1 ]]; then sync && echo 3 >/proc/sys/vm/drop_caches; fi
  # No session bus: nothing is autolaunched (the accessibility bridge would start one per run).
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    HALVERO_TIMING=1 DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 "$program" 2>"$log" &
  pid=$!
  local line=
  for _ in $(seq 600); do
    line=$(grep -m1 '^\[timing\] interactive' "$log" || true)
    [[ -n $line ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ -z $line ]]; then
    echo "run $1: no interactive line; the program said:" >&2
    cat "$log" >&2
    exit 1
  fi
  local figures='^\[timing\] interactive ([0-9]+) ms after launch \(page itself: ([0-9]+) ms\)$'
  read -r launch_ms page_ms < <(sed -E "s/$figures/\1 \2/" <<<"$line")
}

stop_program() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# min / median / max of the numbers on standard input
summary() {
  sort -n | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                  printf "min %d  median %d  max %d", v[1], m, v[NR]}'
}

echo "Halvero start-up: $program, $runs runs"
launch=()
page=()
for run in $(seq "$runs"); do
  start_program "$run"
  launch+=("$launch_ms")
  page+=("$page_ms")
  printf '  run %2d: interactive %4d ms after launch (page itself %4d ms)\n' "$run" "$launch_ms" "$page_ms"
  if ((run < runs)); then stop_program; fi
done
echo "app_ready after launch (ms): $(printf '%s\n' "${launch[@]}" | summary)   goal: 400"
echo "page itself (ms):            $(printf '%s\n' "${page[@]}" | summary)"

# The last run stays up: memory once it has been idle for a while.
sleep "$idle_seconds"
echo "memory ${idle_seconds} s after app_ready (PSS, shared pages divided among the processes that map them):"
total=0
for process in $(process_tree "$pid"); do
  [[ -r /proc/$process/smaps_rollup ]] || continue
  kb=$(awk '/^Pss:/ {print $2}' /proc/"$process"/smaps_rollup)
  printf '  %-16s %6d kB\n' "$(cat /proc/"$process"/comm)" "$kb"
  total=$((total + kb))
done
printf '  %-16s %6d kB (%d MB)   goal: under 150 MB\n' "total" "$total" $((total / 1024))
stop_program
