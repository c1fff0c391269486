#!/usr/bin/env bash
# Installs the three Debian packages on this machine, as a player and an
# operator would, checks them, and purges them again:
#   - apt-get installs the .deb files (dependencies from the system); the
#     browser edition's (cylindrix-web) is the build's or, when the build
#     names none, one made from a stand-in folder (web_files.sh);
#   - `cylindrix --version` and `--help` answer, an unknown option exits 2;
#   - the game, started by the menu entry's Exec line under Xvfb with
#     XDG_DATA_HOME in a temporary folder, quits on Escape and leaves its
#     score file in $XDG_DATA_HOME/cylindrix and nowhere else;
#   - `cylindrix` typed without options keeps its scores in the same data
#     folder (here $HOME/.local/share/cylindrix), not the working folder;
#   - `cylindrix --window --dir .` opens a window at the largest whole scale
#     and keeps its scores in the working folder;
#   - the server package made its user, state folder and settings file
#     (mode 640, group cylindrix-server, naming the service's database); the
#     installed server, run as that user with a settings file on a free
#     loopback port, serves the score list and, from where cylindrix-web
#     put them, the browser edition's files under /play/ (gzip when asked),
#     and stops on SIGTERM;
#   - where systemd does not run, the installation says in one line how to
#     start the server by hand; that command, with no settings named (the
#     address and port moved to a free loopback port by the environment),
#     runs the service on the package's settings file;
#   - the operator's commands with no settings named: refused in one line
#     before the service made its database (and none made); then, with the
#     service running as above, a post listed as that user, hidden
#     as root and gone from the list, a backup taken, and restored with the
#     service stopped, owned by the service's user, serving the same list;
#   - many_servers_test.sh: "Running many servers" of the server's README;
#   - apt-get purge removes all three cleanly, and the links that enabled
#     instances of the template unit.
#
# usage: install_test.sh BUILD_DIR
# Needs root (it changes the system); exit 77 (skipped) without it, when a
# tool is missing, or when any of the packages is already installed (a real
# installation is never touched).
set -u
build="$(realpath "$1")"
[ "$(id -u)" -eq 0 ] || { echo "skipped: installing the packages needs root"; exit 77; }
for tool in cpack apt-get dpkg-deb Xvfb xdotool xdpyinfo xwininfo curl setpriv; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
for p in cylindrix cylindrix-server cylindrix-web; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "skipped: $p is already installed here"
    exit 77
  fi
done

work="$(mktemp -d)"
chmod 755 "$work"
installed=""
xvfb_pid=""
game_pid=""
server_pid=""
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }
cleanup() {
  [ -n "$game_pid" ] && kill -9 "$game_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  [ -n "$installed" ] && apt_get purge cylindrix cylindrix-server cylindrix-web >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.txt; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; } >&2
  done
  exit 1
}

# --- install
cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 || fail "cpack failed"
source "$(dirname "${BASH_SOURCE[0]}")/web_files.sh"
web_package "$build" "$work/debs" >"$work/web-deb.log" 2>&1 || fail "no cylindrix-web package"
debs=("$work"/debs/cylindrix_*.deb "$work"/debs/cylindrix-server_*.deb "$WEB_DEB")
[ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] && [ -f "${debs[2]}" ] || fail "cpack made no packages"
installed=1
apt_get install --no-install-recommends "${debs[@]}" >"$work/apt-install.log" 2>&1 || fail "apt-get install failed"

# --- the game's command line
out="$(/usr/games/cylindrix --version)" || fail "--version exit status $?"
[[ "$out" == "cylindrix "[0-9]* ]] || fail "--version printed: $out"
out="$(/usr/games/cylindrix --help)" || fail "--help exit status $?"
[[ "$out" == Usage:* && "$out" == *--window* && "$out" == *--marks* ]] || fail "--help printed: $out"
status=0
/usr/games/cylindrix --no-such-option >"$work/bad-out.txt" 2>"$work/bad-err.txt" || status=$?
[ "$status" -eq 2 ] && [ ! -s "$work/bad-out.txt" ] && grep -q '^Usage:' "$work/bad-err.txt" ||
  fail "an unknown option gave status $status"
man -w cylindrix >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "man cylindrix finds no page"

# --- the game from the menu, on a virtual screen bigger than 640 x 480
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/xvfb.sh"
start_xvfb 150 200 1600x1200x24 "$work/xvfb.log" || fail "no Xvfb could be started"

# Starts a command in the background in $work/cwd and waits for its window.
start_game() {
  (cd "$work/cwd" && exec env SDL_AUDIODRIVER=dummy "$@" >"$work/game-out.txt" 2>"$work/game-err.txt") &
  game_pid=$!
  for _ in $(seq 300); do
    xwininfo -root -children 2>/dev/null | grep -q '"Cylindrix' && return 0
    kill -0 "$game_pid" 2>/dev/null || fail "the game exited during start-up"
    sleep 0.1
  done
  fail "no game window within 30 s"
}
# Escape until the program ends (presses during the 3 s splash are flushed
# on entry to the title screen); fails unless it ends with status 0 in 30 s.
quit_game() {
  for _ in $(seq 60); do
    xdotool key Escape 2>/dev/null
    sleep 0.5
    if ! kill -0 "$game_pid" 2>/dev/null; then
      wait "$game_pid"
      local status=$?
      game_pid=""
      [ "$status" -eq 0 ] || fail "the game ended with status $status"
      return 0
    fi
  done
  fail "Escape did not end the game within 30 s"
}

desktop="$(ls /usr/share/applications/*ylindrix*.desktop)"
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
[[ "$exec_line" != *[\"\'\\\$\`%]* ]] || fail "the Exec line needs unquoting this test does not do: $exec_line"
read -r -a exec_words <<<"$exec_line"
mkdir -p "$work/cwd" "$work/home"
data="$work/data"  # not there yet: the game makes $data/cylindrix
start_game env HOME="$work/home" XDG_DATA_HOME="$data" "${exec_words[@]}"
quit_game
[ "$(stat -c %s "$data/cylindrix/cylindrix.hsf" 2>/dev/null)" = 3508 ] ||
  fail "no 3508-byte score file in \$XDG_DATA_HOME/cylindrix: $(ls -lR "$work" 2>&1)"
[ -z "$(ls -A "$work/cwd")" ] || fail "the menu entry's game wrote into its working folder"
[ -z "$(ls -A "$work/home")" ] || fail "with XDG_DATA_HOME set, the game wrote into HOME"

# Typed in a terminal without options: the same one table, in the data home
# ($HOME/.local/share when XDG_DATA_HOME is unset), not the working folder.
start_game env -u XDG_DATA_HOME HOME="$work/home" /usr/games/cylindrix
quit_game
[ "$(stat -c %s "$work/home/.local/share/cylindrix/cylindrix.hsf" 2>/dev/null)" = 3508 ] ||
  fail "no 3508-byte score file in \$HOME/.local/share/cylindrix: $(ls -lR "$work" 2>&1)"
[ -z "$(ls -A "$work/cwd")" ] || fail "the game typed without options wrote into its working folder"

# --window: 1600 x 1200 holds the picture twice over (1280 x 960), not three
# times; with no window manager the window sits exactly in the middle.
start_game /usr/games/cylindrix --window --dir .
geometry=""
for _ in $(seq 50); do
  geometry="$(xwininfo -root -children 2>/dev/null |
              sed -n 's/.*"Cylindrix[^"]*"[^)]*)[[:space:]]*\([0-9]*x[0-9]*+[0-9]*+[0-9]*\).*/\1/p' | head -n1)"
  [ "$geometry" = 1280x960+160+120 ] && break
  sleep 0.1
done
[ "$geometry" = 1280x960+160+120 ] || fail "the --window window is $geometry, not 1280x960+160+120"
quit_game
[ -f "$work/cwd/cylindrix.hsf" ] || fail "--dir . did not put the score file in the working folder"

# --- the server package
getent passwd cylindrix-server >/dev/null || fail "no cylindrix-server user"
[ "$(stat -c '%U %a' /var/lib/cylindrix-server)" = "cylindrix-server 750" ] ||
  fail "/var/lib/cylindrix-server is $(stat -c '%U %a' /var/lib/cylindrix-server)"
[ "$(stat -c '%U %G %a' /etc/cylindrix-server.env)" = "root cylindrix-server 640" ] ||
  fail "/etc/cylindrix-server.env is $(stat -c '%U %G %a' /etc/cylindrix-server.env), not root cylindrix-server 640"
grep -qx 'CYLINDRIX_SERVER_DATABASE=/var/lib/cylindrix-server/scores.sqlite' /etc/cylindrix-server.env ||
  fail "the settings do not name the service's database"
grep -q '^CYLINDRIX_SERVER_SOLUTION_MULTIPLIER=' /etc/cylindrix-server.env || fail "no solution constant in the settings"
grep -q '^ExecStart=/usr/sbin/cylindrix-server$' /lib/systemd/system/cylindrix-server.service || fail "unit ExecStart"

state="$work/state"
mkdir -p "$state"
chown cylindrix-server:cylindrix-server "$state"
cat >"$state/settings.conf" <<EOF2
Address = 127.0.0.1
Port = 0
PortFile = $state/port
Database = $state/scores.sqlite
EOF2
setpriv --reuid=cylindrix-server --regid=cylindrix-server --clear-groups /usr/sbin/cylindrix-server --config "$state/settings.conf" \
  >"$work/server-out.txt" 2>"$work/server-err.txt" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$state/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server exited at start"
  sleep 0.1
done
port="$(cat "$state/port" 2>/dev/null)"
[ -n "$port" ] || fail "the server wrote no port within 10 s"
list="$(curl -sS --max-time 10 "http://127.0.0.1:$port/cylindrix/getScores.php")" || fail "no answer from the server"
[[ "$list" == *bof* ]] || fail "the score list has no bof line: $list"
# The browser edition from where its package put it (the default WebRoot).
play="http://127.0.0.1:$port/play/"
curl -sS --max-time 10 -D "$work/play-head.txt" -o "$work/play-page.html" "$play" || fail "no answer for /play/"
grep -qi '^content-type: text/html' "$work/play-head.txt" || fail "/play/ is not HTML: $(cat "$work/play-head.txt")"
cmp -s "$work/play-page.html" /usr/share/cylindrix-web/play/index.html || fail "/play/ is not the installed index.html"
packed="$(cd /usr/share/cylindrix-web/play && find . -type f -name '*.gz' | head -n1)"
if [ -n "$packed" ]; then
  name="${packed#./}"
  name="${name%.gz}"
  curl -sS --max-time 10 -H 'Accept-Encoding: gzip' -D "$work/packed-head.txt" -o "$work/packed.bin" "$play$name" ||
    fail "no answer for $name"
  grep -qi '^content-encoding: gzip' "$work/packed-head.txt" || fail "$name not sent as gzip: $(cat "$work/packed-head.txt")"
  cmp -s "$work/packed.bin" "/usr/share/cylindrix-web/play/$name.gz" || fail "the gzip sent for $name is not $name.gz"
fi
kill -TERM "$server_pid"
status=""
for _ in $(seq 100); do
  kill -0 "$server_pid" 2>/dev/null || { wait "$server_pid"; status=$?; break; }
  sleep 0.1
done
server_pid=""
[ "$status" = 0 ] || fail "the server's status after SIGTERM was ${status:-none (still running)}"
[ "$(stat -c %U "$state/scores.sqlite")" = cylindrix-server ] || fail "the database is not the service user's"

# --- the operator's commands on the service's own list
as_service() { setpriv --reuid=cylindrix-server --regid=cylindrix-server --clear-groups "$@"; }
live=/var/lib/cylindrix-server/scores.sqlite
status=0
(cd "$state" && as_service /usr/sbin/cylindrix-server admin list) >"$work/admin-out.txt" 2>"$work/admin-err.txt" || status=$?
[ "$status" = 1 ] && [ "$(wc -l <"$work/admin-err.txt")" = 1 ] && grep -q "no database at $live" "$work/admin-err.txt" ||
  fail "admin list before the service ran: status $status, $(cat "$work/admin-err.txt")"
[ ! -e "$live" ] && [ ! -e "$state/cylindrix-scores.sqlite" ] || fail "admin list made a database"

# The service as the installation's line says to start it where systemd
# does not run (as its unit runs it where it does), on a free loopback port.
if [ -d /run/systemd/system ]; then
  by_hand="setpriv --reuid=cylindrix-server --regid=cylindrix-server --clear-groups /usr/sbin/cylindrix-server"
else
  hint="$(grep '^cylindrix-server: systemd does not run here' "$work/apt-install.log" | tr -d '\r')"  # apt ends lines with CR LF
  [ "$(wc -l <<<"$hint")" = 1 ] && [[ "$hint" == *"start it by hand with: "*" &" ]] ||
    fail "the installation did not say in one line how to start the server: $(cat "$work/apt-install.log")"
  by_hand="${hint#*start it by hand with: }"
  by_hand="${by_hand% &}"
fi
read -r -a by_hand <<<"$by_hand"
start_service() {
  (cd / && CYLINDRIX_SERVER_ADDRESS=127.0.0.1 CYLINDRIX_SERVER_PORT=0 \
     CYLINDRIX_SERVER_PORT_FILE=/var/lib/cylindrix-server/port exec "${by_hand[@]}") >>"$work/service-out.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s /var/lib/cylindrix-server/port ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the service exited at start"
    sleep 0.1
  done
  port="$(cat /var/lib/cylindrix-server/port 2>/dev/null)"
  [ -n "$port" ] || fail "the service wrote no port within 10 s"
}
stop_service() {
  kill -TERM "$server_pid"
  wait "$server_pid" || fail "the service's status after SIGTERM was $?"
  server_pid=""
  rm -f /var/lib/cylindrix-server/port
}
game_list() { curl -sS --max-time 10 "http://127.0.0.1:$port/cylindrix/getScores.php"; }
start_service
value() { sed -n "s/^CYLINDRIX_SERVER_$1=//p" /etc/cylindrix-server.env; }
challenge="$(curl -sS --max-time 10 "http://127.0.0.1:$port/cylindrix/challenge.php")"
record="$(sed -n 2p <<<"$challenge")" number="$(sed -n 3p <<<"$challenge")"
solution=$(( (number * $(value SOLUTION_MULTIPLIER) + $(value SOLUTION_ADDEND)) & 0xffffffff ))
answer="$(curl -sS --max-time 10 --data "recID=$record&solution=$solution&name=OPERATOR&level=0&score=4242" \
          "http://127.0.0.1:$port/cylindrix/updateScores.php")"
[ "$(sed -n 2p <<<"$answer")" = 0 ] || fail "the post answered: $answer"
listed="$(cd "$state" && as_service /usr/sbin/cylindrix-server admin list)" || fail "admin list as the service's user failed"
id="$(awk -F '\t' '$5 == "OPERATOR" { print $1 }' <<<"$listed")"
[ -n "$id" ] || fail "admin list as the service's user does not show the post: $listed"
/usr/sbin/cylindrix-server admin hide "$id" --reason "install test" >"$work/admin-out.txt" 2>&1 ||
  fail "admin hide as root: $(cat "$work/admin-out.txt")"
for _ in $(seq 50); do
  [[ "$(game_list)" != *OPERATOR* ]] && break
  sleep 0.1
done
[[ "$(game_list)" != *OPERATOR* ]] || fail "the hidden entry is still on the list"
[ "$(stat -c %U "$live")" = cylindrix-server ] || fail "the admin commands changed the database's owner"
/usr/sbin/cylindrix-server admin backup "$work/backup.sqlite" >"$work/admin-out.txt" 2>&1 ||
  fail "admin backup: $(cat "$work/admin-out.txt")"
saved="$(game_list)"
/usr/sbin/cylindrix-server admin unhide "$id" --reason "install test" >/dev/null 2>&1 || fail "admin unhide"
mode="$(stat -c %a "$live")"
stop_service
/usr/sbin/cylindrix-server admin restore "$work/backup.sqlite" >"$work/admin-out.txt" 2>&1 ||
  fail "admin restore: $(cat "$work/admin-out.txt")"
[ "$(stat -c "%U %G %a" "$live")" = "cylindrix-server cylindrix-server $mode" ] ||
  fail "the restored database is $(stat -c "%U %G %a" "$live")"
start_service
[ "$(game_list)" = "$saved" ] || fail "the restored list differs: $(game_list)"
stop_service

# --- several servers, as the server's README says
status=0
bash "$(dirname "${BASH_SOURCE[0]}")/many_servers_test.sh" >"$work/many-servers.log" 2>&1 || status=$?
if [ "$status" = 0 ] || [ "$status" = 77 ]; then
  echo "many servers: $(tail -n 1 "$work/many-servers.log")"
elif [ "$status" != 0 ]; then
  tail -n 40 "$work/many-servers.log" >&2
  fail "many_servers_test.sh"
fi

# --- remove both, after enabling instances of the template unit
systemctl enable cylindrix-server@8081.service cylindrix-server@8082.service >"$work/enable.log" 2>&1 ||
  fail "systemctl enable cylindrix-server@8081"
compgen -G '/etc/systemd/system/*.wants/cylindrix-server@8081.service' >/dev/null || fail "no link for the instance"
apt_get purge cylindrix cylindrix-server cylindrix-web >"$work/apt-purge.log" 2>&1 || fail "apt-get purge failed"
installed=""
for path in /usr/games/cylindrix /usr/sbin/cylindrix-server /etc/cylindrix-server.env \
            /lib/systemd/system/cylindrix-server.service /var/lib/cylindrix-server /usr/share/cylindrix-web "$desktop"; do
  [ -e "$path" ] && fail "$path is still there after the purge"
done
left="$(find /etc/systemd/system -name 'cylindrix-server*' 2>/dev/null)"
[ -z "$left" ] || fail "left after the purge: $left"
echo "PASS"
