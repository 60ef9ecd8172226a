#!/usr/bin/env bash
# Runs the C++ tests of one build folder and reports its counts to run-tests.sh.
set -uo pipefail
build=$1
# The booted test server's Debian tree, made (once, then cached) before any test boots it: made
# inside a test, it would eat that test's time limit.
if [ "$(id -u)" -eq 0 ] && command -v systemd-nspawn >/dev/null; then
  bash "$(dirname "$0")/../testenv/server/build-tree.sh" >/dev/null ||
    echo "the booted test server's tree could not be made" >&2
fi
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 2>&1 | tee /tmp/ctest-$$.log
rc=${PIPESTATUS[0]}
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2/p' /tmp/ctest-$$.log | tail -n1)
bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1/p' /tmp/ctest-$$.log | tail -n1)
rm -f /tmp/ctest-$$.log
total=${total:-0}
bad=${bad:-0}
echo "SUITE-PASS $((total - bad))"
echo "SUITE-FAIL $bad"
exit "$rc"
