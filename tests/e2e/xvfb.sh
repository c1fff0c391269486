# xvfb.sh - sourced by the end-to-end scripts: a virtual X server on a free
# display number, optionally with a window manager.
#
#   start_xvfb 640x480x16 "$work"   # sets DISPLAY and xvfb_pid, or returns 1
#   start_openbox "$work"           # sets wm_pid, or returns 1
# The caller stops both by their pids.

# A free display from 90 up. It is ours once it answers and its lock file
# names our Xvfb (another test may have taken the number a moment earlier).
start_xvfb() {
  local screen="$1" work="$2" n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 &&
         [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  return 1
}

# openbox with its default settings, up once it has claimed the screen.
start_openbox() {
  local work="$1"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    kill -0 "$wm_pid" 2>/dev/null || return 1
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  return 1
}
