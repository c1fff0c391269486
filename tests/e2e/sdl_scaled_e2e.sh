#!/usr/bin/env bash
# The desktop fallback with --whole-scale on a 1920 x 1080 x 24 virtual X
# server, which has no 640 x 480 mode: the whole picture at 2x (1280 x 960),
# centred on black, with or without a window manager to make the window
# cover the screen.
#   - known frames (present_probe) match the frames as drawn, pixel for pixel
#     at 2x, and everything around them is black;
#   - the real game shows its whole title screen, a click starts a game, the
#     pointer lands on the game pixel under it and a click on a pair of
#     blocks clears them.
#
# usage: sdl_scaled_e2e.sh path/to/cylindrix path/to/present_probe [openbox]
# Exit 77 (skipped) when a tool is missing; every path stops what it started.
set -u
game="$(realpath "$1")"
probe="$(realpath "$2")"
wm="${3:-}"
here="$(dirname "$(realpath "$0")")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
need_tools Xvfb xdotool import convert compare xdpyinfo xwininfo xprop python3 ${wm:+$wm}

begin_x_test
game_pid=""
stop_own() { [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null; }
fail() {
  echo "FAIL${wm:+ ($wm)}: $*" >&2
  for f in "$work"/err.txt "$work"/out.txt; do [ -s "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2; done
  exit 1
}

start_xvfb 90 140 1920x1080x24 "$work/xvfb.log" || fail "no Xvfb could be started"
if [ -n "$wm" ]; then start_openbox "$work/openbox.log" || fail "$wm did not start"; fi

# The picture's place at 2x on 1920 x 1080, and a game point's screen point.
readonly X0=320 Y0=60
sx() { echo $((X0 + 2 * $1)); }
sy() { echo $((Y0 + 2 * $1)); }
shot() { import -window root "$work/$1" || fail "cannot take a screenshot"; }
# Pixels that are not black, in a region (w x h + x + y) or, with "outside",
# everywhere but the picture.
lit() {
  if [ "$2" = outside ]; then
    convert "$work/$1" -fill black -draw "rectangle $X0,$Y0 $((X0 + 1279)),$((Y0 + 959))" \
      -colorspace gray -threshold 1% -format '%[fx:round(mean*w*h)]' info:
  else
    convert "$work/$1" -crop "$2" +repage -colorspace gray -threshold 1% -format '%[fx:round(mean*w*h)]' info:
  fi
}
# One pixel as "r,g,b".
pixel() { convert "$work/$1" -crop "1x1+$2+$3" -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:; }

# Known frames: each game pixel a 2 x 2 square of its own colour (within the
# rounding of a 16-bit colour to 24 bits), nothing outside.
PROBE_OPTIONS=--whole-scale bash "$here/present_shots.sh" "$probe" - "$work/probe" ||
  fail "the probe could not show its frames"
for frame in splash title play; do
  cp "$work/probe/$frame.png" "$work/probe-$frame.png"
  convert "$work/probe/$frame.png" -crop 1280x960+$X0+$Y0 +repage -sample 50% "$work/probe/$frame-half.png"
  differ="$(compare -metric AE -fuzz 1% "$work/probe/$frame-half.png" "$work/probe/$frame-drawn.png" null: 2>&1)"
  [ "$differ" = 0 ] || fail "the $frame frame at 2x differs from the frame drawn in $differ pixels"
  [ "$(lit "probe/$frame.png" outside)" -eq 0 ] || fail "the $frame frame has lit pixels outside the picture"
done

# The real game.
run_game "$game" --whole-scale

# The whole title screen: its word at the top, and the bottom line from its
# left quarter to its right quarter (a window left at 640 x 480 showed only
# the middle of it); black around the picture.
title_ok=""
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.2
  kill -0 "$game_pid" 2>/dev/null || fail "the game exited"
  shot title.png
  if [ "$(lit title.png 1280x200+$X0+$Y0)" -gt 0 ] && [ "$(lit title.png 320x80+$X0+$((Y0 + 880)))" -gt 0 ] &&
     [ "$(lit title.png 320x80+$((X0 + 960))+$((Y0 + 880)))" -gt 0 ]; then
    title_ok=1
    break
  fi
done
[ -n "$title_ok" ] || fail "the whole title screen never showed"
[ "$(lit title.png outside)" -eq 0 ] || fail "lit pixels outside the picture on the title screen"

# A click starts a game: the dark red band across the top.
band() {
  convert "$work/$1" -crop 192x56+$(sx 2)+$(sy 2) +repage \
    -format '%[fx:mean.r > 0.1 && mean.g < mean.r / 2 ? 1 : 0]' info:
}
xdotool mousemove "$(sx 320)" "$(sy 240)" click 1
started=""
for _ in $(seq 50); do
  shot play.png
  [ "$(band play.png)" = 1 ] && { started=1; break; }
  sleep 0.2
done
[ -n "$started" ] || fail "a click on the title screen started no game"

# The pointer over game pixel (100, 80), an empty part of the board: the
# trail's newest cross (yellow) is drawn there.
xdotool mousemove "$(sx 100)" "$(sy 80)"
sleep 0.5
shot cross.png
yellow="$(convert "$work/cross.png" -crop 41x41+$(($(sx 100) - 20))+$(($(sy 80) - 20)) +repage \
  -fx 'r > 0.7 && g > 0.7 && b < 0.4 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:)"
[ "$yellow" -gt 0 ] || fail "no cursor cross under the pointer at game (100, 80)"

# A click on one of two same-coloured neighbours in the bottom row of the
# field clears them and scores: the score line changes. The board may have
# been pushed up between the screenshot and the click, so a few tries.
scored=""
for _ in 1 2 3; do
  shot board.png
  target=""
  prev=""
  for c in $(seq 0 19); do
    p="$(pixel board.png "$(sx $((32 * c + 16)))" "$(sy $((32 * 13 + 16)))")"
    if [ "$p" = "$prev" ] && [ "$p" != "0,0,0" ]; then target=$c; break; fi
    prev="$p"
  done
  [ -n "$target" ] || { sleep 1; continue; }
  convert "$work/board.png" -crop 480x56+$(sx 200)+$(sy 0) +repage "$work/score-before.png"
  xdotool mousemove "$(sx $((32 * target + 16)))" "$(sy $((32 * 13 + 16)))" click 1
  for _ in $(seq 15); do
    sleep 0.2
    shot after.png
    convert "$work/after.png" -crop 480x56+$(sx 200)+$(sy 0) +repage "$work/score-after.png"
    if [ "$(compare -metric AE "$work/score-before.png" "$work/score-after.png" null: 2>&1)" != 0 ]; then
      scored=1
      break 2
    fi
  done
done
[ -n "$scored" ] || fail "a click on a pair of blocks scored nothing"

# Escape ends the game, Escape on the title screen the program.
xdotool key Escape
sleep 1
xdotool key Escape
wait_for_exit "$game_pid"
status=$exit_status
[ "$status" = 0 ] || fail "the game did not end with status 0 after Escape (status: ${status:-still running})"
game_pid=""
echo "PASS"
