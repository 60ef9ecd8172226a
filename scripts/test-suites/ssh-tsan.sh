#!/usr/bin/env bash
# The SSH concurrency tests (many channels on one connection, callers released when the
# connection closes or dies, the tunnel relaying parallel HTTPS requests) built with
# ThreadSanitizer in build-tsan/ and run against the real test server.
# Usage: ssh-tsan.sh [<main build dir, unused>]. Prints SUITE-PASS n / SUITE-FAIL n.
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
  ! cmake --build "$tsan" -j "$(nproc)" --target ssh_client_test ssh_session_test; then
  echo "the ThreadSanitizer build failed" >&2
  failed=1
  finish
fi

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# ThreadSanitizer needs the classic address layout on kernels with wide mmap randomisation.
run=()
if command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi

one() {
  local name=$1 filter=$2 log
  log=$(mktemp)
  "${run[@]}" "$tsan/bin/$name" --gtest_filter="$filter" 2>&1 | tee "$log"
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

one ssh_client_test '*'
one ssh_session_test '*Tunnel*'
finish
