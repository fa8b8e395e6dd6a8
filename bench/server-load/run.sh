#!/usr/bin/env bash
# Loads a local tolvar-server with wrk and prints requests per second and p99 latency for
#   GET  /api/work-logs   (a user with 100 work logs, about 24 KB)
#   POST /api/work-logs   (one durable save each)
# and, in the same run, for nginx serving the very same reply bytes from files, so the ratios
# hold on any machine: read = GET against nginx's GET of the list; write = POST against nginx's
# GET of the saved record.
#
# Usage: bench/server-load/run.sh [path/to/tolvar-server]
# Environment: DURATION (default 15s, in seconds), SLICE (default 3: seconds per turn), CONNECTIONS (default 32), THREADS (wrk, default 2),
#   RUNS (default 1: the whole set again, for the spread),
#   DATABASE (default: a fresh SQLite file; a postgresql:// URL to an empty database works too),
#   PLAIN=1 for plain HTTP instead of TLS (nginx speaks what the server speaks).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="${1:-$here/../../build/bin/tolvar-server}"
duration="${DURATION:-15s}"
connections="${CONNECTIONS:-32}"
threads="${THREADS:-2}"
runs="${RUNS:-1}"
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is missing (scripts/install-deps installs it)" >&2; exit 1; }
[ -x "$server" ] || { echo "no tolvar-server at $server" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work" # nginx's workers read the reply files
pid=""
nginx_pid=""
cleanup() {
  for p in $pid $nginx_pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

tls_args=()
scheme=https
curl_tls=()
if [ "${PLAIN:-0}" != 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  chmod 644 "$work/key.pem"
  tls_args=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
  curl_tls=(--cacert "$work/cert.pem")
else
  scheme=http
fi

"$server" --listen 127.0.0.1:0 --database "${DATABASE:-sqlite:$work/bench.db}" --mail-outbox "$work/outbox" \
  --register-limit 100 "${tls_args[@]}" >"$work/out.txt" 2>"$work/server.log" &
pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/out.txt" 2>/dev/null && break
  sleep 0.1
done
port=$(grep -o 'listening on [^ ]*' "$work/out.txt" | grep -o '[0-9]*$')
base="$scheme://127.0.0.1:$port/api"

json='Content-Type: application/json'
register() {
  curl -sf "${curl_tls[@]}" -H "$json" -X POST "$base/auth/register" -d "{\"email\":\"$1@example.org\",\"password\":\"load-test-1\"}" |
    sed -E 's/.*"accessToken":"([^"]+)".*/\1/'
}
reader=$(register reader)
writer=$(register writer)
body='{"project_name":"Seed","start_time":"2025-03-07T09:00:00.000","end_time":"2025-03-07T17:30:00.000","hourly_rate":45.5,"daily_flat_rate":0.0,"break_minutes":30,"include_break":false,"saved_tax":21.0}'
for _ in $(seq 1 100); do
  curl -sf "${curl_tls[@]}" -o /dev/null -H "$json" -H "Authorization: Bearer $reader" -X POST "$base/work-logs" -d "$body"
done

# The same reply bytes for nginx: the list as the server sends it, and one saved record.
mkdir -p "$work/www" "$work/nginx-temp"
curl -sf "${curl_tls[@]}" -H "$json" -H "Authorization: Bearer $reader" "$base/work-logs" >"$work/www/work-logs.json"
count=$(grep -o '"id"' "$work/www/work-logs.json" | wc -l)
[ "$count" = 100 ] || { echo "seeding failed: $count logs" >&2; exit 1; }
curl -sf "${curl_tls[@]}" -H "$json" -H "Authorization: Bearer $writer" -X POST "$base/work-logs" -d "$body" \
  >"$work/www/saved.json"
chmod -R a+rX "$work/www"

nginx_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ssl_lines=""
listen_ssl=""
if [ "$scheme" = https ]; then
  listen_ssl=" ssl"
  ssl_lines="ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; ssl_protocols TLSv1.2 TLSv1.3;"
fi
cat >"$work/nginx.conf" <<EOF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port$listen_ssl;
    $ssl_lines
    default_type application/json;
    location = /api/work-logs { alias $work/www/work-logs.json; }
    location = /api/saved { alias $work/www/saved.json; }
  }
}
EOF
"$nginx" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/nginx-error.log" &
nginx_pid=$!
nginx_base="$scheme://127.0.0.1:$nginx_port/api"
for _ in $(seq 1 50); do
  curl -sf "${curl_tls[@]}" -o /dev/null "$nginx_base/work-logs" && break
  sleep 0.1
done
cmp -s <(curl -sf "${curl_tls[@]}" "$nginx_base/work-logs") "$work/www/work-logs.json" ||
  { echo "nginx does not serve the list" >&2; cat "$work/nginx-error.log" >&2; exit 1; }

rps() { awk '/Requests\/sec/ {print $2}' "$1"; }
summary() {
  local name=$1 file=$2
  local p99 errors
  p99=$(awk '$1 == "99%" {print $2}' "$file")
  median=$(awk '$1 == "median99" {print $2}' "$file")
  errors=$(grep -E 'Non-2xx|Socket errors' "$file" | tr -s ' ' | tr '\n' ' ' || true)
  printf '%-40s %10s req/s   p99 %8s (median turn %s)   %s\n' "$name" "$(rps "$file")" "$p99" "$median" "$errors"
}
# Loads the server and nginx in turns of SLICE seconds each until each had DURATION, so both
# see the same share of whatever else the machine is doing. Each result file gets the mean
# requests per second and the highest p99 of its slices (and the median one: on a shared
# machine one stall of the whole machine decides the highest).
seconds=${duration%s}
slice=${SLICE:-3}
pair() { # server result, nginx result, server URL and wrk arguments..., then --, nginx URL
  local a=$1 b=$2
  shift 2
  local server_args=() nginx_url
  while [ "$1" != -- ]; do server_args+=("$1"); shift; done
  nginx_url=$2
  : >"$a.slices"
  : >"$b.slices"
  for _ in $(seq 1 $(( (seconds + slice - 1) / slice ))); do
    wrk -t"$threads" -c"$connections" -d"${slice}s" --latency "${server_args[@]}" >"$a.one"
    wrk -t"$threads" -c"$connections" -d"${slice}s" --latency "$nginx_url" >"$b.one"
    cat "$a.one" >>"$a.slices"
    cat "$b.one" >>"$b.slices"
  done
  for f in "$a" "$b"; do
    awk '/Requests\/sec/ { sum += $2; n++ }
         $1 == "99%" { v = $2; ms = v + 0; if (v ~ /us$/) ms /= 1000; else if (v ~ /[^m]s$/) ms *= 1000; if (ms > worst) { worst = ms }; p[++k] = ms }
         /Non-2xx|Socket errors/ { print }
         END { for (i = 2; i <= k; i++) { x = p[i]; for (j = i - 1; j >= 1 && p[j] > x; j--) p[j + 1] = p[j]; p[j + 1] = x }
               printf "Requests/sec: %.2f\n    99%%  %.2fms\nmedian99 %.2fms\n", sum / n, worst, p[int((k + 1) / 2)] }' "$f.slices" >"$f"
  done
}

engine=SQLite
case "${DATABASE:-}" in postgres*) engine=PostgreSQL ;; esac
echo "tolvar-server on $(nproc) cores, $connections connections, $threads wrk threads, $duration each, $scheme, $engine"
for run in $(seq 1 "$runs"); do
  [ "$runs" = 1 ] || echo "run $run of $runs"
  pair "$work/get.txt" "$work/nginx-get.txt" -H "$json" -H "Authorization: Bearer $reader" "$base/work-logs" -- "$nginx_base/work-logs"
  pair "$work/post.txt" "$work/nginx-saved.txt" -H "Authorization: Bearer $writer" -s "$here/post.lua" "$base/work-logs" -- "$nginx_base/saved"
  summary "GET /api/work-logs (100 logs, $(wc -c <"$work/www/work-logs.json") B)" "$work/get.txt"
  summary "nginx: the same bytes from a file" "$work/nginx-get.txt"
  summary "POST /api/work-logs" "$work/post.txt"
  summary "nginx: the saved record from a file" "$work/nginx-saved.txt"
  awk -v g="$(rps "$work/get.txt")" -v ng="$(rps "$work/nginx-get.txt")" \
      -v p="$(rps "$work/post.txt")" -v np="$(rps "$work/nginx-saved.txt")" \
      'BEGIN { printf "ratios to nginx: read %.3f, write %.3f\n", g / ng, p / np }' | tee -a "$work/ratios.txt"
done
if [ "$runs" != 1 ]; then
  # The machine may be shared: the spread over the runs says how far one figure can be trusted.
  for column in 5 7; do
    tr -d ',' <"$work/ratios.txt" | awk -v c=$column '{print $c}' | sort -n |
      awk -v name="$([ $column = 5 ] && echo read || echo write)" \
        '{ v[NR] = $1 } END { printf "%s ratio over %d runs: min %.3f, median %.3f, max %.3f\n", name, NR, v[1], v[int((NR + 1) / 2)], v[NR] }'
  done
fi
