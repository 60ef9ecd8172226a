#!/usr/bin/env bash
# Gives what root wrote into this checkout (build folders, page files, reports) back to the
# checkout's owner. The tests need root, building does not: after `sudo make test` the owner's
# own `make build` and `make run` must still be able to replace every file. Only files owned by
# root change hands; symbolic links are changed themselves, never followed.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exit 0
owner=$(stat -c %u:%g .)
[ "${owner%%:*}" != 0 ] || exit 0
chown -R -h --from=0 "$owner" .
