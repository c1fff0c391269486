#!/usr/bin/env bash
# Builds the fingerprint game for WebAssembly in the browser edition's build
# folder (configuring it first when it is not there) and runs it under node,
# which fails unless every game played is the pinned one. Exits 77 (skipped)
# only when emscripten or node is missing.
#   run.sh SOURCE_DIR WEB_BUILD_DIR
set -euo pipefail
source_dir="$(realpath "$1")" build="$(realpath -m "$2")"

for tool in emcmake em++ node; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (apt-get install emscripten nodejs)" >&2
    exit 77
  fi
done
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# Configured again every time: a build folder older than the target knows
# no rule for it. The cache keeps emscripten's toolchain.
configure=(cmake -S "$source_dir" -B "$build")
[ -f "$build/CMakeCache.txt" ] || configure=(emcmake "${configure[@]}")
if ! "${configure[@]}" >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "cannot configure the browser build in $build" >&2
  exit 1
fi
if ! cmake --build "$build" --target fingerprint_web >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "cannot build the fingerprint game in $build" >&2
  exit 1
fi
exec node "$build/tests/fingerprint.js"
