#!/usr/bin/env bash
# Checks a built Debian package: its control fields, the files it installs,
# and that the hum it installs runs. Usage: check-package.sh hum_VERSION-1_ARCH.deb
set -euo pipefail
deb=$1
fail() { echo "check-package: $*" >&2; exit 1; }
# The version the package must carry: project(VERSION) of the sources.
version=$(sed -nE 's/^project\(hum VERSION ([0-9.]+).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ -n "$version" ] || fail "no project(hum VERSION ...) in CMakeLists.txt"

[ "$(basename "$deb")" = "hum_$version-1_amd64.deb" ] || fail "unexpected file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hum ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ ", $(field Depends)," == *", libc6 ("* ]] || fail "Depends lacks libc6: $(field Depends)"
# hum carries the C++ runtime linked in.
for library in libstdc++6 libgcc-s1; do
  [[ ", $(field Depends)," != *", $library "* ]] || fail "Depends names $library: $(field Depends)"
done
description=$(dpkg-deb -I "$deb" | sed -n '/^ Description:/,/^ [A-Z][a-z-]*:/p')
[[ "$description" == *"Description: dequantizer (humanizer) for Standard MIDI Files"* ]] ||
  fail "Description: $description"
[[ "$description" == *"Standard MIDI File of format 0 or 1"* ]] || fail "no long description"

listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
for entry in "-rwxr-xr-x root/root ./usr/bin/hum" \
  "-rw-r--r-- root/root ./usr/share/man/man1/hum.1.gz" \
  "-rw-r--r-- root/root ./usr/share/doc/hum/copyright"; do
  grep -qxF -- "$entry" <<<"$listing" || fail "missing: $entry"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
gzip -t "$root/usr/share/man/man1/hum.1.gz" || fail "the manual page is not gzip"
[ "$(zcat "$root/usr/share/man/man1/hum.1.gz" | head -1)" = ".TH HUM 1 \"December 2026\" \"hum $version\" \"User Commands\"" ] ||
  fail "the manual page does not start with its title line"
grep -qx "License: Expat" "$root/usr/share/doc/hum/copyright" || fail "copyright names no licence"

expected=$(printf '%s\n' \
  $'\e[43m HUM \e[0m Dequantizer for Standard MIDI file ver '"$version" \
  'Free software under the MIT License; no warranty.' \
  '' \
  '<Default dequantize value>' \
  '' \
  '   Velocity   Max:      10   (  70 %)' \
  '   Note       Max:       2   (   1 %)' \
  '   Delta Time Max:TimeBase/8 (  50 %)' \
  '   Dequantize track : All tracks' \
  '')
actual=$(cd "$root" && ./usr/bin/hum -P) || fail "the packaged hum -P ended with $?"
[ "$actual" = "$expected" ] || fail "the packaged hum -P printed: $actual"
[ "$("$root/usr/bin/hum" --version | head -1)" = "hum $version" ] || fail "--version"
echo "check-package: $(basename "$deb") is fine"
