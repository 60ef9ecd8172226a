#!/usr/bin/env bash
# A short run of every fuzzing harness (a few seconds each: enough to replay the seeds and what
# earlier runs kept, and to try some new inputs); `make fuzz` runs them for longer.
# Usage: fuzz.sh [<main build dir, unused>]. Prints SUITE-PASS n / SUITE-FAIL n.
exec bash "$(dirname "$0")/../fuzz.sh" "${FUZZ_SHORT_SECONDS:-5}"
