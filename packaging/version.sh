#!/usr/bin/env bash
# Prints the release version, read from project(VERSION) in the top CMakeLists.txt: the one
# version source that also feeds the Windows version block.
set -euo pipefail
sed -n 's/^project(kestrava_manager VERSION \([0-9][0-9.]*\)[ )].*/\1/p' \
  "$(dirname "$0")/../CMakeLists.txt" | grep . || {
  echo "no project(kestrava_manager VERSION x.y.z) line in CMakeLists.txt" >&2
  exit 1
}
