#!/usr/bin/env bash
# Builds the Windows installer kestrava-manager-<version>-setup.exe with makensis from the
# kestrava-manager.exe already cross-built in WINDOWS_DIR (make windows), stripped on the way.
#
# Usage: packaging/windows/build-installer.sh WINDOWS_DIR OUT_DIR [VERSION]
#   VERSION defaults to the version source (packaging/version.sh); the installer tests pass a
#   higher one to try an upgrade. Prints the path of the installer on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
win=$(cd "${1:-build-windows}" && pwd)
mkdir -p "${2:-build/package}"
out=$(cd "${2:-build/package}" && pwd)
version=${3:-$(bash "$top/packaging/version.sh")}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version '$version' is not x.y.z" >&2; exit 2; }

exe=$win/bin/kestrava-manager.exe
icon=$win/shell/windows_resources/kestrava.ico
for f in "$exe" "$icon"; do
  [ -f "$f" ] || { echo "$f is missing: run make windows first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x86_64-w64-mingw32-strip -o "$work/kestrava-manager.exe" "$exe"
setup=$out/kestrava-manager-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$work/kestrava-manager.exe" \
  -DICON="$icon" -DOUTFILE="$setup" "$here/kestrava-manager.nsi" >&2
echo "$setup"
