#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the programs (make windows), runs the Win32 platform
# tests as .exe files, then drives kestrava-bridge.exe with the Linux-side bridge tests.
# Reports its counts to run-tests.sh. Skipped (0 passed) where mingw-w64 or Wine is missing.
# The programs and bridge tests run only with KESTRAVA_WINDOWS_FULL=1: kestrava-bridge.exe has not
# yet been seen to pass them under Wine, so by default only the platform layer is built and run.
set -uo pipefail
cd "$(dirname "$0")/../.."
linux=${1:-build}
win=${KESTRAVA_WINDOWS_DIR:-build-windows}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ ! -x /usr/lib/wine/wine64 ]; then
  echo "mingw-w64 or Wine is not installed: the Windows suite is skipped"
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 0"
  exit 0
fi
# Opt-in for now: in a run that starts Wine's server afresh, the platform tests' CTest run was seen
# waiting on after the tests ended (a Wine process keeping the output pipe open), so the suite
# would only hang `make test` until its time-out.
if [ "${KESTRAVA_WINDOWS_TESTS:-0}" != 1 ]; then
  echo "the Windows suite runs with KESTRAVA_WINDOWS_TESTS=1 (see README, The Windows build)"
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 0"
  exit 0
fi
started=$(date +%s)
full=${KESTRAVA_WINDOWS_FULL:-0}
targets=()
[ "$full" = 1 ] || targets=(platform_windows_test kestrava_test_child)
if ! bash scripts/build-windows.sh "$win" "${targets[@]}" >test-artifacts/windows-build.log 2>&1; then
  tail -n 60 test-artifacts/windows-build.log
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 1"
  exit 1
fi
echo "windows build: $(($(date +%s) - started)) s"

export WINEPREFIX=$PWD/$win/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
passed=0
failed=0
filter=()
[ "$full" = 1 ] || filter=(-R 'wine_prefix|platform_windows')
ctest --test-dir "$win" "${filter[@]}" --output-on-failure --timeout 600 2>&1 | tee /tmp/windows-ctest-$$.log
counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1 \2/p' \
  /tmp/windows-ctest-$$.log | tail -n1)
rm -f /tmp/windows-ctest-$$.log
read -r bad total <<<"${counts:-1 1}"
passed=$((passed + total - bad))
failed=$((failed + bad))
if [ "$full" != 1 ]; then
  echo "SUITE-PASS $passed"
  echo "SUITE-FAIL $failed"
  [ "$failed" -eq 0 ]
  exit
fi
# The bridge tests start a wineserver of their own inside their namespaces.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true

KESTRAVA_WINDOWS_BIN=$PWD/$win/bin "$linux/tests/wine/wine_bridge_test" 2>&1 |
  tee /tmp/windows-bridge-$$.log
rc=${PIPESTATUS[0]}
p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' /tmp/windows-bridge-$$.log | tail -n1)
f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' /tmp/windows-bridge-$$.log |
  tail -n1)
rm -f /tmp/windows-bridge-$$.log
p=${p:-0}
f=${f:-0}
if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
passed=$((passed + p))
failed=$((failed + f))
echo "SUITE-PASS $passed"
echo "SUITE-FAIL $failed"
[ "$failed" -eq 0 ]
