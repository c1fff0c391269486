#!/usr/bin/env bash
# Photographs the known splash, title and play frames of present_probe on a
# virtual X server: OUTDIR/splash.png, title.png, play.png (the whole screen),
# and the frames as drawn: OUTDIR/splash-drawn.png and so on.
#
# usage: present_shots.sh path/to/present_probe WxHxD OUTDIR [openbox]
# With "-" for WxHxD the screen is that of $DISPLAY, as it is. PROBE_OPTIONS
# go to the probe before the frame's name (e.g. --whole-scale).
set -u
probe="$(realpath "$1")"
screen="$2"
out="$3"
wm="${4:-}"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"

begin_x_test
probe_pid=""
stop_own() { stop_probe; }
fail() { echo "FAIL: $*" >&2; cat "$work"/probe.err >&2 2>/dev/null; exit 1; }

mkdir -p "$out"
if [ "$screen" != - ]; then
  start_xvfb 90 140 "$screen" "$work/xvfb.log" || fail "no Xvfb could be started"
  if [ "$wm" = openbox ]; then start_openbox "$work/openbox.log" || fail "openbox did not start"; fi
fi
for frame in splash title play; do
  show_probe "$probe" ${PROBE_OPTIONS:-} "$frame" "$out/$frame-drawn.png"
  sleep 0.3
  import -window root "$out/$frame.png" || fail "cannot take a screenshot"
  exec 3>&-
  wait "$probe_pid" || fail "the probe failed"
  probe_pid=""
done
