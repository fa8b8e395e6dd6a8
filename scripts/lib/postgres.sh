# Starts the local PostgreSQL cluster and provides a role for the server tests.
# Sourced by scripts/test; exports TOLVAR_TEST_PG_URL. Fails loudly: tests never skip PostgreSQL.
start_test_postgres() {
  local version cluster
  version=$(pg_lsclusters -h 2>/dev/null | awk 'NR==1 {print $1}')
  if [ -z "$version" ]; then
    version=$(ls /usr/lib/postgresql | sort -V | tail -n 1)
    pg_createcluster "$version" main >/dev/null
  fi
  cluster=$(pg_lsclusters -h | awk -v v="$version" '$1==v {print $2; exit}')
  if ! pg_lsclusters -h | awk -v v="$version" -v c="$cluster" '$1==v && $2==c {print $4}' | grep -q online; then
    pg_ctlcluster "$version" "$cluster" start
  fi
  local port
  port=$(pg_lsclusters -h | awk -v v="$version" -v c="$cluster" '$1==v && $2==c {print $3}')
  for _ in $(seq 1 50); do
    su postgres -c "pg_isready -q -p $port" && break
    sleep 0.2
  done
  su postgres -c "pg_isready -q -p $port" || { echo "PostgreSQL did not start" >&2; return 1; }
  # Test servers run side by side (ctest -j, two instances behind a proxy), each holding a
  # connection per worker thread: the default 100 slots run out on machines with many cores.
  local slots
  slots=$(su postgres -c "psql -q -p $port -tAc 'SHOW max_connections'")
  if [ "${slots:-0}" -lt 400 ]; then
    su postgres -c "psql -q -p $port -c 'ALTER SYSTEM SET max_connections = 400'" >/dev/null
    pg_ctlcluster "$version" "$cluster" restart
    for _ in $(seq 1 50); do
      su postgres -c "pg_isready -q -p $port" && break
      sleep 0.2
    done
    su postgres -c "pg_isready -q -p $port" || { echo "PostgreSQL did not restart" >&2; return 1; }
  fi
  # A role that may create the throw-away databases each test run uses.
  su postgres -c "psql -q -p $port -tAc \"SELECT 1 FROM pg_roles WHERE rolname='tolvar_test'\"" | grep -q 1 ||
    su postgres -c "psql -q -p $port -c \"CREATE ROLE tolvar_test LOGIN CREATEDB PASSWORD 'tolvar_test'\""
  su postgres -c "psql -q -p $port -tAc \"SELECT 1 FROM pg_database WHERE datname='tolvar_test'\"" | grep -q 1 ||
    su postgres -c "createdb -p $port -O tolvar_test tolvar_test"
  export TOLVAR_TEST_PG_URL="postgresql://tolvar_test:tolvar_test@127.0.0.1:$port/tolvar_test"
}
