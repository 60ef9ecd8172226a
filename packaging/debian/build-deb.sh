#!/usr/bin/env bash
# Builds kestrava-manager_<version>_amd64.deb and its -dbgsym package from the window already
# built in BUILD_DIR, with Debian's own tools: dpkg-shlibdeps computes the dependencies from the
# binary, dpkg-gencontrol writes the control files, dpkg-deb packs. The binary is stripped; its
# debug symbols go into the -dbgsym package under /usr/lib/debug/.build-id, where gdb finds them.
#
# Usage: packaging/debian/build-deb.sh BUILD_DIR OUT_DIR   (make package calls it)
# Prints the path of the .deb on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
mkdir -p "${2:-build/package}"
out=$(cd "${2:-build/package}" && pwd)

pkg=kestrava-manager
version=$(bash "$top/packaging/version.sh")
binary=$build/bin/$pkg
[ -x "$binary" ] || { echo "$binary is missing: build the window first" >&2; exit 1; }
# The release date: the last commit's, so that the same tree gives the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

work=$out/deb-work
rm -rf "$work"
root=$work/root
dbg=$work/dbgsym
mkdir -p "$work/debian" "$root/DEBIAN" "$dbg/DEBIAN"

# --- the source-side files the dpkg tools read ---------------------------------------------
cat >"$work/debian/control" <<EOF
Source: $pkg
Section: net
Priority: optional
Maintainer: Kestrava <support@kestrava.example>
Rules-Requires-Root: no
Standards-Version: 4.6.2

Package: $pkg
Architecture: amd64
Depends: \${shlibs:Depends}
Description: install, configure and watch the Kestrava gateway
 Kestrava Manager is a small window that installs the Kestrava gateway engine
 on this computer and on the user's own Linux server (over SSH), sets it up,
 starts and stops it and shows whether it is running.
 .
 The window's texts are in Vietnamese.
EOF
# Debian's changelog format; the package is native, so its one entry is the release itself.
cat >"$work/debian/changelog" <<EOF
$pkg ($version) stable; urgency=medium

  * Release $version.

 -- Kestrava <support@kestrava.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF

# --- the files of the package ------------------------------------------------------------
install -d "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/metainfo" \
  "$root/usr/share/man/man1" "$root/usr/share/doc/$pkg"
install -m 0755 "$binary" "$root/usr/bin/$pkg"

# Stripped as dh_strip does; the symbols are kept apart, found again through the build id.
build_id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
[ -n "$build_id" ] || { echo "$binary has no build id" >&2; exit 1; }
debug_file=$dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
install -d "$(dirname "$debug_file")"
objcopy --only-keep-debug --compress-debug-sections "$binary" "$debug_file"
chmod 0644 "$debug_file"
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/$pkg"
objcopy --add-gnu-debuglink="$debug_file" "$root/usr/bin/$pkg"

install -m 0644 "$top/shell/gtk/$pkg.desktop" "$root/usr/share/applications/$pkg.desktop"
icons=$root/usr/share/icons/hicolor
install -D -m 0644 "$top/shell/common/$pkg.svg" "$icons/scalable/apps/$pkg.svg"
for size in 16 24 32 48 64 128 256 512; do
  install -d "$icons/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" -o "$icons/${size}x${size}/apps/$pkg.png" "$top/shell/common/$pkg.svg"
done
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$release_date/" \
  "$top/packaging/linux/vn.kestrava.manager.metainfo.xml.in" \
  >"$root/usr/share/metainfo/vn.kestrava.manager.metainfo.xml"
chmod 0644 "$root/usr/share/metainfo/vn.kestrava.manager.metainfo.xml"
gzip -9n <"$here/$pkg.1" >"$root/usr/share/man/man1/$pkg.1.gz"
install -m 0644 "$here/copyright" "$root/usr/share/doc/$pkg/copyright"
gzip -9n <"$work/debian/changelog" >"$root/usr/share/doc/$pkg/changelog.gz"
if [ -f "$here/lintian-overrides" ]; then
  install -D -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/$pkg"
fi
install -d "$dbg/usr/share/doc"
ln -s "$pkg" "$dbg/usr/share/doc/$pkg-dbgsym"

# --- control files -----------------------------------------------------------------------
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars -e"$root/usr/bin/$pkg"
  dpkg-gencontrol -p"$pkg" -P"$root" -Tdebian/substvars
  # The debug package, the way debhelper writes one.
  dpkg-gencontrol -p"$pkg" -P"$dbg" -Tdebian/substvars \
    -DPackage="$pkg-dbgsym" -DSection=debug -DPriority=optional \
    -DDepends="$pkg (= $version)" -DDescription="debug symbols for $pkg" \
    -DAuto-Built-Package=debug-symbols -DBuild-Ids="$build_id" -UHomepage
)
for dir in "$root" "$dbg"; do
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort |
    xargs -r md5sum >DEBIAN/md5sums)
  chmod 0644 "$dir/DEBIAN/md5sums" "$dir/DEBIAN/control"
done
# Files as a package builder would make them: no group or other write bits, times clamped.
find "$root" "$dbg" ! -type l -exec chmod go-w {} +
find "$root" "$dbg" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/${pkg}_${version}_amd64.deb
dbgdeb=$out/${pkg}-dbgsym_${version}_amd64.deb
rm -f "$out/${pkg}_"*.deb "$out/${pkg}-dbgsym_"*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
dpkg-deb --root-owner-group -Zxz --build "$dbg" "$dbgdeb" >/dev/null
rm -rf "$work"
echo "$dbgdeb"
echo "$deb"
