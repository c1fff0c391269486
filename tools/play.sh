#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it. The high-score
# file, cylindrix.hsf, is kept in the folder you start it from.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target cylindrix -- --no-print-directory
exec "$root/build/cylindrix"
