#!/usr/bin/env bash
# The game's window under a window manager (openbox) on virtual X servers:
#   - with --window, the largest whole scale whose window, frame included,
#     fits the usable desktop, centred there: on 2560 x 1440 and 1920 x 1080
#     that is 2x, and on 1920 x 1080 with a 120-pixel panel margin at the
#     top it is 1x;
#   - full screen and windowed, every window is shown at its final size and
#     place: none changes size or place once shown (a decorated 640 x 480
#     window before full screen did).
#
# usage: sdl_window_e2e.sh path/to/cylindrix
# Exit 77 (skipped) when a tool is missing; every path stops what it started.
set -u
game="$(realpath "$1")"
here="$(dirname "$(realpath "$0")")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
need_tools Xvfb xdotool import convert xdpyinfo xwininfo xprop xev openbox python3 stdbuf

begin_x_test
xev_pid="" game_pid=""
stop_own() {
  [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null
  [ -n "$xev_pid" ] && kill "$xev_pid" 2>/dev/null
  game_pid="" xev_pid=""
}
case_name=""
fail() {
  echo "FAIL ($case_name): $*" >&2
  for f in "$work"/err.txt "$work"/out.txt; do [ -s "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2; done
  exit 1
}

# An openbox with a top margin of $1 pixels: the usable desktop loses them.
margin_config() {
  cat >"$work/rc.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>$1</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
EOF
}

# Starts the game on a fresh screen $1 under openbox with a top margin of $2,
# with the game's options after that, and waits for its window (sets $client,
# the window's id) to show something (the splash).
start_game() {
  local screen="$1" margin="$2" _
  shift 2
  start_xvfb 90 140 "$screen" "$work/xvfb.log" || fail "no Xvfb could be started"
  margin_config "$margin"
  start_openbox "$work/openbox.log" --config-file "$work/rc.xml" || fail "openbox did not start"
  stdbuf -oL xev -root -event substructure >"$work/xev.txt" 2>&1 &
  xev_pid=$!
  sleep 0.3
  run_game "$game" "$@"
  client=""
  for _ in $(seq 150); do
    sleep 0.2
    find_game_window
    [ -n "$client" ] || continue
    xwininfo -id "$client" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    import -window "$client" "$work/shot.png" 2>/dev/null || continue
    [ "$(convert "$work/shot.png" -threshold 5% -format '%[fx:round(mean*w*h)]' info:)" -gt 100 ] && return 0
  done
  fail "the window never showed a picture"
}

# Stops watching the screen and checks that no window moved once shown.
check_first_map() {
  kill "$xev_pid" 2>/dev/null
  wait "$xev_pid" 2>/dev/null
  xev_pid=""
  local moved
  moved="$(python3 "$here/first_map.py" "$work/xev.txt")"
  [ -z "$moved" ] || fail "a window changed once shown: $moved"
}

# The client's rectangle on the screen (cx cy cw ch) and its frame's
# extents (fl fr ft fb).
read_window() {
  local info
  info="$(xwininfo -id "$client")"
  cx="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
  cy="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
  cw="$(sed -n 's/.*Width: *//p' <<<"$info")"
  ch="$(sed -n 's/.*Height: *//p' <<<"$info")"
  read -r fl fr ft fb <<<"$(xprop -id "$client" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ',')"
  [ -n "$fb" ] || fail "the window manager gave the window no frame extents"
}

# --window: (screen, panel margin, expected scale)
for row in "2560x1440x24 0 2" "1920x1080x24 0 2" "1920x1080x24 120 1"; do
  read -r screen margin scale <<<"$row"
  case_name="--window on $screen, top margin $margin"
  start_game "$screen" "$margin" --window
  sleep 0.5
  check_first_map
  read_window
  read -r ux uy uw uh <<<"$(xprop -root _NET_WORKAREA | sed -n 's/.* = //p' | tr -d ',' | cut -d' ' -f1-4)"
  [ "$uy" = "$margin" ] || fail "the usable desktop starts at y $uy, not $margin"
  [ "$cw" = $((640 * scale)) ] && [ "$ch" = $((480 * scale)) ] ||
    fail "the window is ${cw}x$ch, not $((640 * scale))x$((480 * scale))"
  # The frame's rectangle, inside the usable desktop and centred there.
  x0=$((cx - fl)) y0=$((cy - ft)) x1=$((cx + cw + fr)) y1=$((cy + ch + fb))
  [ "$x0" -ge "$ux" ] && [ "$y0" -ge "$uy" ] && [ "$x1" -le $((ux + uw)) ] && [ "$y1" -le $((uy + uh)) ] ||
    fail "the frame ($x0,$y0)-($x1,$y1) leaves the usable desktop ${uw}x$uh+$ux+$uy"
  dx=$(((x0 - ux) - (ux + uw - x1))) dy=$(((y0 - uy) - (uy + uh - y1)))
  [ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] || fail "the frame is off centre by ($dx, $dy)"
  # The next scale would not fit.
  [ $((640 * (scale + 1) + fl + fr)) -gt "$uw" ] || [ $((480 * (scale + 1) + ft + fb)) -gt "$uh" ] ||
    fail "a window at $((scale + 1))x would fit too"
  import -window root "$work/window-$screen-$margin.png"
  echo "ok: $case_name: ${cw}x$ch at ($cx, $cy), frame $fl $fr $ft $fb"
  stop_screen
done

# Full screen: the window is shown covering the screen, and stays so.
case_name="full screen on 1920x1080x24"
start_game 1920x1080x24 0
sleep 0.5
check_first_map
read_window
[ "$cx $cy $cw $ch" = "0 0 1920 1080" ] || fail "the window is ${cw}x$ch+$cx+$cy, not the whole screen"
echo "ok: $case_name"
stop_screen
echo "PASS"
