#!/usr/bin/env bash
# Leaves the release files of this version in DIST_DIR: the .deb, the Windows installer and
# SHA256SUMS over both. Older release files there are removed first, so that the sums always
# describe exactly what the folder holds.
# Usage: packaging/dist.sh PACKAGE_DIR DIST_DIR   (make dist calls it after package and installer)
set -euo pipefail
version=$(bash "$(dirname "$0")/version.sh")
from=${1:-build/package}
dist=${2:-dist}
files=("$from/kestrava-manager_${version}_amd64.deb" "$from/kestrava-manager-$version-setup.exe")
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "$f is missing: run make package and make installer" >&2; exit 1; }
done
mkdir -p "$dist"
rm -f "$dist"/kestrava-manager_*.deb "$dist"/kestrava-manager-*-setup.exe "$dist/SHA256SUMS"
cp "${files[@]}" "$dist/"
(cd "$dist" && sha256sum -- kestrava-manager_*.deb kestrava-manager-*-setup.exe >SHA256SUMS)
ls -l "$dist"
