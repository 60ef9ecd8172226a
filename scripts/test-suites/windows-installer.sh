#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix of its own: builds the installer of this
# version and one of a higher version from the cross-built kestrava-manager.exe, then installs
# quietly, upgrades over a planted settings file and uninstalls, checking after each step what a
# user would see: the program, the Start menu shortcut, the "Apps & features" entry, and that the
# user's data under %LOCALAPPDATA%\Kestrava is never touched. Reports its counts to run-tests.sh.
# Skipped (0 passed) where mingw-w64, Wine or makensis is missing, or with KESTRAVA_WINDOWS_TESTS=0.
#
# As in windows.sh, every Wine step has a time limit and the prefix's server is stopped on the
# way out: nothing may outlive the suite or hold its output open.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
win=${KESTRAVA_WINDOWS_DIR:-build-windows}
skip() {
  echo "$1: the installer suite is skipped"
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 0"
  exit 0
}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ ! -x /usr/lib/wine/wine64 ] ||
  ! command -v makensis >/dev/null; then
  skip "mingw-w64, Wine or makensis is not installed"
fi
[ "${KESTRAVA_WINDOWS_TESTS:-1}" != 0 ] || skip "KESTRAVA_WINDOWS_TESTS=0"
mkdir -p test-artifacts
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

if ! timeout 1500 bash scripts/build-windows.sh "$win" kestrava-manager </dev/null \
  >test-artifacts/windows-installer-build.log 2>&1; then
  tail -n 40 test-artifacts/windows-installer-build.log
  failed=1
  finish
fi
version=$(bash packaging/version.sh)
# The upgrade: the same program under a higher version number.
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
work=$(mktemp -d)
old_setup=$(bash packaging/windows/build-installer.sh "$win" "$work/old" 2>>test-artifacts/windows-installer-build.log | tail -n1)
new_setup=$(bash packaging/windows/build-installer.sh "$win" "$work/new" "$newer" 2>>test-artifacts/windows-installer-build.log | tail -n1)
check "installers of $version and $newer built" test -f "$old_setup" -a -f "$new_setup" || finish
echo "installer size: $(stat -c %s "$old_setup") bytes"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
stop_wine() {
  timeout 60 /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
  timeout 60 /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
  return 0
}
trap 'stop_wine; rm -rf "$work"' EXIT
# Runs a Windows program and waits until every process it started has ended (the uninstaller
# hands over to a copy of itself and returns at once).
run_win() {
  timeout 300 "$wine" "$@" </dev/null >>test-artifacts/windows-installer-wine.log 2>&1
  local rc=$?
  timeout 120 /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
  return "$rc"
}
: >test-artifacts/windows-installer-wine.log
run_win wineboot -i
# A Windows folder of this prefix as a Linux path.
unix_path() {
  local w
  w=$(timeout 60 "$wine" cmd /c echo "$1" </dev/null 2>/dev/null | tr -d '\r')
  timeout 60 "$wine" winepath -u "$w" </dev/null 2>/dev/null | tr -d '\r' | sed 's:/$::'
}
local_app_data=$(unix_path '%LOCALAPPDATA%')
start_menu=$(unix_path '%APPDATA%')/Microsoft/Windows/Start\ Menu/Programs
program_dir=$local_app_data/Programs/Kestrava\ Manager
data_dir=$local_app_data/Kestrava
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestravaManager'
[ -d "$local_app_data" ] || {
  echo "the prefix has no %LOCALAPPDATA% ($local_app_data)"
  failed=1
  finish
}

# uninstall_value NAME: one value of the "Apps & features" entry, empty when there is none.
uninstall_value() {
  timeout 60 "$wine" reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
entry_is() { [ "$(uninstall_value "$1")" = "$2" ]; }
installed() {
  [ -f "$program_dir/kestrava-manager.exe" ] && [ -f "$program_dir/uninstall.exe" ]
}
shortcut_ok() { # the shortcut names the program (UTF-16 or ANSI in the link)
  local lnk="$start_menu/Kestrava Manager.lnk"
  [ -f "$lnk" ] && { iconv -f UTF-16LE -t UTF-8 -c <"$lnk" | grep -q 'kestrava-manager.exe' ||
    grep -aq 'kestrava-manager.exe' "$lnk"; }
}

echo "== quiet install of $version"
check "the installer ends successfully" run_win "$old_setup" /S
check "the program and its uninstaller are in %LOCALAPPDATA%\\Programs" installed
check "the installed program is stripped" test "$(stat -c %s "$program_dir/kestrava-manager.exe")" -lt \
  "$(stat -c %s "$win/bin/kestrava-manager.exe")"
check "a Start menu shortcut opens the program" shortcut_ok
check "Apps & features: name" entry_is DisplayName "Kestrava Manager"
check "Apps & features: version $version" entry_is DisplayVersion "$version"
check "Apps & features: publisher" entry_is Publisher "Kestrava"
check "Apps & features: icon" entry_is DisplayIcon "$(uninstall_value InstallLocation)\\kestrava-manager.exe,0"
check "Apps & features: uninstall command" entry_is UninstallString "\"$(uninstall_value InstallLocation)\\uninstall.exe\""

echo "== upgrade to $newer keeps the user's data"
mkdir -p "$data_dir/data" "$data_dir/bin"
printf '{"planted":true}\n' >"$data_dir/data/settings.json"
printf 'engine\n' >"$data_dir/bin/kestrava.exe"
check "the newer installer ends successfully" run_win "$new_setup" /S
check "the program is still installed" installed
check "Apps & features: version $newer" entry_is DisplayVersion "$newer"
check "the planted settings file is unchanged" grep -qx '{"planted":true}' "$data_dir/data/settings.json"

echo "== quiet uninstall"
check "the uninstaller ends successfully" run_win "$program_dir/uninstall.exe" /S
check "the program folder is gone" test ! -e "$program_dir"
check "the shortcut is gone" test ! -e "$start_menu/Kestrava Manager.lnk"
check "the Apps & features entry is gone" test -z "$(uninstall_value DisplayName)"
check "the user's settings and engine stay" test -f "$data_dir/data/settings.json" -a -f "$data_dir/bin/kestrava.exe"
finish
