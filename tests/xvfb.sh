# xvfb.sh - sourced by the tests that run the game on a virtual X server.
#
#   start_xvfb FIRST LAST SCREEN LOG   e.g. start_xvfb 90 140 640x480x16 "$work/xvfb.log"
#
# Starts Xvfb on a free display number from FIRST to LAST and exports
# DISPLAY; sets xvfb_pid (the caller stops it). A display is ours once it
# answers and its lock file names our Xvfb (another test may have taken the
# number a moment earlier). Returns 1 when none could be started.
start_xvfb() {
  local first="$1" last="$2" screen="$3" log="$4" n
  xvfb_pid=""
  for n in $(seq "$first" "$last"); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >"$log" 2>&1 &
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

#   start_openbox LOG                  after start_xvfb: a window manager
#
# openbox with its default settings, up once it has claimed the screen; sets
# wm_pid (the caller stops it). Returns 1 when it did not come up.
start_openbox() {
  local log="$1" attempt _
  # Up to three tries: openbox gives up at once when the display it meets is
  # still busy with the previous test's window manager going away.
  for attempt in 1 2 3; do
    openbox --sm-disable >>"$log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
      kill -0 "$wm_pid" 2>/dev/null || break
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      sleep 0.1
    done
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
    echo "openbox attempt $attempt did not come up" >>"$log"
    sleep 0.5
  done
  return 1
}

# Waits up to 5 s for our child process $1 to end, and sets exit_status to
# its exit status, or to "" when it is still running then. (Not for use in
# $(...): a subshell cannot wait for its parent's children.)
wait_for_exit() {
  local pid="$1" _
  exit_status=""
  for _ in $(seq 50); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      exit_status=$?
      return 0
    fi
    sleep 0.1
  done
}
