# xvfb.sh - sourced by the tests that run the game on a virtual X server.
#
# A test script's outline:
#   need_tools Xvfb xdotool ...        skipped (exit 77) unless all are there
#   begin_x_test                       $work, and the traps that clean up
#   start_xvfb ... || fail "..."       a screen
#   start_openbox ... || fail "..."    and a window manager on it, if wanted
#   run_game / show_probe              what the test looks at
# The script defines fail, and stop_own when it starts processes of its own
# (the game, a probe, another client): stop_screen stops those first.

#   need_tools TOOL...
#
# Exits with status 77 (the test is skipped) when a tool is not installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

#   begin_x_test
#
# Makes the work folder $work and sets the traps for every way out: the
# screen and all on it stopped (stop_screen), the screenshots in $work
# copied to the folder E2E_KEEP names, when it is set (for comparing runs),
# and $work removed. INT, TERM and HUP end the script with status 1.
begin_x_test() {
  work="$(mktemp -d)"
  xvfb_pid="" wm_pid=""
  trap end_x_test EXIT
  trap 'exit 1' INT TERM HUP
}
end_x_test() {
  stop_screen
  [ -n "${E2E_KEEP:-}" ] && mkdir -p "$E2E_KEEP" && cp "$work"/*.png "$E2E_KEEP"/ 2>/dev/null
  rm -rf "$work"
}

#   stop_screen
#
# Stops by pid what runs on the screen: the script's own processes (its
# stop_own, when it has one), then openbox, then Xvfb; waits for them all.
# Another screen may be started after it.
stop_screen() {
  if declare -F stop_own >/dev/null; then stop_own; fi
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  wm_pid="" xvfb_pid=""
}

#   start_xvfb FIRST LAST SCREEN LOG   e.g. start_xvfb 90 140 640x480x16 "$work/xvfb.log"
#
# Starts Xvfb on a free display number from FIRST to LAST and exports
# DISPLAY; sets xvfb_pid (the caller stops it, e.g. with stop_screen). A
# display is ours once it answers and its lock file names our Xvfb (another
# test may have taken the number a moment earlier). Returns 1 when none
# could be started.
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

#   start_openbox LOG [OPTION...]      after start_xvfb: a window manager
#
# openbox, with its default settings unless OPTIONs say otherwise (e.g.
# --config-file FILE), up once it has claimed the screen; sets wm_pid
# (stop_screen stops it). Returns 1 when it did not come up.
start_openbox() {
  local log="$1" attempt _
  shift
  # Up to three tries: openbox gives up at once when the display it meets is
  # still busy with the previous test's window manager going away.
  for attempt in 1 2 3; do
    openbox --sm-disable "$@" >>"$log" 2>&1 &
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

#   show_probe PROBE ARG...            after start_xvfb: a known frame
#
# Starts present_probe with its ARGs, reading from a fifo this shell holds
# open as fd 3 (the probe ends once fd 3 is closed: stop_probe), writing to
# $work/probe.out and probe.err; sets probe_pid. Returns once the probe says
# its frame is shown; fails the test (the script's fail) when the probe
# ends first or shows nothing within 30 s.
show_probe() {
  local _
  rm -f "$work/fifo" "$work/probe.out"
  mkfifo "$work/fifo"
  "$@" <"$work/fifo" >"$work/probe.out" 2>"$work/probe.err" &
  probe_pid=$!
  exec 3>"$work/fifo"
  for _ in $(seq 300); do
    grep -qs shown "$work/probe.out" && break
    kill -0 "$probe_pid" 2>/dev/null || fail "the probe ended early"
    sleep 0.1
  done
  grep -qs shown "$work/probe.out" || fail "the probe showed nothing within 30 s"
}

# Closes the probe's input and stops it by pid (for a script's stop_own).
stop_probe() {
  exec 3>&-
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
  probe_pid=""
}

#   run_game GAME [OPTION...]          after start_xvfb: the game
#
# Starts the game in $work without sound (SDL's dummy audio driver), its
# output in $work/out.txt and err.txt; sets game_pid (for the script's
# stop_own).
run_game() {
  (cd "$work" && SDL_AUDIODRIVER=dummy exec "$@" >"$work/out.txt" 2>"$work/err.txt") &
  game_pid=$!
}

# Sets client to the id of the game's window, "" while it has none; fails
# the test (the script's fail) once the game has ended.
find_game_window() {
  kill -0 "$game_pid" 2>/dev/null || fail "the game exited"
  client="$(xdotool search --name '^Cylindrix' 2>/dev/null | head -n 1)"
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
