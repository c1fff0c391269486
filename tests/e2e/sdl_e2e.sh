#!/usr/bin/env bash
# The real program on a virtual 640x480x16 X server: the splash shows the
# banner, the title loop runs, a click starts a game and Escape leaves it,
# Escape on the title ends the program with status 0, and without a display
# the program says why in one line and fails.
#
# usage: sdl_e2e.sh path/to/cylindrix
# Exit 77 (skipped) when a tool is missing; every path stops Xvfb and the game.
set -u

game="$(realpath "$1")"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
need_tools Xvfb xdotool import convert compare xdpyinfo xwininfo timeout

begin_x_test
game_pid=""
stop_own() { [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null; }

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && xwininfo -root -children 2>&1 | sed -n '5,$p' >&2
  for f in "$work"/out.txt "$work"/err.txt "$work"/x.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2
  done
  exit 1
}

start_xvfb 90 140 640x480x16 "$work/xvfb.log" || fail "no Xvfb could be started"

shot() { import -window root "$work/$1" || fail "cannot take a screenshot"; }
# Pixels brighter than 90% grey in a region (w x h + x + y) of a screenshot.
bright() { convert "$work/$1" -crop "$2" +repage -colorspace gray -threshold 90% -format '%[fx:round(mean*w*h)]' info:; }
# Pixels that are not black in a region.
lit() { convert "$work/$1" -crop "$2" +repage -colorspace gray -threshold 1% -format '%[fx:round(mean*w*h)]' info:; }

cd "$work" || fail "no work folder"
run_game "$game"

# The window appears with the banner line as its title.
title=""
for _ in $(seq 300); do
  title="$(xwininfo -root -children 2>>"$work/x.log" | grep -o '"Cylindrix[^"]*"' | head -n1)"
  [ -n "$title" ] && break
  kill -0 "$game_pid" 2>/dev/null || fail "the game exited during start-up"
  sleep 0.1
done
[ -n "$title" ] || fail "no game window appeared within 30 s"
[[ "$title" == *Cylindrix*1.0* ]] || fail "window title is $title"

# The splash: the banner in the middle rows, nothing above them. It stays
# for three seconds, so a few tries find it even on a busy machine.
splash_ok=""
for _ in $(seq 20); do
  shot splash.png
  if [ "$(bright splash.png 640x64+0+208)" -ge 100 ] && [ "$(lit splash.png 640x200+0+0)" -eq 0 ]; then
    splash_ok=1
    break
  fi
  sleep 0.1
done
[ -n "$splash_ok" ] || fail "no banner line on the splash (bright pixels: $(bright splash.png 640x64+0+208))"

# After the splash the title loop draws its word at the top of the screen.
title_ok=""
for _ in $(seq 100); do
  sleep 0.1
  shot title1.png
  if [ "$(lit title1.png 640x112+0+0)" -gt 0 ]; then
    title_ok=1
    break
  fi
done
[ -n "$title_ok" ] || fail "the title screen never appeared"

# The game window holds the keyboard focus; without it every key press,
# Escape included, goes to no window (there is no window manager here).
focus="$(xdotool getwindowfocus 2>>"$work/x.log")"
xwininfo -id "${focus:-0}" 2>>"$work/x.log" | grep -q '"Cylindrix' ||
  fail "the game window does not have the keyboard focus (focus: ${focus:-none})"

# The title loop keeps running: frames a few apart differ (the star field
# moves, the title word changes colour).
sleep 0.3
shot title2.png
changed="$(convert "$work/title1.png" "$work/title2.png" -compose difference -composite \
  -colorspace gray -threshold 0 -format '%[fx:round(mean*w*h)]' info:)"
[ "$changed" -gt 0 ] || fail "two title frames 0.3 s apart are the same"

# A dark red band across the top of the screen: only a game draws it.
band() {
  convert "$work/$1" -crop 96x28+2+2 +repage \
    -format '%[fx:mean.r > 0.1 && mean.g < mean.r / 2 ? 1 : 0]' info:
}
# Polls up to 10 s for the band to be there (1) or gone (0).
wait_band() {
  for _ in $(seq 50); do
    shot "$2"
    [ "$(band "$2")" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

# A left click starts a game; Escape in the game goes back to the title screen.
xdotool mousemove 320 240 click 1
wait_band 1 play.png || fail "a click on the title screen started no game"
xdotool key Escape
wait_band 0 title3.png || fail "Escape did not end the game"

# Escape on the title screen ends the program with status 0.
sleep 0.3  # a few frames into the title loop; keys pressed before it are flushed
xdotool key Escape
wait_for_exit "$game_pid"
status=$exit_status
[ -n "$status" ] || fail "the game did not end within 5 s of Escape"
game_pid=""
[ "$status" -eq 0 ] || fail "exit status $status after Escape"

# Without a display the program must not run on a driver that shows nothing
# (SDL falls back to "offscreen"): it says why in one line on stderr and
# ends with status 1. No driver is forced here, and no Wayland session is
# left for SDL to find. Once with DISPLAY unset, once naming a display no
# server answers on.
dead=""
for n in $(seq 141 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { dead=":$n"; break; }
done
[ -n "$dead" ] || fail "no unused display number"
for where in unset "$dead"; do
  status=0
  if [ "$where" = unset ]; then set -- -u DISPLAY; else set -- DISPLAY="$where"; fi
  env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR "$@" \
    SDL_AUDIODRIVER=dummy timeout 20 "$game" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ "$status" -eq 1 ] || fail "with DISPLAY $where the status was $status (124: still running after 20 s)"
  [ "$(wc -l <"$work/err.txt")" -eq 1 ] && grep -q "^cylindrix: cannot open a display.*: ." "$work/err.txt" ||
    fail "with DISPLAY $where stderr was not one line giving the reason"
  [ ! -s "$work/out.txt" ] || fail "with DISPLAY $where the game went on to print: $(cat "$work/out.txt")"
done

echo "PASS"
