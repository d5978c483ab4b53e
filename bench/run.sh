#!/usr/bin/env bash
# Measures hum on the kinds of input users run, each case against its I/O
# floor in the same run:
#
#   bench     the generated file of make_bench_file (1, 16 and 64 MB)
#   notes     note-dense tracks under running status, deltas of 1 to 4 bytes
#             (make_mix_file notes; 16 and 64 MB)
#   steady    only when CASES names it: the notes mix with one-byte deltas
#             and one note at a time (make_mix_file steady), whose time
#             beside that of notes shows what the branches that no
#             predictor follows cost
#   real      the tracks of real songs, replicated into one format-1 file
#             (splice_tracks; 16 and 64 MB)
#   controls  controllers, pitch bend, sysex and meta events, 3-byte deltas
#             (make_mix_file controls; 16 and 64 MB)
#   files     2,000 small real files in 20 folders, converted by one hum
#             process (and with --no-sync and --jobs, when hum has them),
#             and by one hum process a file (xargs -n 1)
#
# The floor of one file is dd bs=16k of the input into a scratch file (read
# once, write once) and of that file into a second one (read the temporary
# once, write once more); the floor of the folder is cp -r of it. Each run
# converts fresh copies with -S1, so the work is the same every time. The
# table shows the median wall time of RUNS runs (default 5), MB/s, the peak
# resident set and the ratio hum/floor. Then, where strace is installed,
# the system calls per track of the 16 MB real-track file; with
# BENCH_INSTRUCTIONS=1 and valgrind, the instructions per input byte of each
# 16 MB file under callgrind and, for the real-track file, where they go.
#
#   bash bench/run.sh <build-dir>             e.g. bash bench/run.sh build/bench
#   RUNS=9 SIZES="1 64" MIX_SIZES=16 bash bench/run.sh build/bench
#   CASES="real files" FILES=500 bash bench/run.sh build/bench
#   CASES="notes steady" BENCH_INSTRUCTIONS=1 bash bench/run.sh build/bench
#   BENCH_INSTRUCTIONS=1 bash bench/run.sh build/bench
#   MICRO=1 bash bench/run.sh build/bench     also runs the micro-benchmarks
#
# SIZES are the sizes of the bench file in MB, MIX_SIZES those of the other
# single-file cases; FILES and FOLDERS shape the folder case, FILE_RUNS its
# runs (default RUNS). The real files are those the end-to-end tests find:
# HUM_REAL_MIDI_DIR, or the Debian packages planetblupi-music-midi and
# openttd-openmsx; the real-track and folder cases take the ones hum
# converts, and are skipped, with a line, where there are none. The
# machine's load moves the times; the medians and the ratios, taken in the
# same run, move much less.
set -euo pipefail
export LC_ALL=C

build=${1:?usage: run.sh <build-dir>}
build=$(cd "$build" && pwd)
hum=$build/hum
generator=$build/bench/make_bench_file
mixer=$build/bench/make_mix_file
splicer=$build/bench/splice_tracks
measure=$build/bench/measure
runs=${RUNS:-5}
fileRuns=${FILE_RUNS:-$runs}
sizes=${SIZES:-"1 16 64"}
mixSizes=${MIX_SIZES:-"16 64"}
cases=${CASES:-"bench notes real controls files"}
fileCount=${FILES:-2000}
folderCount=${FOLDERS:-20}
for tool in "$hum" "$generator" "$mixer" "$splicer" "$measure"; do
  [[ -x $tool ]] || { echo "run.sh: $tool is missing; build the bench preset first" >&2; exit 1; }
done
(( runs >= 1 && fileRuns >= 1 )) || { echo "run.sh: RUNS and FILE_RUNS must be at least 1" >&2; exit 1; }
(( fileCount >= 1 && folderCount >= 1 )) || { echo "run.sh: FILES and FOLDERS must be at least 1" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hum-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
work=$scratch/work

wanted() { [[ " $cases " == *" $1 "* ]]; }
# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }

# The real files hum converts, in name order.
places=(/usr/share/planetblupi/music /usr/share/games/openttd/baseset/openmsx)
[[ -n ${HUM_REAL_MIDI_DIR:-} ]] && places=("$HUM_REAL_MIDI_DIR")
real=()
if wanted real || wanted files; then
  mapfile -t found < <(find -L "${places[@]}" -type f -iname '*.mid' 2>/dev/null | sort)
  for file in "${found[@]}"; do
    rm -rf "$work" && mkdir "$work" && cp "$file" "$work/T.MID"
    if (cd "$work" && "$hum" -S1 T.MID >/dev/null 2>&1); then real+=("$file"); fi
  done
  (( ${#real[@]} > 0 )) || echo "run.sh: no real MIDI file that hum converts (set HUM_REAL_MIDI_DIR); real and files skipped" >&2
fi

# Prints the path of the input of a case at a size, made on first use.
sourceFile() {
  local path=$scratch/src/$1-$2.mid
  if [[ ! -f $path ]]; then
    case $1 in
      bench) "$generator" "$path" "$2" ;;
      notes | steady | controls) "$mixer" "$1" "$path" "$2" ;;
      real) "$splicer" "$path" "$2" "${real[@]}" >"$path.tracks" ;;
    esac
  fi
  echo "$path"
}

# Runs a command on a fresh copy of a file, BENCH.MID in $work, with its
# standard output into $scratch/line; the run stops unless the command
# leaves the result of a finished conversion.
convertCopy() {
  local source=$1
  shift
  rm -rf "$work" && mkdir "$work"
  cp "$source" "$work/BENCH.MID"
  (cd "$work" && "$@" BENCH.MID) >"$scratch/line" || true
  [[ -f $work/BENCH.OLD && -f $work/BENCH.MID && ! -e $work/BENCH.HUM ]] || {
    echo "run.sh: hum did not finish on $source:" >&2
    cat "$work/console.txt" "$scratch/line" >&2 2>/dev/null || true
    exit 1
  }
}

# One row of the table: case, size, what, seconds, bytes, RSS KiB, ratio.
row() {
  awk -v c="$1" -v s="$2" -v w="$3" -v t="$4" -v bytes="$5" -v r="$6" -v q="$7" 'BEGIN {
    line = sprintf("%-9s %-7s %-24s %9.4f %8.1f %8d %9s", c, s, w, t, bytes / 1048576 / t, r, q)
    sub(/ +$/, "", line)
    print line
  }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-9s %-7s %-24s %9s %8s %8s %9s\n' case size what "median s" "MB/s" "RSS KiB" "hum/floor"

# RUNS conversions of fresh copies of one case's file against the dd floor.
timeFile() {
  local name=$1 size=$2 source bytes
  source=$(sourceFile "$name" "$size")
  bytes=$(stat -c %s "$source")
  local humTimes=() humRss=() floorTimes=() floorRss=() seconds rss first rss1 second rss2
  for ((run = 1; run <= runs; run++)); do
    convertCopy "$source" "$measure" "$work/console.txt" "$hum" -S1
    read -r seconds rss _ <"$scratch/line"
    humTimes+=("$seconds") humRss+=("$rss")
    read -r first rss1 _ < <("$measure" /dev/null dd if="$work/BENCH.OLD" of="$work/floor1" bs=16k status=none)
    read -r second rss2 _ < <("$measure" /dev/null dd if="$work/floor1" of="$work/floor2" bs=16k status=none)
    floorTimes+=("$(sum "$first" "$second")") floorRss+=("$((rss1 > rss2 ? rss1 : rss2))")
  done
  local humTime floorTime
  humTime=$(printf '%s\n' "${humTimes[@]}" | median)
  floorTime=$(printf '%s\n' "${floorTimes[@]}" | median)
  row "$name" "$size MB" hum "$humTime" "$bytes" "$(printf '%s\n' "${humRss[@]}" | maximum)" \
    "$(ratio "$humTime" "$floorTime")"
  row "" "" "floor (dd)" "$floorTime" "$bytes" "$(printf '%s\n' "${floorRss[@]}" | maximum)" ""
  [[ $name == real ]] && realNote+=" $size MB $(cat "$source.tracks") tracks;"
  eval "time_${name}_$size=$humTime rss_${name}_$size=$(printf '%s\n' "${humRss[@]}" | maximum)"
  # The largest input goes as soon as it is measured; 16 MB stays for the
  # system-call and instruction counts.
  [[ $size == 16 ]] || rm -f "$source" "$work"/*
}

# Whether hum converts a small file with an option it may not have yet.
accepts() {
  rm -rf "$work" && mkdir "$work" && cp "$1" "$work/T.MID"
  (cd "$work" && "$hum" -S1 "$2" T.MID >/dev/null 2>&1) && [[ -f $work/T.OLD ]]
}

# FILES copies of the small real files in FOLDERS folders, converted by one
# hum process per variant, against cp -r of the same folder: the copy that
# gives each conversion its fresh files is the floor.
timeFolder() {
  local small=() file
  for file in "${real[@]}"; do
    (( $(stat -L -c %s "$file") <= 65536 )) && small+=("$file")
  done
  (( ${#small[@]} > 0 )) || small=("${real[@]}")
  # One folder's worth of files, the real ones in turn under numbered names,
  # then the same set in every folder.
  local tree=$scratch/tree perFolder=$(((fileCount + folderCount - 1) / folderCount)) i base
  mkdir -p "$scratch/pool" "$tree"
  for ((i = 0; i < perFolder; i++)); do
    file=${small[i % ${#small[@]}]}
    base=$(basename "$file")
    cp "$file" "$scratch/pool/$(printf '%03d' "$i")_${base%%.*}.mid"
  done
  local placed=0 folder pool=("$scratch/pool"/*) names
  for ((folder = 0; folder < folderCount && placed < fileCount; folder++)); do
    names=("${pool[@]:0:fileCount - placed}")
    mkdir "$tree/$(printf 'd%02d' "$folder")"
    cp "${names[@]}" "$tree/$(printf 'd%02d' "$folder")/"
    placed=$((placed + ${#names[@]}))
  done
  local bytes
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')

  # The variants: one process as today, and the options hum has.
  local variants=("") sync=""
  accepts "${small[0]}" --no-sync && sync=--no-sync && variants+=("--no-sync")
  if accepts "${small[0]}" --jobs=2; then
    variants+=("--jobs=1${sync:+ $sync}" "--jobs=8${sync:+ $sync}")
  fi
  # And a process a file, as find -exec or a make rule starts it: the
  # variant "each" (xargs -n 1, with the sync option when there is one).
  variants+=("each")
  local times=() peaks=() floorTimes=() floorRss=() v seconds rss converted
  for ((run = 1; run <= fileRuns; run++)); do
    for v in "${!variants[@]}"; do
      rm -rf "$work"
      read -r seconds rss _ < <("$measure" /dev/null cp -r "$tree" "$work")
      floorTimes+=("$seconds") floorRss+=("$rss")
      if [[ ${variants[v]} == each ]]; then
        # shellcheck disable=SC2016  # the names are expanded by that shell
        read -r seconds rss _ < <(cd "$work" && "$measure" "$scratch/console.txt" sh -c \
          'printf "%s\0" */*.mid | xargs -0 -n 1 "$0" -S1 $1' "$hum" "$sync")
      else
        # shellcheck disable=SC2086  # a variant is zero or more options
        read -r seconds rss _ < <(cd "$work" && "$measure" "$scratch/console.txt" "$hum" -S1 ${variants[v]} */*.mid)
      fi
      converted=$(find "$work" -name '*.OLD' | wc -l)
      [[ $converted == "$placed" && -z $(find "$work" -name '*.HUM') ]] || {
        echo "run.sh: hum ${variants[v]} converted $converted of $placed files:" >&2
        tail -n 5 "$scratch/console.txt" >&2
        exit 1
      }
      times[v]+="$seconds " peaks[v]+="$rss "
    done
  done
  local floorTime humTime label caseName size
  floorTime=$(printf '%s\n' "${floorTimes[@]}" | median)
  for v in "${!variants[@]}"; do
    # shellcheck disable=SC2086  # the runs' numbers, one word each
    humTime=$(printf '%s\n' ${times[v]} | median)
    label="hum${variants[v]:+ ${variants[v]}}"
    [[ ${variants[v]} == each ]] && label="hum, a process a file"
    if ((v == 0)); then caseName=files size="$((bytes / 1048576)) MB"; else caseName="" size=""; fi
    # shellcheck disable=SC2086
    row "$caseName" "$size" "$label" "$humTime" "$bytes" \
      "$(printf '%s\n' ${peaks[v]} | maximum)" "$(ratio "$humTime" "$floorTime")"
    filesPerSecond+=("$label $(awk -v n="$placed" -v t="$humTime" 'BEGIN { printf "%.0f", n / t }')")
  done
  row "" "" "floor (cp -r)" "$floorTime" "$bytes" "$(printf '%s\n' "${floorRss[@]}" | maximum)" ""
  folderNote="files: $placed copies of ${#small[@]} real files ($(stat -L -c %s "${small[@]}" | sort -n |
    awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.0f to %.0f KB", low / 1000, high / 1000 }')) in $folder folders, one hum process per row but the last, which starts one a file${sync:+ (with $sync)}"
  rm -rf "$work" "$tree" "$scratch/pool"
}

filesPerSecond=()
folderNote=""
realNote=""
for name in bench notes steady real controls files; do
  wanted "$name" || continue
  [[ $name == real || $name == files ]] && (( ${#real[@]} == 0 )) && continue
  case $name in
    bench) for size in $sizes; do timeFile bench "$size"; done ;;
    files) timeFolder ;;
    *) for size in $mixSizes; do timeFile "$name" "$size"; done ;;
  esac
done

# The growth figures, when the smallest and largest bench files were both run.
# shellcheck disable=SC2154  # time_ and rss_ of each case and size are set by timeFile
if [[ -n ${time_bench_1:-} && -n ${time_bench_64:-} ]]; then
  awk -v t1="$time_bench_1" -v t64="$time_bench_64" -v r1="$rss_bench_1" -v r64="$rss_bench_64" 'BEGIN {
    printf "bench 64 MB / 1 MB: time %.1fx, peak RSS %+.1f%%\n", t64 / t1, 100 * (r64 - r1) / r1
  }'
fi
if [[ -n $realNote ]]; then
  echo "real: the tracks of ${#real[@]} real songs,${realNote%;}"
fi
if [[ -n $folderNote ]]; then
  echo "$folderNote"
  printf 'files a second:'
  printf ' %s;' "${filesPerSecond[@]}" | sed 's/;$//'
  echo
fi
echo "runs: $runs per file size, $fileRuns for the folder; $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"

# The system calls of one conversion of the 16 MB real-track file, per track.
if wanted real && (( ${#real[@]} > 0 )) && command -v strace >/dev/null; then
  source=$(sourceFile real 16)
  tracks=$(cat "$source.tracks")
  echo
  rm -rf "$work" && mkdir "$work" && cp "$source" "$work/BENCH.MID"
  if (cd "$work" && strace -c -f -U calls,name -o "$scratch/strace.txt" "$hum" -S1 BENCH.MID >/dev/null 2>&1) &&
    [[ -f $work/BENCH.OLD ]]; then
    awk -v tracks="$tracks" '
      $1 ~ /^[0-9]+$/ && $2 == "total" { total = $1; next }
      $1 ~ /^[0-9]+$/ { calls[$2] = $1 }
      END {
        printf "system calls, 16 MB real-track file (%d tracks): %d, %.2f per track\n", tracks, total, total / tracks
        for (name in calls) if (calls[name] >= tracks / 10) printf "%10.2f  %s\n", calls[name] / tracks, name | "sort -k1,1gr"
      }' "$scratch/strace.txt"
  else
    echo "system calls: strace cannot trace hum here"
  fi
fi

# Instructions per input byte of each 16 MB file under callgrind, and where
# they go in the real-track file.
if [[ ${BENCH_INSTRUCTIONS:-0} == 1 ]]; then
  if command -v valgrind >/dev/null; then
    # Reads a line of callgrind_annotate, "  1,234 ( 5.67%)  rest", into
    # count, percent and where (the rest); 0 for any other line.
    annotated='function parse(  head) {
      if (!match($0, /^ *[0-9,]+ +\( *[0-9.]+%\) */)) return 0
      head = substr($0, 1, RLENGTH); where = substr($0, RLENGTH + 1)
      count = head; sub(/ *\(.*/, "", count); gsub(/ /, "", count)
      percent = head; sub(/^[^(]*\(/, "", percent); sub(/\).*/, "", percent); gsub(/ /, "", percent)
      return 1
    }'
    echo
    printf '%-9s %14s %10s\n' "16 MB" instructions "per byte"
    for name in bench notes steady real controls; do
      wanted "$name" || continue
      [[ $name == real ]] && (( ${#real[@]} == 0 )) && continue
      source=$(sourceFile "$name" 16)
      out=$scratch/callgrind.$name
      convertCopy "$source" valgrind -q --tool=callgrind --callgrind-out-file="$out" "$hum" -S1
      awk -v name="$name" -v bytes="$(stat -c %s "$source")" '/^(summary|totals):/ { ir = $2 }
        END { printf "%-9s %14d %10.1f\n", name, ir, ir / bytes }' "$out"
    done
    if [[ -f $scratch/callgrind.real ]] && command -v callgrind_annotate >/dev/null; then
      echo
      echo "where the instructions of the real-track file go, by function and by source line:"
      # Both listings read their input to the end: a reader that stops early
      # would fail the pipeline.
      callgrind_annotate --inclusive=no "$scratch/callgrind.real" 2>/dev/null |
        awk "$annotated"' parse() && !/PROGRAM TOTALS/ && where ~ /:/ {
               sub(/\(.*/, "", where); sub(/ \[.*/, "", where); sub(/.*\/src\//, "", where)
               if (++shown <= 10) printf "%15s %8s  %s\n", count, percent, where
             }'
      echo
      callgrind_annotate --auto=yes --show-percs=yes --context=0 "$scratch/callgrind.real" 2>/dev/null |
        awk '/^-- Auto-annotated source: / { file = $4; sub(/.*\/src\//, "", file); next }
             /^-- line [0-9]+ -/ { line = $3; next }
             file == "" { next }'"$annotated"' parse() && where !~ /^(=>|events annotated)/ {
               n = count; gsub(/,/, "", n)
               printf "%s\t%15s %8s  %s:%s  %s\n", n, count, percent, file, line, where
             }' | sort -t "$(printf '\t')" -k1,1nr | awk 'NR <= 25' | cut -f2-
    fi
    if [[ -n ${CALLGRIND_KEEP:-} ]]; then
      mkdir -p "$CALLGRIND_KEEP" && cp "$scratch"/callgrind.* "$CALLGRIND_KEEP"/
    fi
  else
    echo "BENCH_INSTRUCTIONS=1: valgrind is not installed" >&2
  fi
fi

if [[ ${MICRO:-0} == 1 ]]; then
  if [[ -x $build/bench/micro_bench ]]; then
    "$build/bench/micro_bench"
  else
    echo "run.sh: $build/bench/micro_bench was not built (Google Benchmark missing)" >&2
  fi
fi
