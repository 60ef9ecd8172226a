#!/usr/bin/env bash
# Checks what Windows sees of each program before it runs a byte of it: a 64-bit PE image that
# needs no MinGW runtime DLL beside it, and the program resources (the icon in every size, the
# manifest, the version block with our names and numbers).
#   check-programs.sh OBJDUMP VERSION PROGRAM.exe...   (VERSION: project(VERSION), e.g. 1.3.0)
set -uo pipefail
objdump=$1
release=$2
shift 2
bad=0
icon=$(mktemp)
trap 'rm -f "$icon"' EXIT
fail() {
  echo "$1: $2"
  bad=1
}
for exe in "$@"; do
  name=$(basename "$exe")
  headers=$("$objdump" -p "$exe") || {
    fail "$name" "not a PE image"
    continue
  }
  grep -q '^Magic[[:space:]]*020b' <<<"$headers" || fail "$name" "not PE32+"
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]')
  grep -E 'libstdc|libgcc|libwinpthread|libssh|libcurl|libzip|zlib|libgcrypt' <<<"$dlls" &&
    fail "$name" "needs a DLL that is not part of Windows"

  resources=$(wrestool -l "$exe")
  grep -q 'type=24 ' <<<"$resources" || fail "$name" "no manifest"
  wrestool -x --type=14 "$exe" >"$icon"
  sizes=$(icotool -l "$icon" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | tr '\n' ' ')
  [ "$sizes" = "16 32 48 64 128 256 " ] || fail "$name" "icon sizes are '$sizes'"
  # The version block's strings are UTF-16; one value per line after its key.
  version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c |
    tr -c '[:print:]' '\n' | grep -v '^.\?$')
  for pair in "CompanyName Kestrava" "FileDescription Kestrava Manager" "FileVersion $release.0" \
    "ProductName Kestrava Manager" "ProductVersion $release"; do
    key=${pair%% *}
    value=${pair#* }
    [ "$(grep -A1 -x "$key" <<<"$version" | tail -n1)" = "$value" ] ||
      fail "$name" "version block: $key is not \"$value\""
  done
  [ "$bad" -ne 0 ] || echo "$name: PE32+, static, icon, manifest and version block"
done
exit "$bad"
