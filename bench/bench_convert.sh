#!/usr/bin/env bash
# The converter end to end on 1, 2, 4 and 8 CPUs (taskset), on two datasets
# of 300 x 300 level files written by make_level_dataset:
#   small  2 variables x  4 time steps x 20 levels (the level-scan benchmark's)
#   large  4 variables x 20 time steps x 20 levels (about 1.4 GB of text)
# Each run is pinned to the CPUs that were idlest just before it and is the
# best of five after the files are in the page cache; it
# prints seconds, MB/s of level-file text (1 MB = 10^6 bytes), the speed-up
# over one CPU, and the peak resident memory against the bound of
# (threads + 2) grid buffers + 16 MB.  The machine's load is printed before
# and after, as other work on it changes the figures.
#
# Then the target of the small dataset, 8 datasets of 20 levels (141.6 MB
# of text): interleaved rounds of one run on CPU ONE_CPU (default 0) and
# one on CPUS (default 0-7), each pinned there, medians of ROUNDS (default
# 15) rounds, every run's output and streams compared with the first's
# (bench_convert_rounds.py; PEER=path/to/another/gridcube measures an older
# build in the same rounds).  Target: 8 CPUs at least 6 times one CPU.
#
# Measured 2026-12-31 on the shared 15-CPU machine (a KVM guest), load
# 1-2, medians of 31 interleaved rounds: one CPU 230.9 ms, 8 CPUs 37.8 ms
# (6.11x); in the same rounds as the build before this work (PEER), 220.0
# / 37.4 ms (5.87x) against 222.9 / 42.7 ms (5.22x) for the older build.
# The changes: workers made on CPUs of their own, 3 buffers for 20 levels,
# kept and never unmapped (an unmap costs 2-3 ms for 11 MB with threads
# on 8 CPUs, the exit a fraction of that), codes packed over the grid's
# values.  One CPU alone varies from 145 to 260 ms with the host's load
# (the same build, minutes apart), so the speed-up does too: 4.4-6.2x.
# Of the 8-CPU run about 2.5 ms pass before main() (loading libstdc++),
# 1 ms before the first level file is read (0.4 ms of it the header's
# small writes), the first dataset is whole at 8-9 ms (its fresh pages
# cost about 0.5 ms a megabyte to fault in, more with 8 threads faulting
# at once: the threads' reads take 200 ms in all against 172 ms on one
# CPU), the last write takes 1.3-1.5 ms after 0.5-1 ms of packing, and
# the exit 1-1.5 ms.
#
#   bench/bench_convert.sh [BUILD_DIR]      (default build/gcc, configured
#                                            with -DGRIDCUBE_BENCH=ON)
set -euo pipefail
build=${1:-build/gcc}
prog=$build/tools/gridcube
gen=$build/bench/make_level_dataset
for f in "$prog" "$gen"; do
  [[ -x $f ]] || { echo "bench_convert: $f not built" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/gcconvert.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) CPUs,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
echo "load before: $(uptime)"

# The CPUs that were idlest over the last second, idlest first, of those
# this script may run on (taskset -c 0-7 bench/bench_convert.sh keeps it to
# them), so that the pinned runs compete least with other work on a shared
# machine.
allowed=" $(/usr/bin/python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))') "
idle_cpus() {
  local a b
  a=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  b=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$a") <(echo "$b") | awk '{ n = NF / 2; print $1, $(n + 5) - $5 }' | sort -k2 -nr | \
    awk -v allowed="$allowed" '{ sub("cpu", "", $1); if (index(allowed, " " $1 " ")) print $1 }' | tr '\n' ' '
}

# One grid buffer: rows x columns x levels floats.
grid_bytes=$(( 300 * 300 * 20 * 4 ))

run_dataset() {
  local label=$1 vars=$2 times=$3
  mkdir -p "$work/$label"
  local cmd bytes
  read -r cmd bytes < <("$gen" "$work/$label" "$vars" "$times" 20 300 300)
  cat "$work/$label"/*.txt > /dev/null
  printf '\n%s: %d x %d x 20 levels of 300 x 300, %.1f MB of text\n' "$label" "$vars" "$times" \
    "$(echo "$bytes / 1000000" | bc -l)"
  printf '%5s %9s %9s %8s %10s %10s  %s\n' cpus seconds MB/s speedup "peak MiB" "bound MiB" "pinned to"
  local base="" n
  for n in 1 2 4 8; do
    local best="" rss=0 i cpus order
    read -ra order <<< "$(idle_cpus)"
    cpus=$(IFS=,; echo "${order[*]:0:n}")
    for i in 1 2 3 4 5; do
      # Truncating the last run's output would be timed with this one.
      rm -f "$work/out.v5d"
      local start=$EPOCHREALTIME
      /usr/bin/time -f %M -o "$work/rss" taskset -c "$cpus" "$prog" -f "$cmd" -o "$work/out.v5d" > /dev/null
      local end=$EPOCHREALTIME
      local t
      t=$(echo "$end - $start" | bc -l)
      if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
      local r
      r=$(cat "$work/rss")
      (( r > rss )) && rss=$r
    done
    [[ -z $base ]] && base=$best
    local threads=$(( n < 16 ? n : 16 ))
    printf '%5d %9.3f %9.1f %8.2f %10.1f %10.1f  %s\n' "$n" "$best" \
      "$(echo "$bytes / 1000000 / $best" | bc -l)" "$(echo "$base / $best" | bc -l)" \
      "$(echo "$rss / 1024" | bc -l)" "$(echo "(($threads + 2) * $grid_bytes + 16 * 1048576) / 1048576" | bc -l)" \
      "$cpus"
  done
  rm -rf "${work:?}/$label" "$work/out.v5d"
}

run_dataset small 2 4
run_dataset large 4 20

# The target: 1 CPU against 8 in interleaved rounds, pinned.
mkdir -p "$work/rounds"
read -r cmd _ < <("$gen" "$work/rounds" 2 4 20 300 300)
cat "$work/rounds"/*.txt > /dev/null
echo
echo "small dataset, interleaved rounds (load: $(uptime | sed 's/.*load average: //'))"
peer=()
[[ -n ${PEER:-} ]] && peer=("$PEER")
/usr/bin/python3 "$(dirname "$0")/bench_convert_rounds.py" --command-file "$cmd" --rounds "${ROUNDS:-15}" \
  --one "${ONE_CPU:-0}" --many "${CPUS:-0-7}" "$prog" "${peer[@]}"
echo
echo "load after: $(uptime)"
