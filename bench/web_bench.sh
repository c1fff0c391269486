#!/usr/bin/env bash
# Runs bench/web_bench.mjs with playwright-core installed into WORK (the
# package set of the page tests). Needs the native build (cylindrix-server,
# draw_frames) and the browser build:
#   cmake --build build --target cylindrix-server draw_frames
#   emcmake cmake -S . -B build-web && cmake --build build-web
#   bash bench/web_bench.sh [build [build-web]] [--seconds N] [--rounds N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
web="$(realpath "${2:-$root/build-web}")"
shift $(( $# < 2 ? $# : 2 ))
work="$build/web-bench"
packages="$root/tests/server/browser"
mkdir -p "$work"
if ! cmp -s "$packages/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$packages/package.json" "$packages/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$root/bench/web_bench.mjs" "$work/"
mkdir -p "$work/web" && cp "$root"/bench/web/floor.* "$work/web/"
cd "$work"
exec node web_bench.mjs "$build/server/cylindrix-server" "$web/play" "$build/bench/draw_frames" "$web/bench" "$@"
