#!/usr/bin/env bash
# Checks that includes run one way through the layers of src/, from the top
# down: every #include "folder/..." of a file must name its own folder or
# one its row below allows. Also checks that the tests and the fuzz target
# reach each other only through tests/support/.
#
#   bash scripts/check-layers.sh [source-root]
#
# Prints every include that breaks a rule and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# The layers, from the ground up; each row names what its folder may include.
declare -A allowed=(
  [platform]="platform"
  [text]="text"
  [vocabulary]="vocabulary platform text"
  [smf]="smf vocabulary platform text"
  [dequantizer]="dequantizer smf vocabulary platform text"
  [files]="files smf vocabulary platform text"
  [report]="report files dequantizer smf vocabulary platform text"
  [shell]="shell report files dequantizer smf vocabulary platform text"
  [main]="shell platform"
)

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

# Prints "line<TAB>included path" for each #include "..." of a file.
quoted_includes() {
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" |
    sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1\t\2/' || true
}

if [[ -d $root/src ]]; then
  while IFS= read -r -d '' file; do
    relative=${file#"$root"/src/}
    if [[ $relative == main.cpp ]]; then
      folder=main
    else
      folder=${relative%%/*}
    fi
    if [[ -z ${allowed[$folder]+set} || $relative != */* && $folder != main ]]; then
      fail "src/$relative" "folder '$folder' has no row in the layer table"
      continue
    fi
    while IFS=$'\t' read -r line path; do
      [[ -n $path ]] || continue
      target=${path%%/*}
      if [[ $path != */* || $path == ../* ]]; then
        fail "src/$relative:$line" "\"$path\" must name its folder"
      elif [[ " ${allowed[$folder]} " != *" $target "* ]]; then
        fail "src/$relative:$line" "$folder may not include \"$path\" (allowed: ${allowed[$folder]})"
      fi
    done < <(quoted_includes "$file")
  done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
fi

# Tests include src/ folders and their own support files; the fuzz target
# includes the same support files. Neither reaches into the other's folder.
for area in tests fuzz; do
  [[ -d $root/$area ]] || continue
  while IFS= read -r -d '' file; do
    relative=${file#"$root"/}
    while IFS=$'\t' read -r line path; do
      [[ -n $path ]] || continue
      if [[ $path == ../* || $path == */../* || $path == fuzz/* ]]; then
        fail "$relative:$line" "\"$path\" reaches outside; share code through tests/support/"
      fi
    done < <(quoted_includes "$file")
  done < <(find "$root/$area" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done

if ((failures > 0)); then
  echo "check-layers: $failures include(s) break the layer table" >&2
  exit 1
fi
echo "check-layers: every include follows the layer table"
