#!/usr/bin/env bash
# The Debian package as Debian's tools and a desktop see it: builds the .deb from the window in
# BUILD_DIR (make package does the same), then checks its control data and contents, the
# stripped binary and its separate debug symbols, lintian, the AppStream metainfo, the desktop
# entry, the size goal, and that the packaged binary starts under Xvfb. Installing it into a
# clean Debian 12 is scripts/fresh-check.sh --package's job (it takes minutes).
# Reports its counts to run-tests.sh.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=${1:-build}
passed=0
failed=0
check() { # check DESCRIPTION COMMAND...: one counted check
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "SUITE-PASS $passed"
  echo "SUITE-FAIL $failed"
  [ "$failed" -eq 0 ]
  exit
}

version=$(bash packaging/version.sh)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t debs < <(bash packaging/debian/build-deb.sh "$build" "$work/out")
deb=$work/out/kestrava-manager_${version}_amd64.deb
dbgsym=$work/out/kestrava-manager-dbgsym_${version}_amd64.deb
check "make package builds kestrava-manager_${version}_amd64.deb and its -dbgsym" \
  test -f "$deb" -a -f "$dbgsym" -a "${debs[-1]:-}" = "$deb" || finish
echo "package size: $(stat -c %s "$deb") bytes"

field() { dpkg-deb --field "$deb" "$1"; }
check "control: name, version, architecture" \
  test "$(field Package) $(field Version) $(field Architecture)" = "kestrava-manager $version amd64"
# Computed from the binary: the libraries it links, and nothing of the test machinery.
depends=$(field Depends)
echo "Depends: $depends"
check "Depends comes from the binary's libraries" \
  grep -qE 'libc6 \(>= [0-9.]+\).*libwebkit2gtk-4\.1-0' <<<"$depends"
check "Depends names no SSH server, Wine or browser" \
  bash -c '! grep -qE "openssh-server|wine|chromium" <<<"$1"' _ "$depends"
check "the package is at most 5 MB" test "$(stat -c %s "$deb")" -le $((5 * 1024 * 1024))

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
has() { grep -qx "./$1" <<<"$contents"; }
for f in usr/bin/kestrava-manager usr/share/applications/kestrava-manager.desktop \
  usr/share/metainfo/vn.kestrava.manager.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/kestrava-manager.svg \
  usr/share/icons/hicolor/48x48/apps/kestrava-manager.png \
  usr/share/icons/hicolor/256x256/apps/kestrava-manager.png \
  usr/share/doc/kestrava-manager/copyright usr/share/doc/kestrava-manager/changelog.gz \
  usr/share/man/man1/kestrava-manager.1.gz; do
  check "contains /$f" has "$f"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dbgsym" "$work/dbg"
bin=$root/usr/bin/kestrava-manager
build_id=$(readelf -n "$bin" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
check "the binary is stripped" bash -c '! readelf -S "$1" | grep -qE "\.debug_info|\.symtab"' _ "$bin"
check "its debug symbols are in the -dbgsym package under its build id" \
  test -n "$build_id" -a -s "$work/dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
# The built page, not the placeholder that stands in while none is built.
check "the built page is embedded" grep -q 'assets/index.js' "$bin"

# make test runs as root, which lintian remarks on every time: not a finding about the package.
lintian_out=$(lintian --fail-on error,warning --display-level '>=warning' "$deb" "$dbgsym" 2>&1)
lintian_rc=$?
lintian_out=$(grep -v 'running with root privileges is not recommended' <<<"$lintian_out")
[ -z "$lintian_out" ] || printf '%s\n' "$lintian_out"
check "lintian: no errors, no warnings" test "$lintian_rc" -eq 0
check "appstreamcli validates the metainfo" \
  appstreamcli validate --no-net "$root/usr/share/metainfo/vn.kestrava.manager.metainfo.xml"
check "desktop-file-validate accepts the desktop entry" \
  desktop-file-validate "$root/usr/share/applications/kestrava-manager.desktop"

# The packaged (stripped) binary starts and stays up, with its data in a throw-away home.
if command -v xvfb-run >/dev/null; then
  mkdir -p "$work/home"
  rc=0
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config timeout 15 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$bin" </dev/null >"$work/run.log" 2>&1 ||
    rc=$?
  [ "$rc" -eq 124 ] || tail -n 20 "$work/run.log"
  check "the packaged window starts and stays up" test "$rc" -eq 124
fi
finish
