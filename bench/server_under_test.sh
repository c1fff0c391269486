# server_under_test.sh - sourced by the server benchmarks that run one server
# at a time: $server_bin on a free loopback port, its port in $work/port, its
# output appended to $work/server.log; posts and challenges unlimited.
# start_server DATABASE [CYLINDRIX_SERVER_NAME=value ...]; stop_server.
start_server() {
  local database="$1"
  shift
  rm -f "$work/port"
  env CYLINDRIX_SERVER_ADDRESS=127.0.0.1 CYLINDRIX_SERVER_PORT=0 CYLINDRIX_SERVER_PORT_FILE="$work/port" \
    CYLINDRIX_SERVER_DATABASE="$database" CYLINDRIX_SERVER_CHALLENGE_BURST=1000000 \
    CYLINDRIX_SERVER_POST_BURST=1000000 "$@" "$server_bin" >>"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1200); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || { cat "$work/server.log"; exit 1; }
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
