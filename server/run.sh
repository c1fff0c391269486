#!/usr/bin/env bash
# Installs what is missing, builds cylindrix-server and starts it in the
# foreground with its built-in defaults (port 80, scores in
# ./cylindrix-scores.sqlite), plus any CYLINDRIX_SERVER_* settings in the
# environment and the arguments given (--config FILE). A browser edition
# built here (build-web/play) is served under /play/ unless WebRoot is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${CYLINDRIX_SERVER_WEB_ROOT:-}" ] && [ -f "$root/build-web/play/index.html" ]; then
  export CYLINDRIX_SERVER_WEB_ROOT="$root/build-web/play"
fi
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target cylindrix-server -- --no-print-directory
exec "$root/build/server/cylindrix-server" "$@"
