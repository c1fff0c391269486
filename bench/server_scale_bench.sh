#!/usr/bin/env bash
# Score server speed on loopback for the set-ups it can run in, in one run,
# with wrk, beside nginx serving the same bytes as a static file:
#   (a) one server on SQLite,
#   (b) one server on PostgreSQL,
#   (c) two servers on PostgreSQL behind HAProxy (deploy/haproxy.cfg).
# For each: durable challenge-and-post pairs per second (kept-alive
# connections), and getScores.php requests per second with a new connection
# per request (as the game) and kept alive.
#   bench/server_scale_bench.sh [SERVER_BINARY] [SECONDS] [CONNECTIONS] [ROUNDS]
# (defaults: build/server/cylindrix-server, 5, 50, 3 rounds of reads)
# Needs wrk, nginx, postgresql-15 and haproxy (tools/deps/server.txt).
# Everything listens on 127.0.0.1 only and is stopped at the end. As root,
# PostgreSQL runs as the "postgres" user.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
server_bin="${1:-$root/build/server/cylindrix-server}"
seconds="${2:-5}"
connections="${3:-50}"
rounds="${4:-3}"
pg_bin=/usr/lib/postgresql/15/bin
load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"
work="$(mktemp -d)"
chmod 755 "$work"
pids=()
pg_pid=""
cleanup() {
  set +e  # a killed child's status must not end the cleanup half way
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if [ -n "$pg_pid" ]; then kill -INT "$pg_pid" 2>/dev/null; while kill -0 "$pg_pid" 2>/dev/null; do sleep 0.1; done; fi
  rm -rf "$work"
}
trap 'status=$?; cleanup; exit $status' EXIT

. "$(dirname "$0")/static_twin.sh"
# As root, PostgreSQL runs as "postgres" (setpriv execs it: $! is its pid).
as_db_user=()
[ "$(id -u)" -eq 0 ] && as_db_user=(setpriv --reuid=postgres --regid=postgres --clear-groups)

# The limits opened up: every request comes from one address.
open_limits=(CYLINDRIX_SERVER_CHALLENGE_BURST=1000000000 CYLINDRIX_SERVER_POST_BURST=1000000000
  CYLINDRIX_SERVER_CHALLENGES_PER_MINUTE=1000000000 CYLINDRIX_SERVER_POSTS_PER_MINUTE=1000000000
  CYLINDRIX_SERVER_OPEN_CHALLENGES_PER_ADDRESS=1000000 CYLINDRIX_SERVER_OPEN_CHALLENGES_PER_PREFIX=1000000
  CYLINDRIX_SERVER_MAX_CONNECTIONS_PER_ADDRESS=100000 CYLINDRIX_SERVER_MAX_CONNECTIONS_PER_PREFIX=100000
  CYLINDRIX_SERVER_MAX_CONNECTIONS=100000)

declare -A pid_of
start_server() {  # name database [setting=value...]; sets port
  local name="$1" database="$2"
  shift 2
  env "${open_limits[@]}" "$@" CYLINDRIX_SERVER_ADDRESS=127.0.0.1 CYLINDRIX_SERVER_PORT=0 \
    CYLINDRIX_SERVER_PORT_FILE="$work/$name.port" CYLINDRIX_SERVER_DATABASE="$database" \
    "$server_bin" >"$work/$name.log" 2>&1 &
  pids+=($!)
  pid_of[$name]=$!
  for _ in $(seq 200); do [ -s "$work/$name.port" ] && break; sleep 0.05; done
  port="$(cat "$work/$name.port")"
}

# PostgreSQL 15, fsync and synchronous_commit on (the defaults).
mkdir -p "$work/pg"
[ "$(id -u)" -eq 0 ] && chown postgres: "$work/pg"
"${as_db_user[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U cylindrix -A trust -E UTF8 >/dev/null
pg_port="$(free_port)"
"${as_db_user[@]}" "$pg_bin/postgres" -D "$work/pg/data" -p "$pg_port" -c listen_addresses=127.0.0.1 \
  -c unix_socket_directories="$work/pg" -c max_connections=100 >"$work/pg.log" 2>&1 &
pg_pid=$!
for _ in $(seq 100); do "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break; sleep 0.1; done
psql -q "postgresql://cylindrix@127.0.0.1:$pg_port/postgres" -c "CREATE DATABASE one" -c "CREATE DATABASE two"

start_server sqlite "$work/scores.sqlite" && sqlite_port="$port"
start_server pg1 "postgresql://cylindrix@127.0.0.1:$pg_port/one" && pg1_port="$port"
# Only the servers behind HAProxy trust it; wrk talking to (a) and (b)
# directly is a player like any other.
start_server pga "postgresql://cylindrix@127.0.0.1:$pg_port/two" CYLINDRIX_SERVER_TRUSTED_PROXIES=127.0.0.1 && pga_port="$port"
start_server pgb "postgresql://cylindrix@127.0.0.1:$pg_port/two" CYLINDRIX_SERVER_TRUSTED_PROXIES=127.0.0.1 && pgb_port="$port"
haproxy_port="$(free_port)"
CYLINDRIX_LISTEN="127.0.0.1:$haproxy_port" CYLINDRIX_SERVER_1="127.0.0.1:$pga_port" \
CYLINDRIX_SERVER_2="127.0.0.1:$pgb_port" CYLINDRIX_EDGE_CONNECTIONS=100000 CYLINDRIX_EDGE_RATE=100000000 \
CYLINDRIX_MAXCONN=4000 haproxy -db -f "$root/deploy/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
pid_of[haproxy]=$!
sleep 1

posts() {  # url -> posts per second
  wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/server_post.lua" "$1" | awk -F'per_second=' '/^POSTS/ {print $2}'
}
reads() {  # url [close] -> requests per second
  local extra=()
  [ "${2:-}" = close ] && extra=(-H 'Connection: close')
  wrk -t2 -c"$connections" -d"${seconds}s" "${extra[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}

declare -A post_rate
post_rate[sqlite]="$(posts "http://127.0.0.1:$sqlite_port")"
post_rate[pg1]="$(posts "http://127.0.0.1:$pg1_port")"
post_rate[pg2]="$(posts "http://127.0.0.1:$haproxy_port")"

# The static twin: the full list of 100 entries, the same bytes.
curl -s "http://127.0.0.1:$sqlite_port/cylindrix/getScores.php" >"$work/getScores.php"
start_static_twin "$work" "$work/getScores.php"
pids+=("$nginx_pid")

# Reads in rounds, the set-ups taking turns within each, so that a change
# in the machine's other load falls on all of them alike; each figure is
# the median of its rounds.
path=/cylindrix/getScores.php
declare -A close_runs keep_runs close_rate keep_rate
for round in $(seq "$rounds"); do
  for name in nginx sqlite pg1 pg2; do
    case "$name" in
      nginx) port="$nginx_port" ;;
      sqlite) port="$sqlite_port" ;;
      pg1) port="$pg1_port" ;;
      pg2) port="$haproxy_port" ;;
    esac
    close_runs[$name]+=" $(reads "http://127.0.0.1:$port$path" close)"
    keep_runs[$name]+=" $(reads "http://127.0.0.1:$port$path")"
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
for name in nginx sqlite pg1 pg2; do
  close_rate[$name]="$(echo "${close_runs[$name]}" | median)"
  keep_rate[$name]="$(echo "${keep_runs[$name]}" | median)"
done

# How the processes and threads were set, as seen at the end of the run.
threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }
describe_setup() {
  local backends nginx_workers
  backends="$(psql -At "postgresql://cylindrix@127.0.0.1:$pg_port/postgres" \
    -c "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND datname <> 'postgres'")"
  nginx_workers="$(pgrep -c -P "$nginx_pid" || true)"
  echo "== processes and threads on $(nproc) cores, all sharing them =="
  echo "wrk: 2 threads, $connections connections; nginx: $nginx_workers worker processes"
  echo "each cylindrix-server: Threads=2 (network), plus its storage thread; on PostgreSQL also a pool of"
  echo "  4 connections with 4 threads issuing challenges and a watcher thread (threads now: sqlite $(threads_of "${pid_of[sqlite]}"),"
  echo "  (b) $(threads_of "${pid_of[pg1]}"), (c) $(threads_of "${pid_of[pga]}") and $(threads_of "${pid_of[pgb]}"))"
  echo "PostgreSQL 15: one process per connection, $backends client backends now; synchronous_commit on, fsync on"
  echo "HAProxy: mode http, $(threads_of "${pid_of[haproxy]}") threads (nbthread unset: one per core)"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "== $connections connections, ${seconds}s each, reads: median of $rounds rounds, load average: $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end =="
printf '%-36s %14s %22s %22s\n' "set-up" "posts/s" "reads/s (close)" "reads/s (keep-alive)"
printf '%-36s %14s %14s        %14s\n' "nginx, static file" "-" "${close_rate[nginx]}" "${keep_rate[nginx]}"
for name in sqlite pg1 pg2; do
  case "$name" in
    sqlite) label="(a) one server, SQLite" ;;
    pg1) label="(b) one server, PostgreSQL" ;;
    pg2) label="(c) two servers, PostgreSQL, HAProxy" ;;
  esac
  printf '%-36s %14s %14s (%sx) %14s (%sx)\n' "$label" "${post_rate[$name]}" "${close_rate[$name]}" \
    "$(ratio "${close_rate[$name]}" "${close_rate[nginx]}")" "${keep_rate[$name]}" \
    "$(ratio "${keep_rate[$name]}" "${keep_rate[nginx]}")"
done
echo "== every round, reads/s with a new connection per request | kept alive =="
for name in nginx sqlite pg1 pg2; do
  printf '%-8s %s | %s\n' "$name" "${close_runs[$name]# }" "${keep_runs[$name]# }"
done
describe_setup
