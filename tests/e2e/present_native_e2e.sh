#!/usr/bin/env bash
# Known frames (present_probe) on a 640 x 480 x 16 virtual X server, where the
# window's memory holds the game's own pixel format and the canvas draws
# straight in it: every screenshot matches the frame as drawn, pixel for pixel.
#
# usage: present_native_e2e.sh path/to/present_probe
# Exit 77 (skipped) when a tool is missing.
set -u
probe="$(realpath "$1")"
here="$(dirname "$(realpath "$0")")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
need_tools Xvfb import convert compare xdpyinfo
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$here/present_shots.sh" "$probe" 640x480x16 "$work" || { echo "FAIL: the probe could not show its frames" >&2; exit 1; }
for frame in splash title play; do
  differ="$(compare -metric AE -fuzz 1% "$work/$frame.png" "$work/$frame-drawn.png" null: 2>&1)"
  [ "$differ" = 0 ] || { echo "FAIL: the $frame frame on screen differs from the frame drawn in $differ pixels" >&2; exit 1; }
done
echo "ok: splash, title and play shown as drawn"
