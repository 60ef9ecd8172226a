#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each in turn for a set time. Each harness starts from its seeds in
# fuzz/corpus/<name>/ (taken from the tests) and from what earlier runs kept in
# build-fuzz/corpus/<name>/. A crash, a sanitizer report, a leak or a slow input is a finding:
# the input lands in test-artifacts/fuzz/.
#
# Usage: fuzz.sh [seconds per harness, default 600] [harness...]   (names without _fuzz)
# Prints one line per harness with its executions, then SUITE-PASS n / SUITE-FAIL n.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build="$root/build-fuzz"
artifacts="$root/test-artifacts/fuzz"
mkdir -p "$artifacts"
passed=0
failed=0
finish() {
  echo "SUITE-PASS $passed"
  echo "SUITE-FAIL $failed"
  [ "$failed" -eq 0 ]
  exit
}

if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRAVA_FUZZ=ON -DKESTRAVA_GTK_SHELL=OFF >/dev/null ||
  ! cmake --build "$build" -j "$(nproc)"; then
  echo "the fuzzing build failed" >&2
  failed=1
  finish
fi

names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    names+=("${n%_fuzz}")
  done
fi

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
printf '%-16s %12s %10s %8s  %s\n' harness executions "exec/s" corpus result
for name in "${names[@]}"; do
  exe="$build/bin/${name}_fuzz"
  seeds="$root/fuzz/corpus/$name"
  corpus="$build/corpus/$name"
  log="$artifacts/$name.log"
  mkdir -p "$corpus" "$seeds"
  # A unit is judged hung after 60 s of wall time: on shared, loaded cores a quick input can wait
  # ten seconds for the CPU (a 46-byte input that runs in 0.1 s was once reported hung at 10 s).
  "$exe" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  size=$(find "$corpus" -type f | wc -l)
  if [ "$rc" -eq 0 ]; then
    result=ok
    passed=$((passed + 1))
  else
    result="FOUND (exit $rc): see $log"
    failed=$((failed + 1))
    grep -m1 -E 'ERROR|runtime error|deadly signal|timeout' "$log" | sed 's/^/    /'
  fi
  printf '%-16s %12s %10s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$size" "$result"
done
finish
