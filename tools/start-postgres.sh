#!/bin/sh
# Starts a private PostgreSQL server for the database tests: its own data and
# socket directories (owned by the server's user, under a fresh folder in
# /tmp), its own port, listening on 127.0.0.1 only. The test role's password
# is made here at random. STATE_DIR receives what the tests read: base (the
# server's folder), port, user, database, password (mode 0600).
# Run again on a STATE_DIR whose server was stopped with --keep, it starts the
# same server again. Without the server binaries it writes
# STATE_DIR/unavailable and succeeds, except as root (CI), where it fails.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }
state=$1
mkdir -p "$state"
rm -f "$state/unavailable"

unavailable() {
  echo "$1" >"$state/unavailable"
  echo "start-postgres: $1" >&2
  [ "$(id -u)" -ne 0 ] || exit 1
  exit 0
}

# Debian keeps the server binaries in a versioned folder, not on PATH.
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bindir" ] && [ -x "$bindir/initdb" ] && [ -x "$bindir/pg_ctl" ] ||
  unavailable "no PostgreSQL server binaries under /usr/lib/postgresql"

if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || unavailable "no postgres user"
  as_server() { runuser -u postgres -- "$@"; }
  owner=postgres
else
  as_server() { "$@"; }
  owner=$(id -un)
fi

if [ -f "$state/base" ] && [ -d "$(cat "$state/base")/data" ]; then
  base=$(cat "$state/base")
  as_server "$bindir/pg_ctl" -D "$base/data" -l "$base/server.log" -w -t 30 start >/dev/null
  exit 0
fi

base=$(mktemp -d /tmp/qvpg.XXXXXX)
chmod 0711 "$base"
chown "$owner" "$base"
echo "$base" >"$state/base"
as_server mkdir -m 0700 "$base/data" "$base/socket"

password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
as_server "$bindir/initdb" -D "$base/data" -U postgres --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$base/initdb.log" 2>&1 ||
  { cat "$base/initdb.log" >&2; exit 1; }

# A port nobody uses: the first of a few candidates at which the server starts.
first=$((20000 + $$ % 20000))
port=
for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do
  p=$((first + i * 7))
  as_server sh -c "cat >>'$base/data/postgresql.conf'" <<CONF
listen_addresses = '127.0.0.1'
port = $p
unix_socket_directories = '$base/socket'
fsync = off
synchronous_commit = off
max_connections = 60
CONF
  if as_server "$bindir/pg_ctl" -D "$base/data" -l "$base/server.log" -w -t 30 start >/dev/null 2>&1; then
    port=$p
    break
  fi
done
[ -n "$port" ] || { cat "$base/server.log" >&2; exit 1; }

as_server "$bindir/psql" -q -h "$base/socket" -p "$port" -U postgres -d postgres \
  -v ON_ERROR_STOP=1 -c "CREATE ROLE qvtest LOGIN CREATEDB CREATEROLE PASSWORD '$password'" \
  -c "CREATE DATABASE qvtest OWNER qvtest" >/dev/null
echo "$port" >"$state/port"
echo qvtest >"$state/user"
echo qvtest >"$state/database"
(umask 077; echo "$password" >"$state/password")
