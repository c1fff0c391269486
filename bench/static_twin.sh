# static_twin.sh - sourced by the server benchmarks: free loopback ports, and
# nginx serving a saved copy of the score list (the anchor every figure is a
# ratio to).

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_static_twin WORK LIST_FILE: nginx serves LIST_FILE as
# /cylindrix/getScores.php from WORK/nginx; sets nginx_port and nginx_pid.
start_static_twin() {
  local work="$1" list="$2"
  mkdir -p "$work/nginx/cylindrix" "$work/nginx-logs"
  cp "$list" "$work/nginx/cylindrix/getScores.php"
  chmod -R a+rX "$work/nginx"
  nginx_port="$(free_port)"
  cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type text/plain;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx;
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work/nginx-logs" &
  nginx_pid=$!
  sleep 0.5
}
