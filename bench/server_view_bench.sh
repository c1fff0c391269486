#!/usr/bin/env bash
# Views of a big list against the game's posts, on loopback:
#   1. the time of single views at 1,000,000 entries (deep pages of the
#      page and the API, name searches), each view read from the database;
#   2. the time of a game's challenge-and-post pair, idle and while four
#      connections from one address ask for random views without pause
#      (the view limit opened up, so every view reaches the database).
#   bench/server_view_bench.sh [SERVER_BINARY] [ROWS] [DATABASE_URI]
# Without DATABASE_URI the list is a SQLite file in a scratch folder; with a
# postgresql:// URI (an empty database) it is filled there. Needs sqlite3 or
# psql, and python3. Listens on 127.0.0.1 only; every run stops by itself.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server_bin="${1:-$here/../build/server/cylindrix-server}"
rows="${2:-1000000}"
database="${3:-}"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "$database" ] || database="$work/scores.sqlite"

. "$here/server_under_test.sh"
# Every view reaches the database: the view limit opened up.
view_settings=(CYLINDRIX_SERVER_VIEW_BURST=1000000000 CYLINDRIX_SERVER_VIEWS_PER_MINUTE=1000000000)

# The schema comes from the server itself; the rows straight from SQL.
start_server "$database" "${view_settings[@]}"
stop_server
fill="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO scores(name, score, address, prefix, season, posted_at)
SELECT printf('P%07d............', i), abs(random()) % 9999999, '10.0.0.1', '10.0.0.0/24', 0, 1800000000 FROM n;"
echo "== filling $rows entries =="
if [[ "$database" == postgres* ]]; then
  psql -q "$database" -c "INSERT INTO scores(name, score, address, prefix, season, posted_at)
    SELECT 'P' || lpad(i::text, 7, '0') || '............', (random() * 9999999)::int, '10.0.0.1', '10.0.0.0/24',
    0, 1800000000 FROM generate_series(1, $rows) i;" -c "VACUUM ANALYZE scores;"
else
  sqlite3 "$database" "$fill ANALYZE;"
fi
start_server "$database" "${view_settings[@]}"
port="$(cat "$work/port")"

PYTHONPATH="$here" python3 - "$port" "$rows" <<'PY'
import functools, random, statistics, sys, threading, time
import game_wire
port, rows = int(sys.argv[1]), int(sys.argv[2])

get = functools.partial(game_wire.get, port)

def pair(name):
    return game_wire.post(port, name, 5)

def timed(f, *args):
    start = time.perf_counter()
    result = f(*args)
    return time.perf_counter() - start, result

def status(answer):
    return answer.split(" ", 2)[1] if answer else "none"

print("== single views at %d entries (seconds, status) ==" % rows)
deep = max(0, min(rows, 1000000) - 100)
for path in ["/api/v1/scores?offset=%d" % (rows // 2), "/api/v1/scores?offset=%d" % deep,
             "/?offset=%d" % (rows // 2), "/api/v1/scores?name=Q", "/api/v1/scores?name=P09&offset=5000",
             "/?season=all&offset=%d" % (rows // 2)]:
    took = [timed(get, path + "&x=%d" % i) for i in range(3)]  # distinct queries: no cached view
    print("%-44s %s" % (path, " ".join("%.3f %s" % (t, status(a)) for t, a in took)))

def pairs(label, count):
    times, codes = [], []
    for i in range(count):
        t, code = timed(pair, "%s%d" % (label.split()[0].upper(), i))
        times.append(t)
        codes.append(code)
    times.sort()
    print("%-28s median %.3f s  max %.3f s  codes %s" % (label, statistics.median(times), times[-1],
                                                          ",".join(sorted(set(codes)))))
    return times

print("== game pairs (challenge + post) ==")
pairs("idle", 20)
stop = False
views = [0]
def flood():
    while not stop:
        get("/api/v1/scores?name=Q&offset=%d" % random.randrange(0, 1000000))
        views[0] += 1
threads = [threading.Thread(target=flood) for _ in range(4)]
for t in threads:
    t.start()
time.sleep(1)
start = time.time()
pairs("during 4 flooding views", 20)
stop = True
for t in threads:
    t.join()
print("views answered during the flood: %d in %.1f s" % (views[0], time.time() - start + 1))
PY
