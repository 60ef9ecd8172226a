# Sourced by the ThreadSanitizer suites (scripts/test-suites/*-tsan.sh): they share one build
# in build-tsan/, one way to run a test program and one way to count.
# tsan_build TARGET... builds what a suite runs; tsan_run PROGRAM [FILTER] runs one test program;
# tsan_finish prints SUITE-PASS n / SUITE-FAIL n and ends the suite.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tsan="$root/build-tsan"
passed=0
failed=0

tsan_finish() {
  echo "SUITE-PASS $passed"
  echo "SUITE-FAIL $failed"
  [ "$failed" -eq 0 ]
  exit
}

tsan_build() {
  if ! cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVA_TSAN=ON \
    -DKESTRAVA_GTK_SHELL=OFF >/dev/null ||
    ! cmake --build "$tsan" -j "$(nproc)" --target "$@"; then
    echo "the ThreadSanitizer build failed" >&2
    failed=1
    tsan_finish
  fi
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# ThreadSanitizer needs the classic address layout on kernels with wide mmap randomisation.
tsan_wrap=()
if command -v setarch >/dev/null; then tsan_wrap=(setarch "$(uname -m)" -R); fi

# A report counts as a failure even when the program's own tests all passed.
tsan_run() {
  local name=$1 filter=${2:-*} log
  log=$(mktemp)
  "${tsan_wrap[@]}" "$tsan/bin/$name" --gtest_filter="$filter" 2>&1 | tee "$log"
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
