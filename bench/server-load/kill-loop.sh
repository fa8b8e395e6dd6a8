#!/usr/bin/env bash
# Kills tolvar-server with SIGKILL again and again while writers keep saving work logs, then
# checks that every save that was answered 201 is still there.
#
# Usage: bench/server-load/kill-loop.sh [path/to/tolvar-server]
# Environment: ROUNDS (default 50), WRITERS (concurrent writers, default 4),
#   DATABASE (default: a fresh SQLite file; a postgresql:// URL to an empty database works too).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="${1:-$here/../../build/bin/tolvar-server}"
rounds="${ROUNDS:-50}"
writers="${WRITERS:-4}"
[ -x "$server" ] || { echo "no tolvar-server at $server" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
writer_pids=()
stop_writers() {
  for p in "${writer_pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  writer_pids=()
}
cleanup() {
  stop_writers
  if [ -n "$pid" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

database="${DATABASE:-sqlite:$work/kill.db}"
start_server() {
  : >"$work/out.txt"
  "$server" --listen 127.0.0.1:0 --database "$database" --mail-outbox "$work/outbox" >"$work/out.txt" 2>>"$work/server.log" &
  pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening on" "$work/out.txt" 2>/dev/null && break
    sleep 0.05
  done
  base="http://127.0.0.1:$(grep -o 'listening on [^ ]*' "$work/out.txt" | grep -o '[0-9]*$')/api"
}

json='Content-Type: application/json'
body='{"project_name":"Kill loop","start_time":"2025-03-07T09:00:00.000","end_time":"2025-03-07T17:30:00.000","hourly_rate":45.5,"daily_flat_rate":0.0,"break_minutes":30,"include_break":false,"saved_tax":21.0}'
start_server
token=$(curl -sf -H "$json" -X POST "$base/auth/register" -d '{"email":"kill@example.org","password":"kill-loop-1"}' |
  sed -E 's/.*"accessToken":"([^"]+)".*/\1/')

writer() { # appends the id of every acknowledged save to its own file
  local out=$1
  while true; do
    reply=$(curl -s -o - -w '\n%{http_code}' -H "$json" -H "Authorization: Bearer $token" -X POST "$base/work-logs" -d "$body" || true)
    if [ "${reply##*$'\n'}" = 201 ]; then
      sed -n '1s/^{"id":"\([^"]*\)".*/\1/p' <<<"$reply" >>"$out"
    fi
  done
}

for round in $(seq 1 "$rounds"); do
  [ "$round" = 1 ] || start_server
  for w in $(seq 1 "$writers"); do
    writer "$work/acked.$w" &
    writer_pids+=($!)
  done
  sleep "0.$((RANDOM % 7 + 3))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  stop_writers
done

start_server
curl -sf -H "$json" -H "Authorization: Bearer $token" "$base/work-logs" | grep -o '"id":"[^"]*"' | cut -d'"' -f4 | sort -u >"$work/stored"
cat "$work"/acked.* | sort -u >"$work/acked"
lost=$(comm -23 "$work/acked" "$work/stored" | wc -l)
echo "$rounds kills with $writers writers ($(sed 's/:.*//' <<<"$database")): $(wc -l <"$work/acked") saves acknowledged, $(wc -l <"$work/stored") stored, $lost acknowledged saves lost"
[ "$lost" = 0 ]
