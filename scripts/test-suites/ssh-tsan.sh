#!/usr/bin/env bash
# The SSH concurrency tests (many channels on one connection, callers released when the
# connection closes or dies, the tunnel relaying parallel HTTPS requests) built with
# ThreadSanitizer in build-tsan/ and run against the real test server.
# Usage: ssh-tsan.sh [<main build dir, unused>]. Prints SUITE-PASS n / SUITE-FAIL n.
set -uo pipefail
source "$(dirname "$0")/../tsan-suite.sh"
tsan_build ssh_client_test ssh_session_test
tsan_run ssh_client_test
tsan_run ssh_session_test '*Tunnel*'
tsan_finish
