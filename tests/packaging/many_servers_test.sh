#!/usr/bin/env bash
# "Running many servers" of server/README.md, followed as an operator would
# on one Debian 12 machine with the cylindrix-server package installed:
#   - every command below is first looked up in the README, word for word,
#     then run with the README's placeholders filled in (db.example,
#     PASSWORD, 10.0.0.0/24, the ports) and HAProxy on a free port;
#   - the database steps: the packaged cluster 15/main started, the role
#     (password from the prompt) and the database made, listen_addresses and
#     pg_hba.conf set and the cluster restarted;
#   - the server steps: the shared settings file beside the package's, which
#     stays byte for byte as it was;
#   - where no systemd runs, what each unit would run: the template unit's
#     ExecStart with its Environment= and EnvironmentFile= settings (files
#     win, later files over earlier ones), as its User=; HAProxy as its unit
#     starts it, with Debian's /etc/default/haproxy;
#   - then: both servers serve through HAProxy, a post through it is stored
#     once and listed at both, /metrics is 403 through HAProxy and 200 at
#     each server, HAProxy's worker runs as haproxy chrooted to
#     /var/lib/haproxy, the admin command finds the list with the shared
#     file and with no settings named (and refuses, naming both files, while
#     a process holds the single server's SQLite list open), and the
#     pg_dump/pg_restore of "Backups", run as written, gives back a list
#     served byte for byte as before.
# Everything it changes is put back at the end: the files it wrote or
# appended to, the role and the database, and the cluster's state.
#
# usage: many_servers_test.sh  (as root, the package installed; exit 77 when not)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readme="$here/../../server/README.md"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
[ -x /usr/sbin/cylindrix-server ] && [ -f /lib/systemd/system/cylindrix-server@.service ] ||
  { echo "skipped: the cylindrix-server package is not installed"; exit 77; }
for tool in pg_ctlcluster haproxy curl setpriv runuser; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -d /etc/postgresql/15/main ] || { echo "skipped: no PostgreSQL cluster 15/main"; exit 77; }
if runuser -u postgres -- psql -Atc "SELECT 1 FROM pg_roles WHERE rolname = 'cylindrix'" 2>/dev/null | grep -q 1; then
  echo "skipped: a role cylindrix exists already (a real installation is never touched)"
  exit 77
fi

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cluster_was_up=""
pg_ctlcluster 15 main status >/dev/null 2>&1 && cluster_was_up=1
saved=(/etc/postgresql/15/main/pg_hba.conf /etc/default/haproxy /etc/cylindrix-server.env)
created=(/etc/postgresql/15/main/conf.d/cylindrix.conf /etc/cylindrix-server-cluster.env /etc/haproxy/cylindrix.cfg
         /var/backups/cylindrix.dump)
for f in "${created[@]}"; do
  [ -e "$f" ] && { echo "skipped: $f exists already"; exit 77; }
done
for i in "${!saved[@]}"; do cp -p "${saved[$i]}" "$work/saved.$i" 2>/dev/null || touch "$work/saved.$i.none"; done

cleanup() {
  [ -s "$work/haproxy.pid" ] && pids+=($(cat "$work/haproxy.pid"))
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  runuser -u postgres -- dropdb --if-exists cylindrix >/dev/null 2>&1
  runuser -u postgres -- dropuser --if-exists cylindrix >/dev/null 2>&1
  for i in "${!saved[@]}"; do
    if [ -e "$work/saved.$i.none" ]; then rm -f "${saved[$i]}"; else cp -p "$work/saved.$i" "${saved[$i]}"; fi
  done
  rm -f "${created[@]}"
  if [ -n "$cluster_was_up" ]; then
    pg_ctlcluster 15 main restart >/dev/null 2>&1
  else
    pg_ctlcluster 15 main stop >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; } >&2
  done
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port_a="$(free_port)" port_b="$(free_port)" edge="$(free_port)"
[ "$port_a" != "$port_b" ] || port_b="$(free_port)"
# The password holds a "#": the settings file keeps it whole, as systemd reads
# the same line for the units.
password="pw#$$x$RANDOM"

# The README's command, word for word, then run with the placeholders filled in.
step() {
  local command="$1"
  grep -qF -- "    $command" "$readme" || fail "the README no longer says: $command"
  command="${command//PASSWORD/$password}"
  command="${command//db.example/127.0.0.1}"
  command="${command//10.0.0.0\/24/127.0.0.1\/32}"
  command="${command//8081/$port_a}"
  command="${command//8082/$port_b}"
  command="${command//http:\/\/localhost\//http://127.0.0.1:$edge/}"
  echo "+ $command"
  bash -c "$command" >>"$work/steps.log" 2>&1 || fail "the README's step failed: $command"
}

# --- the database machine
if [ -z "$cluster_was_up" ]; then
  step "pg_ctlcluster 15 main start"
else
  grep -qF "    pg_ctlcluster 15 main start" "$readme" || fail "the README no longer starts the cluster"
fi
printf '%s\n%s\n' "$password" "$password" |
  setsid -w bash -c 'grep -qF -- "    runuser -u postgres -- createuser --pwprompt cylindrix" "$0" &&
                     runuser -u postgres -- createuser --pwprompt cylindrix' "$readme" >>"$work/steps.log" 2>&1 ||
  fail "createuser --pwprompt with the password typed in"
step "runuser -u postgres -- createdb --owner cylindrix cylindrix"
step "echo \"listen_addresses = '*'\" >/etc/postgresql/15/main/conf.d/cylindrix.conf"
step "echo \"host cylindrix cylindrix 10.0.0.0/24 scram-sha-256\" >>/etc/postgresql/15/main/pg_hba.conf"
step "pg_ctlcluster 15 main restart"
[ "$(runuser -u postgres -- psql -Atc 'SHOW listen_addresses')" = "*" ] || fail "listen_addresses is not set"

# --- the server machine (the package is installed already)
package_settings="$(sha256sum /etc/cylindrix-server.env)"
step "install -m 640 -g cylindrix-server /dev/null /etc/cylindrix-server-cluster.env"
step "echo \"CYLINDRIX_SERVER_DATABASE=postgresql://cylindrix:PASSWORD@db.example/cylindrix\" >>/etc/cylindrix-server-cluster.env"
step "echo \"CYLINDRIX_SERVER_TRUSTED_PROXIES=127.0.0.1\" >>/etc/cylindrix-server-cluster.env"
[ "$(sha256sum /etc/cylindrix-server.env)" = "$package_settings" ] || fail "the package's settings file changed"
grep -qF "    systemctl disable --now cylindrix-server" "$readme" || fail "the README no longer disables the single unit"
grep -qF "    systemctl enable --now cylindrix-server@8081 cylindrix-server@8082" "$readme" ||
  fail "the README no longer enables the instances"

# What systemd would run for a unit's instance: Environment= first, then
# each EnvironmentFile= (later ones win), %i the instance, as User=.
run_unit() {
  local unit="$1" instance="$2" log="$3"
  local -a env=()
  local line key value user="root" exec=""
  while IFS= read -r line; do
    line="${line//%i/$instance}"
    case "$line" in
      Environment=*) for value in ${line#Environment=}; do env+=("${value//\"/}"); done ;;
      EnvironmentFile=*)
        value="${line#EnvironmentFile=}"
        value="${value#-}"
        [ -r "$value" ] || [[ "$line" == EnvironmentFile=-* ]] || fail "$unit: $value is missing"
        [ -r "$value" ] && while IFS= read -r key; do
          [[ "$key" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && env+=("$key")
        done <"$value" ;;
      User=*) user="${line#User=}" ;;
      ExecStart=*) exec="${line#ExecStart=}" ;;
    esac
  done <"$unit"
  read -r -a words <<<"$exec"
  if [ "$user" = root ]; then
    env -i "${env[@]}" "${words[@]}" >"$log" 2>&1 &
  else
    env -i "${env[@]}" setpriv --reuid="$user" --regid="$user" --init-groups "${words[@]}" >"$log" 2>&1 &
  fi
  pids+=($!)
}
run_unit /lib/systemd/system/cylindrix-server@.service "$port_a" "$work/server-a.log"
run_unit /lib/systemd/system/cylindrix-server@.service "$port_b" "$work/server-b.log"
for port in "$port_a" "$port_b"; do
  for _ in $(seq 100); do
    [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/healthz")" = ok ] && break
    sleep 0.1
  done
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/healthz")" = ok ] || fail "the server on port $port is not healthy"
done
[ "$(stat -c %u "/proc/${pids[0]}")" = "$(id -u cylindrix-server)" ] ||
  fail "the instance does not run as cylindrix-server"

# --- HAProxy in front
step "install -m 644 /usr/share/doc/cylindrix-server/examples/haproxy.cfg /etc/haproxy/cylindrix.cfg"
step "echo 'EXTRAOPTS=\"-S /run/haproxy-master.sock -f /etc/haproxy/cylindrix.cfg\"' >>/etc/default/haproxy"
grep -qF "    systemctl restart haproxy" "$readme" || fail "the README no longer restarts haproxy"
haproxy -c -f /etc/haproxy/haproxy.cfg -f /etc/haproxy/cylindrix.cfg >"$work/haproxy-check.log" 2>&1 ||
  fail "haproxy -c refuses the two files"
# As haproxy.service runs it (its ExecStart, with /etc/default/haproxy);
# the ports of this test instead of 80, 8081 and 8082.
mkdir -p /run/haproxy
(
  CONFIG=/etc/haproxy/haproxy.cfg PIDFILE="$work/haproxy.pid" EXTRAOPTS="-S /run/haproxy-master.sock"
  set -a
  # shellcheck disable=SC1091
  . /etc/default/haproxy
  set +a
  export CYLINDRIX_LISTEN="127.0.0.1:$edge" CYLINDRIX_SERVER_1="127.0.0.1:$port_a" CYLINDRIX_SERVER_2="127.0.0.1:$port_b"
  # shellcheck disable=SC2086
  exec /usr/sbin/haproxy -Ws -f $CONFIG -p "$PIDFILE" $EXTRAOPTS
) >"$work/haproxy.log" 2>&1 &
pids+=($!)
master=$!
for _ in $(seq 100); do
  curl -s --max-time 2 "http://127.0.0.1:$edge/cylindrix/getScores.php" | grep -q bof && break
  sleep 0.1
done
step "curl -s http://localhost/cylindrix/getScores.php | head -3"
tail -n 3 "$work/steps.log" | grep -qx bof || fail "no list through HAProxy"
worker=""
for stat in /proc/[0-9]*/stat; do
  read -r pid _ _ parent _ <"$stat" 2>/dev/null && [ "$parent" = "$master" ] && worker="$pid"
done
[ -n "$worker" ] || fail "no HAProxy worker"
[ "$(stat -c %U "/proc/$worker")" = haproxy ] || fail "HAProxy's worker runs as $(stat -c %U "/proc/$worker")"
[ "$(readlink "/proc/$worker/root")" = /var/lib/haproxy ] || fail "HAProxy's worker is not chrooted"

# A post through HAProxy, listed at both servers.
value() { sed -n "s/^CYLINDRIX_SERVER_$1=//p" /etc/cylindrix-server.env; }
challenge="$(curl -s --max-time 5 "http://127.0.0.1:$edge/cylindrix/challenge.php")"
record="$(sed -n 2p <<<"$challenge")" number="$(sed -n 3p <<<"$challenge")"
solution=$(( (number * $(value SOLUTION_MULTIPLIER) + $(value SOLUTION_ADDEND)) & 0xffffffff ))
answer="$(curl -s --max-time 5 --data "recID=$record&solution=$solution&name=MANY&level=0&score=777" \
          "http://127.0.0.1:$edge/cylindrix/updateScores.php")"
[ "$(sed -n 2p <<<"$answer")" = 0 ] || fail "the post through HAProxy answered: $answer"
for port in "$port_a" "$port_b"; do
  for _ in $(seq 50); do
    curl -s "http://127.0.0.1:$port/cylindrix/getScores.php" | grep -q '^MANY\.*,777' && break
    sleep 0.1
  done
  curl -s "http://127.0.0.1:$port/cylindrix/getScores.php" | grep -q '^MANY\.*,777' || fail "not listed at $port"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/metrics")" = 200 ] || fail "/metrics at $port"
done
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$edge/metrics")" = 403 ] ||
  fail "/metrics is not refused through HAProxy"
listed="$(/usr/sbin/cylindrix-server --config /etc/cylindrix-server-cluster.env admin list)" || fail "admin list"
[ "$(grep -c $'\tMANY\t' <<<"$listed")" = 1 ] || fail "admin list with the shared settings: $listed"
# With no settings named, admin finds the list the servers serve (the single
# server's SQLite file is open in no process) ...
listed="$(/usr/sbin/cylindrix-server admin list 2>"$work/admin-err.log")" || fail "plain admin list"
[ "$(grep -c $'\tMANY\t' <<<"$listed")" = 1 ] || fail "plain admin list is not the servers' list: $listed"
# ... and refuses, naming both files, when a process holds the single
# server's list open too.
live=/var/lib/cylindrix-server/scores.sqlite
as_service() { setpriv --reuid=cylindrix-server --regid=cylindrix-server --clear-groups "$@"; }
if [ ! -e "$live" ]; then
  as_service sqlite3 "$live" 'CREATE TABLE scores(id INTEGER)' || fail "cannot make a stand-in for $live"
  made_live=1
fi
{ echo 'BEGIN; SELECT count(*) FROM sqlite_master;'; sleep 20; } | as_service sqlite3 "$live" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do  # until sqlite3 has the file open
  status=0
  /usr/sbin/cylindrix-server admin list >/dev/null 2>"$work/admin-err.log" || status=$?
  [ "$status" = 0 ] || break
  sleep 0.2
done
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
[ -n "${made_live:-}" ] && rm -f "$live"
[ "$status" = 1 ] && [ "$(wc -l <"$work/admin-err.log")" = 1 ] &&
  grep -q "/etc/cylindrix-server.env and /etc/cylindrix-server-cluster.env" "$work/admin-err.log" ||
  fail "plain admin list with both lists in doubt: status $status, $(cat "$work/admin-err.log")"

# --- "Backups" for PostgreSQL: the dump, the servers stopped, the restore.
served() {
  local path
  for path in /cylindrix/getScores.php / /api/v1/scores; do curl -s "http://127.0.0.1:$port_a$path"; done
}
before="$(served)"
step "(umask 077 && runuser -u postgres -- pg_dump --format=custom cylindrix >/var/backups/cylindrix.dump)"
[ "$(stat -c '%U %a' /var/backups/cylindrix.dump)" = "root 600" ] ||
  fail "the dump is $(stat -c '%U %a' /var/backups/cylindrix.dump), not root's with mode 600"
grep -qF "    systemctl stop 'cylindrix-server@*'" "$readme" || fail "the README no longer stops the servers"
kill -TERM "${pids[0]}" "${pids[1]}"
wait "${pids[0]}" "${pids[1]}"
step "runuser -u postgres -- dropdb cylindrix"
step "runuser -u postgres -- createdb --owner cylindrix cylindrix"
step "runuser -u postgres -- pg_restore --dbname=cylindrix --role=cylindrix --no-owner </var/backups/cylindrix.dump"
grep -qF "    systemctl start cylindrix-server@8081 cylindrix-server@8082" "$readme" ||
  fail "the README no longer starts the servers"
run_unit /lib/systemd/system/cylindrix-server@.service "$port_a" "$work/server-a2.log"
for _ in $(seq 100); do
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$port_a/healthz")" = ok ] && break
  sleep 0.1
done
[ "$(served)" = "$before" ] || fail "the restored list is served differently"
echo "PASS"
