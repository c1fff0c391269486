#!/usr/bin/env bash
# Installs what is missing, builds cylindrix-server and the browser edition
# and starts the server in the foreground with its built-in defaults (port
# 80, scores in ./cylindrix-scores.sqlite) and the browser edition of this
# tree at /play/ (build-web/play), plus any CYLINDRIX_SERVER_* settings in
# the environment and the arguments given (--config FILE).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target cylindrix-server -- --no-print-directory
emcmake cmake -S "$root" -B "$root/build-web" >/dev/null 2>&1
cmake --build "$root/build-web" -j"$(nproc)" -- --no-print-directory
export CYLINDRIX_SERVER_WEB_ROOT="${CYLINDRIX_SERVER_WEB_ROOT:-$root/build-web/play}"
exec "$root/build/server/cylindrix-server" "$@"
