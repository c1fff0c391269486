#!/usr/bin/env bash
# Score server speed on loopback, with wrk:
#   1. challenge-and-post pairs (stored durably) per second;
#   2. getScores.php requests per second and p99 latency, side by side with
#      nginx serving a static file of the same bytes, same connections, same
#      length of run.
#   bench/server_bench.sh [SERVER_BINARY] [SECONDS] [CONNECTIONS]
# Needs wrk and nginx (tools/deps/server.txt). Everything listens on 127.0.0.1
# only and every run stops by itself.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server_bin="${1:-$here/../build/server/cylindrix-server}"
seconds="${2:-10}"
connections="${3:-50}"
work="$(mktemp -d)"
server_pid="" nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/static_twin.sh"

# The server, its limits opened up: every request comes from one address.
CYLINDRIX_SERVER_ADDRESS=127.0.0.1 CYLINDRIX_SERVER_PORT=0 CYLINDRIX_SERVER_PORT_FILE="$work/port" \
CYLINDRIX_SERVER_DATABASE="$work/scores.sqlite" CYLINDRIX_SERVER_CHALLENGE_BURST=1000000000 \
CYLINDRIX_SERVER_POST_BURST=1000000000 CYLINDRIX_SERVER_CHALLENGES_PER_MINUTE=1000000000 \
CYLINDRIX_SERVER_POSTS_PER_MINUTE=1000000000 CYLINDRIX_SERVER_OPEN_CHALLENGES_PER_ADDRESS=1000000 \
CYLINDRIX_SERVER_MAX_CONNECTIONS_PER_ADDRESS=100000 CYLINDRIX_SERVER_MAX_CONNECTIONS_PER_PREFIX=100000 \
CYLINDRIX_SERVER_MAX_CONNECTIONS=100000 \
  "$server_bin" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port")"
url="http://127.0.0.1:$port"

echo "== posts: challenge-and-post pairs, $connections connections, ${seconds}s =="
wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/server_post.lua" "$url" | tee "$work/posts.txt"
stored_rows="$(sqlite3 "$work/scores.sqlite" 'SELECT count(*) FROM scores')"
echo "rows in the database: $stored_rows"

# The static twin of the score list, now a full 100 entries.
curl -s "$url/cylindrix/getScores.php" >"$work/getScores.php"
start_static_twin "$work" "$work/getScores.php"

measure() {  # name url -> "name rate p99"
  local out
  out="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency "$2")"
  echo "$out" >&2
  local rate p99
  rate="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  printf '%-18s %12s req/s   p99 %s\n' "$1" "$rate" "$p99"
}
echo "== getScores.php ($(wc -c <"$work/getScores.php") bytes), $connections connections, ${seconds}s each =="
{
  measure cylindrix-server "$url/cylindrix/getScores.php"
  measure nginx "http://127.0.0.1:$nginx_port/cylindrix/getScores.php"
} 2>"$work/wrk.txt" | tee "$work/summary.txt"
grep -q . "$work/summary.txt"
