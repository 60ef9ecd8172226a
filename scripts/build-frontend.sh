#!/usr/bin/env bash
# Builds the page into frontend/dist, which the window embeds. Skipped while there is none.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/node-env.sh"
cd "$(dirname "$0")/../frontend" 2>/dev/null || exit 0
[ -f package.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# Nothing the build reads is newer than the last build: leave dist/ alone, which spares every
# `make run` and `make test` the type check and bundling.
if [ -f dist/index.html ] && [ -z "$(find src index.html package.json package-lock.json \
  vite.config.ts tsconfig.json tsconfig.build.json -newer dist/index.html -print -quit)" ]; then
  exit 0
fi
npm run --silent build
