#!/usr/bin/env bash
# The locking rules written in the product's code, checked by clang++'s thread-safety analysis
# over the build's own compile commands (scripts/thread-safety.mjs): a field read without its
# lock, or a function called without the lock it needs, fails here.
# Usage: thread-safety.sh <build dir>. Prints SUITE-PASS n / SUITE-FAIL n.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/node-env.sh"
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if node "$root/scripts/thread-safety.mjs" "$build"; then
  echo "SUITE-PASS 1"
  echo "SUITE-FAIL 0"
else
  echo "SUITE-PASS 0"
  echo "SUITE-FAIL 1"
  exit 1
fi
