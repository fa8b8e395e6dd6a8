#!/usr/bin/env bash
# Loads a local tolvar-server with wrk and prints requests per second and p99 latency for
#   GET  /api/work-logs   (a user with 100 work logs)
#   POST /api/work-logs
#
# Usage: bench/server-load/run.sh [path/to/tolvar-server]
# Environment: DURATION (default 15s), CONNECTIONS (default 32), THREADS (wrk, default 2),
#   DATABASE (default: a fresh SQLite file; a postgresql:// URL to an empty database works too),
#   PLAIN=1 for plain HTTP instead of TLS.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="${1:-$here/../../build/bin/tolvar-server}"
duration="${DURATION:-15s}"
connections="${CONNECTIONS:-32}"
threads="${THREADS:-2}"
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }
[ -x "$server" ] || { echo "no tolvar-server at $server" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

tls_args=()
scheme=https
curl_tls=()
if [ "${PLAIN:-0}" != 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  tls_args=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
  curl_tls=(--cacert "$work/cert.pem")
else
  scheme=http
fi

"$server" --listen 127.0.0.1:0 --database "${DATABASE:-sqlite:$work/bench.db}" --mail-outbox "$work/outbox" \
  "${tls_args[@]}" >"$work/out.txt" 2>"$work/server.log" &
pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/out.txt" 2>/dev/null && break
  sleep 0.1
done
port=$(grep -o 'listening on [^ ]*' "$work/out.txt" | grep -o '[0-9]*$')
base="$scheme://127.0.0.1:$port/api"

json='Content-Type: application/json'
token=$(curl -sf "${curl_tls[@]}" -H "$json" -X POST "$base/auth/register" \
  -d '{"email":"load@example.org","password":"load-test-1"}' |
  sed -E 's/.*"accessToken":"([^"]+)".*/\1/')
body='{"project_name":"Seed","start_time":"2025-03-07T09:00:00.000","end_time":"2025-03-07T17:30:00.000","hourly_rate":45.5,"daily_flat_rate":0.0,"break_minutes":30,"include_break":false,"saved_tax":21.0}'
for _ in $(seq 1 100); do
  curl -sf "${curl_tls[@]}" -o /dev/null -H "$json" -H "Authorization: Bearer $token" -X POST "$base/work-logs" -d "$body"
done
count=$(curl -sf "${curl_tls[@]}" -H "$json" -H "Authorization: Bearer $token" "$base/work-logs" | grep -o '"id"' | wc -l)
[ "$count" = 100 ] || { echo "seeding failed: $count logs" >&2; exit 1; }

summary() {
  local name=$1 file=$2
  local rps p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' "$file")
  p99=$(awk '$1 == "99%" {print $2}' "$file")
  errors=$(grep -E 'Non-2xx|Socket errors' "$file" | tr -s ' ' || true)
  printf '%-34s %10s req/s   p99 %8s   %s\n' "$name" "$rps" "$p99" "$errors"
}

engine=SQLite
case "${DATABASE:-}" in postgres*) engine=PostgreSQL ;; esac
echo "tolvar-server on $(nproc) cores, $connections connections, $threads wrk threads, $duration each, $scheme, $engine"
wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "$json" -H "Authorization: Bearer $token" \
  "$base/work-logs" >"$work/get.txt"
wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "Authorization: Bearer $token" \
  -s "$here/post.lua" "$base/work-logs" >"$work/post.txt"
summary "GET /api/work-logs (100 logs)" "$work/get.txt"
summary "POST /api/work-logs" "$work/post.txt"
