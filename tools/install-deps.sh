#!/usr/bin/env bash
# Installs the Debian packages the project needs (tools/deps/*.txt, one
# package a line, # comments). As root it runs apt-get; otherwise it only
# names what to run.
#
# A machine on which package configuration was interrupted refuses every
# install ("dpkg was interrupted, you must manually run 'dpkg --configure -a'"),
# so as root that is finished first; without root the command is named.
# A failed "apt-get update" (a mirror or the network hiccuping) is tried once
# more before giving up.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here"/deps/*.txt | tr -d ' \t' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# dpkg's own test: a journal of unfinished work in its updates folder, or
# packages left unpacked or half-configured (dpkg --audit lists them).
dpkg_interrupted() {
  local admin="${DPKG_ADMINDIR:-/var/lib/dpkg}"
  [ -n "$(ls -A "$admin/updates" 2>/dev/null)" ] || [ -n "$(dpkg --audit 2>/dev/null)" ]
}

if [ "$(id -u)" -ne 0 ]; then
  if dpkg_interrupted; then
    echo "Package configuration was interrupted; finish it first with:" >&2
    echo "  sudo dpkg --configure -a" >&2
  fi
  echo "Missing packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if dpkg_interrupted; then
  echo "Finishing interrupted package configuration (dpkg --configure -a)" >&2
  dpkg --configure -a
fi
if ! apt-get update -qq; then
  echo "apt-get update failed; trying once more" >&2
  sleep "${APT_RETRY_PAUSE:-5}"
  apt-get update -qq
fi
apt-get install -y -qq --no-install-recommends "${missing[@]}"
