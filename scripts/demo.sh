#!/usr/bin/env bash
# Converts a copy of a MIDI file in a fresh scratch folder and shows what
# hum printed and which files it left behind.
set -euo pipefail
hum=$(realpath "$1")
input=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/hum-demo-XXXXXX")
cp "$input" "$scratch/demo.mid"
cd "$scratch"
echo "\$ hum -S2026 demo.mid      (in $scratch)"
status=0
"$hum" -S2026 demo.mid || status=$?
echo
echo "exit status: $status"
echo "files left behind:"
ls -l
exit "$status"
