#!/usr/bin/env bash
# Converts generated files of 1, 16 and 64 MB with hum and measures, in the
# same run on the same files, the I/O floor of the conversion: dd of the
# input into a scratch file (read once, write once) and of that file into a
# second one (read the temporary once, write once more). Prints the median
# wall time of RUNS runs (default 5), MB/s, the peak resident set, and the
# ratio hum/floor per size.
#
#   bash bench/run.sh <build-dir>        e.g. bash bench/run.sh build/bench
#   RUNS=9 SIZES="1 64" bash bench/run.sh build/bench
#   MICRO=1 bash bench/run.sh build/bench   also runs the micro-benchmarks
#
# Every run converts a fresh copy with -S1, so the work is the same each
# time. The machine's load moves the times; the medians and the ratio,
# taken in the same run, move much less.
set -euo pipefail

build=${1:?usage: run.sh <build-dir>}
build=$(cd "$build" && pwd)
hum=$build/hum
generator=$build/bench/make_bench_file
measure=$build/bench/measure
runs=${RUNS:-5}
sizes=${SIZES:-"1 16 64"}
for tool in "$hum" "$generator" "$measure"; do
  [[ -x $tool ]] || { echo "run.sh: $tool is missing; build the bench preset first" >&2; exit 1; }
done
(( runs >= 1 )) || { echo "run.sh: RUNS must be at least 1" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hum-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }

printf '%-6s %-6s %10s %10s %10s %10s\n' size what "median s" "MB/s" "RSS KiB" "hum/floor"
for size in $sizes; do
  source=$scratch/bench$size.src
  "$generator" "$source" "$size"
  bytes=$(stat -c %s "$source")
  work=$scratch/work
  humTimes=() humRss=() floorTimes=() floorRss=()
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$work" && mkdir "$work"
    cp "$source" "$work/BENCH.MID"
    # Every run converts a fresh copy with the same seed, so the work is the
    # same each time; its result must come out of a finished run.
    read -r seconds rss _ < <(cd "$work" && "$measure" "$work/console.txt" "$hum" -S1 BENCH.MID)
    [[ -f $work/BENCH.OLD && -f $work/BENCH.MID && ! -e $work/BENCH.HUM ]] || {
      echo "run.sh: hum did not finish on the $size MB file:" >&2
      cat "$work/console.txt" >&2
      exit 1
    }
    humTimes+=("$seconds") humRss+=("$rss")

    read -r first rss1 _ < <("$measure" /dev/null dd if="$work/BENCH.OLD" of="$work/floor1" bs=16k status=none)
    read -r second rss2 _ < <("$measure" /dev/null dd if="$work/floor1" of="$work/floor2" bs=16k status=none)
    floorTimes+=("$(awk -v a="$first" -v b="$second" 'BEGIN { printf "%.6f", a + b }')")
    floorRss+=("$(( rss1 > rss2 ? rss1 : rss2 ))")
  done
  humTime=$(printf '%s\n' "${humTimes[@]}" | median)
  floorTime=$(printf '%s\n' "${floorTimes[@]}" | median)
  humPeak=$(printf '%s\n' "${humRss[@]}" | maximum)
  floorPeak=$(printf '%s\n' "${floorRss[@]}" | maximum)
  awk -v size="$size" -v bytes="$bytes" -v h="$humTime" -v f="$floorTime" -v hr="$humPeak" -v fr="$floorPeak" 'BEGIN {
    mb = bytes / 1048576
    printf "%-6s %-6s %10.4f %10.1f %10d %10.2f\n", size " MB", "hum", h, mb / h, hr, h / f
    printf "%-6s %-6s %10.4f %10.1f %10d %10s\n", "", "floor", f, mb / f, fr, ""
  }'
  eval "humTime_$size=$humTime humRss_$size=$humPeak"
done

# The growth figures, when the smallest and largest sizes were both run.
if [[ -n ${humTime_1:-} && -n ${humTime_64:-} ]]; then
  awk -v t1="$humTime_1" -v t64="$humTime_64" -v r1="$humRss_1" -v r64="$humRss_64" 'BEGIN {
    printf "64 MB / 1 MB: time %.1fx, peak RSS %+.1f%%\n", t64 / t1, 100 * (r64 - r1) / r1
  }'
fi
echo "runs: $runs per size; $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"

if [[ ${MICRO:-0} == 1 ]]; then
  if [[ -x $build/bench/micro_bench ]]; then
    "$build/bench/micro_bench"
  else
    echo "run.sh: $build/bench/micro_bench was not built (Google Benchmark missing)" >&2
  fi
fi
