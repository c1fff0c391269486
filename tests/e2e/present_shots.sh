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

work="$(mktemp -d)"
xvfb_pid="" wm_pid="" probe_pid=""
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "FAIL: $*" >&2; cat "$work"/probe.err >&2 2>/dev/null; exit 1; }

mkdir -p "$out"
if [ "$screen" != - ]; then
  start_xvfb 90 140 "$screen" "$work/xvfb.log" || fail "no Xvfb could be started"
  if [ "$wm" = openbox ]; then start_openbox "$work/openbox.log" || fail "openbox did not start"; fi
fi
for frame in splash title play; do
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  "$probe" ${PROBE_OPTIONS:-} "$frame" "$out/$frame-drawn.png" <"$work/fifo" >"$work/probe.out" 2>"$work/probe.err" &
  probe_pid=$!
  exec 3>"$work/fifo"
  for _ in $(seq 300); do
    grep -q shown "$work/probe.out" && break
    kill -0 "$probe_pid" 2>/dev/null || fail "the probe ended early"
    sleep 0.1
  done
  grep -q shown "$work/probe.out" || fail "the probe showed nothing within 30 s"
  sleep 0.3
  import -window root "$out/$frame.png" || fail "cannot take a screenshot"
  exec 3>&-
  wait "$probe_pid" || fail "the probe failed"
  probe_pid=""
done
