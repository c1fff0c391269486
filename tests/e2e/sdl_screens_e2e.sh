#!/usr/bin/env bash
# The full-screen picture on virtual X servers of five sizes, bare or under
# a window manager. On each screen a known frame (present_probe):
#   - fills the screen's height at 4:3, centred, black around it: its place
#     is worked out here from the screen's size alone;
#   - matches, pixel for pixel, the frame as drawn scaled by ImageMagick:
#     enlarged to the next whole multiple by sampling, then averaged down by
#     area to the picture's size (at a whole scale that is the sampling
#     alone), within the rounding of the screen's colour;
#   - the pointer on the picture's four corner pixels is on the game's four
#     corner pixels.
#
# usage: sdl_screens_e2e.sh path/to/present_probe [openbox]
# Exit 77 (skipped) when a tool is missing; every path stops what it started.
set -u
probe="$(realpath "$1")"
wm="${2:-}"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
need_tools Xvfb xdotool import convert compare xdpyinfo xprop ${wm:+$wm}

begin_x_test
probe_pid=""
stop_own() { stop_probe; }
screen=""
fail() {
  echo "FAIL${wm:+ ($wm)} on $screen: $*" >&2
  for f in "$work"/probe.out "$work"/probe.err; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; } >&2; done
  exit 1
}

# Waits up to 5 s for the probe's last line to read "pointer X Y".
await_pointer() {
  local want="pointer $1 $2" _
  for _ in $(seq 50); do
    [ "$(tail -n 1 "$work/probe.out")" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

for screen in 640x480x16 800x600x16 1366x768x24 1920x1080x24 2560x1440x24; do
  IFS=x read -r sw sh _ <<<"$screen"
  # The picture: as large as fits at 4:3 (never smaller than 640 x 480).
  if [ $((sw * 3)) -gt $((sh * 4)) ]; then pw=$((sh * 4 / 3)) ph=$sh; else pw=$sw ph=$((sw * 3 / 4)); fi
  px=$(((sw - pw) / 2)) py=$(((sh - ph) / 2))
  name="${screen}${wm:+-$wm}"

  start_xvfb 90 140 "$screen" "$work/xvfb.log" || fail "no Xvfb could be started"
  if [ -n "$wm" ]; then start_openbox "$work/openbox.log" || fail "$wm did not start"; fi
  show_probe "$probe" title "$work/drawn.png"
  sleep 0.5
  import -window root "$work/$name.png" || fail "cannot take a screenshot"

  # The reference screen: black, the frame scaled into the picture's place.
  whole=$(((pw + 639) / 640))
  convert "$work/drawn.png" -sample "$((whole * 100))%" -scale "${pw}x${ph}!" "$work/scaled.png" &&
    convert -size "${sw}x${sh}" xc:black "$work/scaled.png" -geometry "+$px+$py" -composite "$work/reference.png" ||
    fail "cannot make the reference"
  # On a 16-bit screen the average is rounded to 5 and 6 bits a channel,
  # twice on an edge between game pixels (across, then down).
  fuzz=1
  [ "${screen##*x}" = 16 ] && [ "$pw" != 640 ] && fuzz=4
  differ="$(compare -metric AE -fuzz "$fuzz%" "$work/$name.png" "$work/reference.png" null: 2>&1)"
  [ "$differ" = 0 ] || fail "the screen differs from the frame scaled to ${pw}x${ph}+$px+$py in $differ pixels"

  # The picture's corner pixels, the bottom-right first (the probe starts at 0, 0).
  for corner in "$((px + pw - 1)) $((py + ph - 1)) 639 479" "$px $py 0 0" "$((px + pw - 1)) $py 639 0" \
                "$px $((py + ph - 1)) 0 479"; do
    read -r ox oy gx gy <<<"$corner"
    xdotool mousemove "$ox" "$oy"
    await_pointer "$gx" "$gy" || fail "the pointer at ($ox, $oy) is not on game pixel ($gx, $gy): $(tail -n 1 "$work/probe.out")"
  done
  stop_screen
  echo "ok: $name, picture ${pw}x${ph}+$px+$py"
done
echo "PASS"
