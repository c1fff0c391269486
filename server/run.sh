#!/usr/bin/env bash
# Installs what is missing, builds cylindrix-server and starts it in the
# foreground with its built-in defaults (port 80, scores in
# ./cylindrix-scores.sqlite), plus any CYLINDRIX_SERVER_* settings in the
# environment and the arguments given (--config FILE).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target cylindrix-server -- --no-print-directory
exec "$root/build/server/cylindrix-server" "$@"
