#!/usr/bin/env bash
# How long a hidden entry is still served after `admin hide` returns, on
# loopback: the server on a SQLite file (it looks for a change of the file
# four times a second) and on PostgreSQL (it hears the commit's note). Each
# round hides the best entry, then asks for getScores.php without pause
# until the answer no longer lists it, and puts it back the same way. The
# anchor is one getScores.php request, timed in the same run.
#   bench/server_hide_bench.sh [SERVER_BINARY] [ROUNDS]
# (defaults: build/server/cylindrix-server, 20). Needs python3, and
# postgresql-15 for the PostgreSQL half (skipped without it). Everything
# listens on 127.0.0.1 only and is stopped at the end. As root, PostgreSQL
# runs as the "postgres" user.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
server_bin="$(realpath "${1:-$root/build/server/cylindrix-server}")"
rounds="${2:-20}"
pg_bin=/usr/lib/postgresql/15/bin
work="$(mktemp -d)"
chmod 755 "$work"
server_pid=""
pg_pid=""
cleanup() {
  set +e
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  if [ -n "$pg_pid" ]; then kill -INT "$pg_pid" 2>/dev/null; while kill -0 "$pg_pid" 2>/dev/null; do sleep 0.1; done; fi
  rm -rf "$work"
}
trap 'status=$?; cleanup; exit $status' EXIT

. "$here/static_twin.sh"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

. "$here/server_under_test.sh"

measure() {  # label database
  start_server "$2"
  PYTHONPATH="$here" python3 - "$1" "$(cat "$work/port")" "$server_bin" "$2" "$rounds" <<'PY'
import functools, os, statistics, subprocess, sys, time
import game_wire
label, port, server, database, rounds = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])

game_list = functools.partial(game_wire.game_list, port)
post = functools.partial(game_wire.post, port)

env = {k: v for k, v in os.environ.items() if not k.startswith("CYLINDRIX_SERVER_")}
env["CYLINDRIX_SERVER_DATABASE"] = database

def admin(*args):
    subprocess.run([server, "admin", *args, "--reason", "benchmark"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

give_up = time.time() + 60  # a server on PostgreSQL may still be connecting
while post("TOP", 9000) != "0":
    assert time.time() < give_up, "the server stores nothing"
    time.sleep(0.1)
assert post("SECOND", 100) == "0"
entry = None
listing = subprocess.run([server, "admin", "list"], env=env, check=True, capture_output=True, text=True).stdout
for line in listing.splitlines()[1:]:
    fields = line.split("\t")
    if fields[4] == "TOP":
        entry = fields[0]
marker = ("TOP" + "." * 20)[:20] + ",9000"
assert entry and marker in game_list(), "the entry to hide is not listed"

def until(shown):
    """Asks without pause from the moment admin returned: seconds until an
    answer shows the entry as wanted, and how many answers it took."""
    start = time.perf_counter()
    asked = 0
    while True:
        asked += 1
        if (marker in game_list()) == shown:
            return time.perf_counter() - start, asked

hidden, shown, admin_took, asked = [], [], [], []
for _ in range(rounds):
    t = time.perf_counter()
    admin("hide", entry)
    admin_took.append(time.perf_counter() - t)
    took, n = until(False)
    hidden.append(took)
    asked.append(n)
    admin("unhide", entry)
    shown.append(until(True)[0])

requests = []
for _ in range(200):
    t = time.perf_counter()
    game_list()
    requests.append(time.perf_counter() - t)
anchor = statistics.median(requests)

def row(name, values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
    print("%-36s median %7.1f ms  p90 %7.1f ms  max %7.1f ms  (median %6.0f x the anchor)" %
          (name, 1000 * statistics.median(values), 1000 * p90, 1000 * values[-1],
           statistics.median(values) / anchor))

print("== %s, %d rounds ==" % (label, rounds))
print("%-36s median %7.2f ms (200 requests)" % ("anchor: one getScores.php", 1000 * anchor))
row("admin hide, the command itself", admin_took)
row("hidden entry still served for", hidden)
row("unhidden entry missing for", shown)
print("%-36s median %d, max %d" % ("answers until the change showed", statistics.median(asked), max(asked)))
PY
  stop_server
}

measure "SQLite" "$work/scores.sqlite"

if [ -x "$pg_bin/postgres" ] && { [ "$(id -u)" -ne 0 ] || id postgres >/dev/null 2>&1; }; then
  # PostgreSQL 15, fsync and synchronous_commit on (the defaults).
  as_db_user=()
  [ "$(id -u)" -eq 0 ] && as_db_user=(setpriv --reuid=postgres --regid=postgres --clear-groups)
  mkdir -p "$work/pg"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$work/pg"
  "${as_db_user[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U cylindrix -A trust -E UTF8 >/dev/null
  pg_port="$(free_port)"
  "${as_db_user[@]}" "$pg_bin/postgres" -D "$work/pg/data" -p "$pg_port" -c listen_addresses=127.0.0.1 \
    -c unix_socket_directories="$work/pg" >"$work/pg.log" 2>&1 &
  pg_pid=$!
  for _ in $(seq 100); do "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break; sleep 0.1; done
  measure "PostgreSQL" "postgresql://cylindrix@127.0.0.1:$pg_port/postgres"
else
  echo "== PostgreSQL: skipped (needs $pg_bin/postgres, and a postgres user when run as root) =="
fi
