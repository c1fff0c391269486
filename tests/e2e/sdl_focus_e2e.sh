#!/usr/bin/env bash
# A game pauses when its window loses the focus: on a 1920 x 1080 x 24
# virtual X server under openbox, a game is started with a click; another
# window opens and takes the focus for four seconds (at the game's start
# speed twelve blocks would come in meanwhile). Given the focus back, the
# game shows "GAME PAUSED"; P resumes it, and the board is as it was before
# the focus went: the same field, the incoming row at most a few blocks on.
#
# usage: sdl_focus_e2e.sh path/to/cylindrix
# Exit 77 (skipped) when a tool is missing; every path stops what it started.
set -u
game="$(realpath "$1")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
need_tools Xvfb xdotool import convert xdpyinfo xprop xmessage openbox awk

begin_x_test
game_pid="" other_pid=""
stop_own() {
  [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null
}
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/err.txt "$work"/out.txt; do [ -s "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2; done
  exit 1
}

start_xvfb 90 140 1920x1080x24 "$work/xvfb.log" || fail "no Xvfb could be started"
start_openbox "$work/openbox.log" || fail "openbox did not start"

# The picture fills the height: 1440 x 1080 at x 240, 2.25 screen pixels a
# game pixel.
sx() { echo $((240 + $1 * 9 / 4)); }
sy() { echo $(($1 * 9 / 4)); }
shot() { import -window root "$work/$1" || fail "cannot take a screenshot"; }
# The board of a play frame, one line a row (rows 0 to 14, the incoming row
# last), one character a cell from the cell's mean colour: "." when dark,
# else a digit naming which of red, green and blue are strong. Stars and the
# cursor's cross are too small to change a cell.
board() {
  convert "$work/$1" -crop 1440x1080+240+0 +repage -scale '20x15!' -depth 8 txt:- |
    awk -F'[ ,:()]+' 'NR > 1 {
      r = $3; g = $4; b = $5; m = r > g ? r : g; m = m > b ? m : b
      cell[$2, $1] = m < 40 ? "." : 1 + 4 * (r > 100) + 2 * (g > 100) + (b > 100)
    } END { for (y = 0; y < 15; ++y) { line = ""; for (x = 0; x < 20; ++x) line = line cell[y, x]; print line } }'
}
lit() { convert "$work/$1" -crop "$2" +repage -colorspace gray -threshold 50% -format '%[fx:round(mean*w*h)]' info:; }

run_game "$game"
client=""
for _ in $(seq 150); do
  sleep 0.2
  find_game_window
  [ -n "$client" ] || continue
  shot title.png
  # The title's bottom line is up once the splash has gone.
  [ "$(lit title.png "1280x68+$(sx 40)+$(sy 440)")" -gt 100 ] && break
done
[ -n "$client" ] || fail "no game window"

# A click starts a game: the incoming row fills from the left.
xdotool mousemove "$(sx 320)" "$(sy 240)" click 1
started=""
for _ in $(seq 50); do
  sleep 0.2
  shot play.png
  [ "$(board play.png | sed -n 15p | tr -d .)" != "" ] && { started=1; break; }
done
[ -n "$started" ] || fail "a click on the title screen started no game"
xdotool mousemove "$(sx 620)" "$(sy 10)"  # the pointer's cross on the score band, away from the board

# The board just before the focus goes, with at most 8 blocks in the
# incoming row: without the pause, the 12 blocks of four seconds would fill
# it and push the field up.
for _ in $(seq 100); do
  shot before.png
  board before.png >"$work/before.txt"
  [ "$(sed -n 15p "$work/before.txt" | tr -d . | wc -c)" -le 9 ] && break
  sleep 0.3
done
xmessage -geometry 300x100+800+400 "another window" &
other_pid=$!
for _ in $(seq 50); do
  [ "$(xdotool getactivewindow 2>/dev/null)" != "$client" ] && break
  sleep 0.1
done
[ "$(xdotool getactivewindow 2>/dev/null)" != "$client" ] || fail "the other window never took the focus"
sleep 4
xdotool windowactivate --sync "$client" 2>/dev/null || fail "the game's window could not be given the focus"
paused=""
for _ in $(seq 25); do
  sleep 0.2
  shot paused.png
  # "GAME PAUSED" at 2x across the middle, and no blocks below it.
  [ "$(lit paused.png "1440x80+240+$(sy 225)")" -gt 500 ] && [ "$(board paused.png | sed -n '10,15p' | tr -d '.\n')" = "" ] &&
    { paused=1; break; }
done
[ -n "$paused" ] || fail "the game did not show its pause with the focus back"

xdotool key p
sleep 0.3
shot after.png
board after.png >"$work/after.txt"
sed -n 2,14p "$work/before.txt" >"$work/field-before.txt"  # the field's rows 1 to 13, below the score band
sed -n 2,14p "$work/after.txt" >"$work/field-after.txt"
cmp -s "$work/field-before.txt" "$work/field-after.txt" ||
  fail "the field moved during the pause: $(paste -d' ' "$work/field-before.txt" "$work/field-after.txt" | tr '\n' '|')"
came=$(($(sed -n 15p "$work/after.txt" | tr -d . | wc -c) - $(sed -n 15p "$work/before.txt" | tr -d . | wc -c)))
# What comes between the screenshots and the focus going, and after P, on a
# busy machine.
[ "$came" -ge 0 ] && [ "$came" -le 9 ] || fail "$came blocks came in the incoming row across the pause"

# Escape ends the game, Escape on the title screen the program.
xdotool key Escape
sleep 1
xdotool key Escape
wait_for_exit "$game_pid"
[ "$exit_status" = 0 ] || fail "the game did not end with status 0 after Escape (status: ${exit_status:-still running})"
game_pid=""
echo "PASS: $came blocks across the pause"
