#!/usr/bin/env bash
# Builds the page into frontend/dist, which the window embeds. Skipped while there is none.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/node-env.sh"
cd "$(dirname "$0")/../frontend" 2>/dev/null || exit 0
[ -f package.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# Nothing newer than the last build: leave dist/ alone. Rebuilding it anyway would, under
# `sudo make test`, leave files owned by root that the user's next `make run` cannot replace.
if [ -f dist/index.html ] && [ -z "$(find src index.html package.json package-lock.json \
  vite.config.ts tsconfig.json tsconfig.build.json -newer dist/index.html -print -quit)" ]; then
  exit 0
fi
npm run --silent build
