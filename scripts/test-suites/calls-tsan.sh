#!/usr/bin/env bash
# The call threads of both shells under ThreadSanitizer (build-tsan/): the shared dispatcher
# driven from many threads in-process, and the stdio bridge (itself built with ThreadSanitizer)
# through the bridge tests, whose overlapping calls reach the App's settings, configuration and
# engine paths. A report from the bridge ends it (halt_on_error) and fails its test.
# Usage: calls-tsan.sh [<main build dir, unused>]. Prints SUITE-PASS n / SUITE-FAIL n.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tsan="$root/build-tsan"
passed=0
failed=0
finish() {
  echo "SUITE-PASS $passed"
  echo "SUITE-FAIL $failed"
  [ "$failed" -eq 0 ]
  exit
}

if ! cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVA_TSAN=ON \
  -DKESTRAVA_GTK_SHELL=OFF >/dev/null ||
  ! cmake --build "$tsan" -j "$(nproc)" --target dispatcher_test bridge_test kestrava-bridge; then
  echo "the ThreadSanitizer build failed" >&2
  failed=1
  finish
fi

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# ThreadSanitizer needs the classic address layout on kernels with wide mmap randomisation.
run=()
if command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi

one() {
  local name=$1 log
  log=$(mktemp)
  "${run[@]}" "$tsan/bin/$name" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  if grep -q "ThreadSanitizer" "$log"; then f=$((${f:-0} + 1)); fi
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p))
  failed=$((failed + f))
  rm -f "$log"
}

one dispatcher_test
one bridge_test
finish
