#!/usr/bin/env bash
# Runs every test suite and prints one summary line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
asan=${2:-build-asan}
mkdir -p test-artifacts
passed=0
failed=0

# Adds the counts of one suite from the lines "PASS n" / "FAIL n" its runner script prints.
suite() {
  local name=$1
  shift
  echo "== $name"
  local out
  out=$("$@" 2>&1 | tee "test-artifacts/$name.log")
  local rc=${PIPESTATUS[0]}
  local p f
  p=$(printf '%s\n' "$out" | sed -n 's/^SUITE-PASS \([0-9]*\)$/\1/p' | tail -n1)
  f=$(printf '%s\n' "$out" | sed -n 's/^SUITE-FAIL \([0-9]*\)$/\1/p' | tail -n1)
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  if [ "$f" -ne 0 ]; then
    # The failures themselves first: the tail alone often shows only the tests that passed.
    echo "--- failures in test-artifacts/$name.log"
    printf '%s\n' "$out" | grep -E -A10 ': Failure$|ERROR: AddressSanitizer|WARNING: ThreadSanitizer|not ok |✗|FAIL ' |
      head -n 150
    echo "--- last lines of test-artifacts/$name.log"
    printf '%s\n' "$out" | tail -n 30
  fi
  printf '%s: %s passed, %s failed\n' "$name" "$p" "$f"
  passed=$((passed + p))
  failed=$((failed + f))
}

suite cpp scripts/test-ctest.sh "$build"
suite cpp-asan scripts/test-ctest.sh "$asan"
for extra in scripts/test-suites/*.sh; do
  [ -f "$extra" ] || continue
  suite "$(basename "$extra" .sh)" bash "$extra" "$build"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
