#!/usr/bin/env bash
# The call threads of both shells under ThreadSanitizer (build-tsan/): the shared dispatcher
# driven from many threads in-process, and the stdio bridge (itself built with ThreadSanitizer)
# through the bridge tests, whose overlapping calls reach the App's settings, configuration and
# engine paths. A report from the bridge ends it (halt_on_error) and fails its test.
# Usage: calls-tsan.sh [<main build dir, unused>]. Prints SUITE-PASS n / SUITE-FAIL n.
set -uo pipefail
source "$(dirname "$0")/../tsan-suite.sh"
tsan_build dispatcher_test bridge_test kestrava-bridge
tsan_run dispatcher_test
tsan_run bridge_test
tsan_finish
