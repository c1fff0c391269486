#!/usr/bin/env bash
# Runs play.mjs (or SCRIPT, such as phone.mjs): the browser edition served by
# the real score server, played in headless Chromium. Installs Node and npm from Debian when they are
# missing (as root) and playwright-core from npm into WORK_DIR (the same
# package set as the leaderboard page's test). Exits 77 (skipped) when
# Chromium cannot start at all or the browser edition was not built
# (emcmake cmake -S . -B build-web && cmake --build build-web).
#   run.sh SERVER_BINARY WEB_FIXTURE PLAY_DIR WORK_DIR MULTIPLIER ADDEND [SCRIPT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="$(realpath "$1")" fixture="$(realpath "$2")" play="$(realpath -m "$3")" work="$(realpath -m "$4")"
multiplier="$5" addend="$6" script="${7:-play.mjs}"

if [ ! -f "$play/index.html" ]; then
  echo "SKIPPED: no browser edition in $play (emcmake cmake -S . -B build-web && cmake --build build-web)" >&2
  exit 77
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  else
    echo "node and npm are missing: apt-get install nodejs npm" >&2
    exit 1
  fi
fi
if ! /usr/bin/chromium --headless --no-sandbox --disable-gpu --dump-dom about:blank >/dev/null 2>&1; then
  echo "SKIPPED: /usr/bin/chromium cannot run here (apt-get install chromium)" >&2
  exit 77
fi

packages="$here/../../server/browser"
mkdir -p "$work"
if ! cmp -s "$packages/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$packages/package.json" "$packages/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here"/*.mjs "$work/"
"$fixture" splash "$work/splash.rgb"
"$fixture" scores "$work/zero-scores.hsf"
"$fixture" reset "$work/reset-scores.hsf"
if [ "$script" = watch.mjs ]; then "$fixture" replay "$work/watch.replay"; fi
cd "$work"
exec node "$script" "$server" "$play" "$work" "$multiplier" "$addend"
