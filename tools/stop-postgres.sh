#!/bin/sh
# Stops the private PostgreSQL server that start-postgres.sh started for
# STATE_DIR, and removes it and its state unless --keep is given (then
# start-postgres.sh STATE_DIR starts the same server again).
set -eu
[ $# -ge 1 ] || { echo "usage: $0 STATE_DIR [--keep]" >&2; exit 2; }
state=$1
keep=${2:-}
[ -f "$state/base" ] || exit 0
base=$(cat "$state/base")
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -d "$base/data" ] && [ -n "$bindir" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$bindir/pg_ctl" -D "$base/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
  else
    "$bindir/pg_ctl" -D "$base/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
  fi
fi
[ "$keep" = --keep ] && exit 0
case $base in
  /tmp/qvpg.*) rm -rf "$base" ;;
esac
rm -f "$state/base" "$state/port" "$state/user" "$state/database" "$state/password"
