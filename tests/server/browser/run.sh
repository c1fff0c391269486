#!/usr/bin/env bash
# Runs leaderboard.mjs (with the browser tests' page_helpers.mjs beside it):
# installs Node and npm from Debian when they are missing (as root),
# playwright-core from npm into WORK_DIR, then drives
# /usr/bin/chromium. Exits 77 (skipped) only when Chromium cannot start at all.
#   run.sh SERVER_BINARY WORK_DIR MULTIPLIER ADDEND
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="$1" work="$2" multiplier="$3" addend="$4"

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

mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/leaderboard.mjs" "$here/../../web/browser/page_helpers.mjs" "$work/"
cd "$work"
exec node leaderboard.mjs "$server" "$work/screenshots" "$multiplier" "$addend"
