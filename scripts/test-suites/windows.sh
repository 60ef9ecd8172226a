#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the programs (make windows), runs the Win32 platform
# tests as .exe files, then drives kestrava-bridge.exe with the Linux-side bridge tests
# (build/bin/wine_bridge_test). Reports its counts to run-tests.sh. Skipped (0 passed) where
# mingw-w64 or Wine is missing, or with KESTRAVA_WINDOWS_TESTS=0.
#
# Nothing here may outlive the suite or hold its output open: run-tests.sh reads that output
# to its end, and a Wine server or service that inherited it would keep the whole run waiting.
# Every step has a time limit, and the prefix's Wine server is stopped on the way out.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
linux=${1:-build}
win=${KESTRAVA_WINDOWS_DIR:-build-windows}
skip() {
  echo "$1: the Windows suite is skipped"
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 0"
  exit 0
}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ ! -x /usr/lib/wine/wine64 ]; then
  skip "mingw-w64 or Wine is not installed"
fi
[ "${KESTRAVA_WINDOWS_TESTS:-1}" != 0 ] || skip "KESTRAVA_WINDOWS_TESTS=0"
mkdir -p test-artifacts

started=$(date +%s)
# A first build with a cold compiler cache takes about ten minutes on two cores.
if ! timeout 1500 bash scripts/build-windows.sh "$win" </dev/null >test-artifacts/windows-build.log 2>&1; then
  tail -n 60 test-artifacts/windows-build.log
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 1"
  exit 1
fi
echo "windows build: $(($(date +%s) - started)) s"

export WINEPREFIX=$PWD/$win/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  timeout 60 /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
  timeout 60 /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
  return 0
}
trap stop_wine EXIT
stop_wine

# gtest's closing lines: "[  PASSED  ] n tests." and "[  FAILED  ] n tests, listed below:".
gtest_counts() {
  local p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1" | tail -n1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$1" | tail -n1)
  echo "${p:-0} ${f:-0}"
}
passed=0
failed=0
log=$(mktemp)

# The platform tests; CTest's fixtures start the prefix's server detached and stop it.
timeout 900 ctest --test-dir "$win" --output-on-failure --timeout 600 </dev/null 2>&1 | tee "$log"
counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1 \2/p' "$log" |
  tail -n1)
read -r bad total <<<"${counts:-1 1}"
passed=$((passed + total - bad))
failed=$((failed + bad))
stop_wine

# The bridge tests run in namespaces of their own, where each test starts (and ends) a Wine
# server of its own; all of it dies with the namespace.
echo "windows bridge tests (kestrava-bridge.exe under Wine)"
KESTRAVA_WINDOWS_BIN=$PWD/$win/bin timeout 900 "$linux/bin/wine_bridge_test" </dev/null 2>&1 |
  tee "$log"
rc=${PIPESTATUS[0]}
read -r p f <<<"$(gtest_counts "$log")"
if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
passed=$((passed + p))
failed=$((failed + f))
rm -f "$log"

echo "windows suite: $(($(date +%s) - started)) s"
echo "SUITE-PASS $passed"
echo "SUITE-FAIL $failed"
[ "$failed" -eq 0 ]
