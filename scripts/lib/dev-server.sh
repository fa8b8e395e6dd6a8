# A development tolvar-server for scripts/run. Source this file, then:
#
#   start_dev_server   creates (once) a development CA and a certificate for localhost and
#                      127.0.0.1 in the data folder, starts build/bin/tolvar-server with TLS on
#                      127.0.0.1:8443, SQLite and a mail outbox in that folder, waits until
#                      /api/health answers, and exports TOLVAR_CA_FILE and TOLVAR_DEV_SERVER_PID.
#   stop_dev_server    stops that server.
#
# The data folder is ${TOLVAR_DATA_DIR:-$HOME/.local/share/tolvar-hours-dev}; the server's log
# is server.log there. A second start reuses the certificates and the data; a server that an
# earlier run left behind is stopped first. Safe under "set -euo pipefail".

_tolvar_dev_data_dir() {
  printf '%s\n' "${TOLVAR_DATA_DIR:-$HOME/.local/share/tolvar-hours-dev}"
}

# Whether a pid belongs to a tolvar-server started for this data folder.
_tolvar_dev_is_ours() {
  local pid=$1 data=$2 cmdline
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  case "$cmdline" in
    *tolvar-server*"$data"*) return 0 ;;
    *) return 1 ;;
  esac
}

_tolvar_dev_stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

_tolvar_dev_port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The CA is made once and kept; the server certificate is renewed when it is about to expire.
_tolvar_dev_certificates() {
  local tls=$1
  mkdir -p "$tls"
  chmod 700 "$tls"
  if [ ! -s "$tls/ca.pem" ] || [ ! -s "$tls/ca.key" ]; then
    echo "Creating a development CA in $tls"
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 3650 \
      -subj "/CN=Tolvar Hours development CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null || return 1
    chmod 600 "$tls/ca.key"
    rm -f "$tls/server.pem"
  fi
  if [ -s "$tls/server.pem" ] && [ -s "$tls/server.key" ] &&
    openssl x509 -in "$tls/server.pem" -noout -checkend 604800 >/dev/null 2>&1 &&
    openssl verify -CAfile "$tls/ca.pem" "$tls/server.pem" >/dev/null 2>&1; then
    return 0
  fi
  echo "Creating a development certificate for localhost and 127.0.0.1"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" >"$tls/server.ext"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null || return 1
  openssl x509 -req -sha256 -days 825 -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null || return 1
  chmod 600 "$tls/server.key"
  rm -f "$tls/server.csr"
}

start_dev_server() {
  local root data tls bin pidfile old port=8443
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  data="$(_tolvar_dev_data_dir)"
  tls="$data/tls"
  bin="${TOLVAR_SERVER_BIN:-$root/build/bin/tolvar-server}"
  pidfile="$data/server.pid"
  if [ ! -x "$bin" ]; then
    echo "tolvar-server is not built ($bin); run: cmake -S . -B build && cmake --build build" >&2
    return 1
  fi
  mkdir -p "$data"
  chmod 700 "$data"
  _tolvar_dev_certificates "$tls" || { echo "Could not create the development certificates" >&2; return 1; }

  # A server an earlier run left behind (the application crashed, the terminal closed).
  if [ -f "$pidfile" ]; then
    old=$(cat "$pidfile" 2>/dev/null || true)
    if _tolvar_dev_is_ours "$old" "$data"; then
      echo "Stopping the development server left from an earlier run (pid $old)"
      _tolvar_dev_stop_pid "$old"
    fi
    rm -f "$pidfile"
  fi
  if _tolvar_dev_port_busy "$port"; then
    echo "Port $port on 127.0.0.1 is taken by another program; stop it and try again." >&2
    return 1
  fi

  "$bin" --listen "127.0.0.1:$port" --public-url "https://localhost:$port" \
    --tls-cert "$tls/server.pem" --tls-key "$tls/server.key" \
    --database "sqlite:$data/tolvar-server.db" --mail-outbox "$data/outbox" \
    >>"$data/server.log" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$pidfile"

  for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "tolvar-server stopped during start-up; the end of $data/server.log:" >&2
      tail -n 20 "$data/server.log" >&2 || true
      rm -f "$pidfile"
      return 1
    fi
    if curl -sf --max-time 2 --cacert "$tls/ca.pem" "https://localhost:$port/api/health" >/dev/null 2>&1; then
      export TOLVAR_CA_FILE="$tls/ca.pem"
      export TOLVAR_DEV_SERVER_PID="$pid"
      echo "tolvar-server is running on https://localhost:$port (pid $pid, log $data/server.log)"
      echo "Mail outbox (verification and password-reset mails): $data/outbox"
      return 0
    fi
    sleep 0.1
  done
  echo "tolvar-server did not answer on https://localhost:$port/api/health; see $data/server.log" >&2
  _tolvar_dev_stop_pid "$pid"
  rm -f "$pidfile"
  return 1
}

stop_dev_server() {
  local data pid
  data="$(_tolvar_dev_data_dir)"
  pid="${TOLVAR_DEV_SERVER_PID:-}"
  if [ -z "$pid" ] && [ -f "$data/server.pid" ]; then
    pid=$(cat "$data/server.pid" 2>/dev/null || true)
  fi
  if _tolvar_dev_is_ours "$pid" "$data"; then
    _tolvar_dev_stop_pid "$pid"
  fi
  rm -f "$data/server.pid"
  unset TOLVAR_DEV_SERVER_PID
}
