#!/usr/bin/env bash
# Start-up of the desktop program against the platform's floor, side by side in one run: the
# program's time from launch to the page's app_ready (the "[timing] interactive N ms after launch"
# line) and the floor's (bench/webkit-floor.c: one window, one web view, a one-line page that
# reports two frames after it loads), in alternating runs; then the memory (PSS) of each with its
# WebKit processes once idle, and the size of the scripts the page loads before app_ready.
#
# Usage: bench/startup.sh [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR]     (default build/release, 10 runs)
# With a second build, every run also starts that build's program, the two taking turns at going first,
# and both are reported against the same floor runs: a difference of a few milliseconds shows only in
# runs taken side by side like that, as the whole machine's pace wanders between sessions.
# Runs under Xvfb: without DISPLAY it restarts itself under `xvfb-run -a`.
# Every run gets a fresh home folder (no window state, no page storage), so each start is the
# first one; the file cache stays warm after the first run. Set BENCH_DROP_CACHES=1 (as root)
# to drop the kernel's page cache before every run for disk-cold starts; BENCH_MEMORY_PAIRS (default 3)
# sets how many alternating floor/program pairs the memory figure is the median of (0 leaves the memory
# out: a session of 10 runs then takes about 12 s instead of 45, for alternating two builds many times).
# Goals: app_ready within 1.2x the floor's time, PSS within 1.1x the floor's.
set -euo pipefail

build=${1:-build/release}
runs=${2:-10}
program=$build/app/halvero
other_build=${3:-}
other=${other_build:+$other_build/app/halvero}
idle_seconds=5
memory_pairs=${BENCH_MEMORY_PAIRS:-3}

for binary in "$program" ${other:+"$other"}; do
  if [[ ! -x $binary ]]; then
    echo "no program at $binary: build it first (make bench builds build/release)" >&2
    exit 2
  fi
done
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work=$(mktemp -d)
pid=
floor=$work/webkit-floor
cc -O2 "$(dirname "$0")/webkit-floor.c" -o "$floor" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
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

# Starts the program ($2, else the build's) with a fresh home and waits for its interactive line; sets
# $pid and the line's two figures, $launch_ms and $page_ms.
start_program() {
  local binary=${2:-$program} home=$work/home-$1-${2:+other} log=$work/stderr-$1-${2:+other}
  mkdir -p "$home"
  if [[ ${BENCH_DROP_CACHES:-0} == 1 ]]; then sync && echo 3 >/proc/sys/vm/drop_caches; fi
  # No session bus: nothing is autolaunched (the accessibility bridge would start one per run).
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    HALVERO_TIMING=1 DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 "$binary" 2>"$log" &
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

# Without a GPU render node the program turns OpenGL and WebKit's compositing off by itself
# (app/shell/rendering.cpp, values already set win); the floor gets the same switches, or it would
# be measured doing work the program does not do.
floor_env=()
if ! compgen -G '/dev/dri/renderD*' >/dev/null; then
  floor_env=(GDK_GL="${GDK_GL:-disable}" WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE:-1}")
fi

# Starts the floor with a fresh home and waits for its ready line; sets $pid and $floor_ms.
start_floor() {
  local home=$work/floor-home-$1 log=$work/floor-$1 line=
  mkdir -p "$home"
  if [[ ${BENCH_DROP_CACHES:-0} == 1 ]]; then sync && echo 3 >/proc/sys/vm/drop_caches; fi
  env "${floor_env[@]}" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 "$floor" --stay >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    line=$(grep -m1 '^floor ready' "$log" || true)
    [[ -n $line ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ -z $line ]]; then
    echo "floor run $1: no ready line; it said:" >&2
    cat "$log" >&2
    exit 1
  fi
  floor_ms=$(sed -E 's/^floor ready ([0-9]+) ms after launch$/\1/' <<<"$line")
}

# PSS in kB of $pid and every process it started, once idle; with "print", one line each. Also
# sets $private_kb, the pages no other process maps (USS). Both move with whatever else runs on
# the machine (another WebKit program running or not moves them by tens of MB, as library pages
# are shared or not), so only the floor and the program measured in the same run compare.
private_kb=0
pss_total() {
  local total=0 private=0 process kb own
  for process in $(process_tree "$pid"); do
    [[ -r /proc/$process/smaps_rollup ]] || continue
    read -r kb own < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p, u}' \
                            /proc/"$process"/smaps_rollup)
    [[ ${1:-} == print ]] && printf '  %-16s %6d kB (private %6d kB)\n' "$(cat /proc/"$process"/comm)" "$kb" "$own" >&2
    total=$((total + kb))
    private=$((private + own))
  done
  private_kb=$private
  echo "$total"
}

median() {
  sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}

# min / median / max of the numbers on standard input
summary() {
  sort -n | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                  printf "min %d  median %d  max %d", v[1], m, v[NR]}'
}

echo "Halvero start-up: $program${other:+ and $other} against the WebKitGTK floor, $runs alternating runs each"
launch=()
page=()
floors=()
other_launch=()
other_page=()
# One run of the other build; sets $other_launch_ms and $other_page_ms.
run_other() {
  start_program "$1" "$other"
  other_launch+=("$launch_ms")
  other_page+=("$page_ms")
  other_launch_ms=$launch_ms
  other_page_ms=$page_ms
  stop_program
}
for run in $(seq "$runs"); do
  start_floor "$run"
  floors+=("$floor_ms")
  stop_program
  if [[ -n $other ]] && (( run % 2 == 0 )); then run_other "$run"; fi
  start_program "$run"
  launch+=("$launch_ms")
  page+=("$page_ms")
  stop_program
  program_launch_ms=$launch_ms
  program_page_ms=$page_ms
  if [[ -n $other ]] && (( run % 2 == 1 )); then run_other "$run"; fi
  printf '  run %2d: floor %4d ms   program %4d ms (page itself %4d ms)' "$run" "$floor_ms" "$program_launch_ms" "$program_page_ms"
  [[ -n $other ]] && printf '   other %4d ms (page itself %4d ms)' "$other_launch_ms" "$other_page_ms"
  printf '\n'
done
echo "floor ready after launch (ms): $(printf '%s\n' "${floors[@]}" | summary)"
echo "app_ready after launch (ms):   $(printf '%s\n' "${launch[@]}" | summary)"
echo "page itself (ms):              $(printf '%s\n' "${page[@]}" | summary)"
floor_median=$(printf '%s\n' "${floors[@]}" | median)
launch_median=$(printf '%s\n' "${launch[@]}" | median)
awk -v p="$launch_median" -v f="$floor_median" 'BEGIN {printf "time ratio (medians): %.2f   goal: 1.2 at most\n", p / f}'
if [[ -n $other ]]; then
  echo "other: app_ready after launch (ms): $(printf '%s\n' "${other_launch[@]}" | summary)"
  echo "other: page itself (ms):            $(printf '%s\n' "${other_page[@]}" | summary)"
  other_median=$(printf '%s\n' "${other_launch[@]}" | median)
  awk -v p="$other_median" -v f="$floor_median" 'BEGIN {printf "other: time ratio (medians): %.2f\n", p / f}'
  # The same run's two programs side by side: the median of the differences, program minus other.
  differences() { local -n a=$1 b=$2; local i; for i in "${!a[@]}"; do echo $((a[i] - b[i])); done; }
  echo "program minus other, same run (ms): app_ready $(differences launch other_launch | summary); page itself $(differences page other_page | summary)"
fi

if (( memory_pairs > 0 )); then
  # Memory once each has been idle for a while, in alternating pairs: another WebKit program starting
  # or ending on the machine moves both figures by tens of MB, so each pair gives its own ratio and the
  # median of those is the figure (one pair alone was seen anywhere from 0.84 to 1.15).
  echo "memory ${idle_seconds} s after ready, $memory_pairs alternating pairs (PSS, shared pages divided among the processes that map them):"
  ratios=()
  private_differences=()
  # Starts one side ($1: floor or program), lets it idle, and leaves its PSS in $sample_kb and its
  # private memory in $private_kb.
  idle_sample() {
    "start_$1" "mem-$pair"
    sleep "$idle_seconds"
    echo " pair $pair, $1:" >&2
    pss_total print >"$work/pss"
    sample_kb=$(cat "$work/pss")
    stop_program
  }
  for pair in $(seq "$memory_pairs"); do
    idle_sample floor
    floor_kb=$sample_kb
    floor_private_kb=$private_kb
    idle_sample program
    program_kb=$sample_kb
    program_private_kb=$private_kb
    ratios+=("$(awk -v p="$program_kb" -v f="$floor_kb" 'BEGIN {printf "%.3f", p / f}')")
    private_differences+=($((program_private_kb - floor_private_kb)))
    printf '  pair %d: floor %d kB, program %d kB (ratio %s); private (USS) floor %d kB, program %d kB, difference %d kB\n' \
      "$pair" "$floor_kb" "$program_kb" "${ratios[-1]}" "$floor_private_kb" "$program_private_kb" "${private_differences[-1]}"
  done
  printf 'memory ratio (median of the pairs): %s   goal: 1.1 at most\n' \
    "$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')"
  echo "private (USS) difference, program minus floor (kB): $(printf '%s\n' "${private_differences[@]}" | summary)"
fi

# The scripts the page loads before app_ready: the entry and the modules it preloads.
dist=$build/ui-dist
if [[ -f $dist/index.html ]]; then
  bytes=0
  gz=0
  for script in $(grep -oE '(src|href)="/assets/[^"]+\.js"' "$dist/index.html" | sed -E 's/^[a-z]+="\/(.*)"$/\1/'); do
    bytes=$((bytes + $(stat -c %s "$dist/$script")))
    gz=$((gz + $(gzip -9c "$dist/$script" | wc -c)))
  done
  echo "start-up scripts: $bytes bytes ($gz bytes gzipped)"
fi
