#!/bin/sh
# Runs the job-queue daemon on a private installation of this machine (the
# system host name, on 127.0.0.1): writes the installation in a new folder
# under ${TMPDIR:-/tmp}, publishes its configuration, starts the fake
# managers (the central manager and the resource manager, from the test
# tree) and runs Quivr_schedd until Ctrl-C or SIGTERM. Then it stops the
# daemon and the fakes, removes the installation's configuration segment,
# prints the daemon's exit status and keeps the folder with the log. Runs as
# root, through sudo when started by another user.
#
# Quivr_resource_mgr runs beside Quivr_schedd as the installation's resource
# manager (this machine, the first entry of RESOURCE_MGR_LIST), started
# first, and the fakes play the central manager only; it answers the
# job-queue daemon's reset with its job-key range. With --resource-manager
# off the fakes play the resource manager too.
#
#   tools/run-one-machine.sh [--build DIR] [--schedd PROGRAM]
#       [--fake-managers PROGRAM] [--configurator PROGRAM]
#       [--resource-manager on|off] [--resource-mgr-program PROGRAM]
#
# The programs default to those of the build tree DIR (build/).
me=run-one-machine
say() { printf '%s\n' "$*"; }
fail() {
  say "$me: $*" >&2
  exit 1
}
absolute() {
  case $1 in
    /*) say "$1" ;;
    *) say "$(pwd)/$1" ;;
  esac
}

self=$(absolute "$0")
top=$(cd "$(dirname "$self")/.." && pwd)
build=$top/build
schedd= fakes= configurator= resmgr=
with_resmgr=on
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || fail "$1 needs a value"
  case $1 in
    --build) build=$(absolute "$2") ;;
    --schedd) schedd=$(absolute "$2") ;;
    --fake-managers) fakes=$(absolute "$2") ;;
    --configurator) configurator=$(absolute "$2") ;;
    --resource-manager)
      case $2 in
        on | off) with_resmgr=$2 ;;
        *) fail "--resource-manager takes on or off" ;;
      esac ;;
    --resource-mgr-program) resmgr=$(absolute "$2") ;;
    *) fail "unknown option $1 (options: --build, --schedd, --fake-managers, --configurator, --resource-manager, --resource-mgr-program)" ;;
  esac
  shift 2
done
schedd=${schedd:-$build/schedd/Quivr_schedd}
fakes=${fakes:-$build/tests/fakes/qv_fake_managers}
configurator=${configurator:-$build/configurator/Quivr_configurator}
resmgr=${resmgr:-$build/resmgr/Quivr_resource_mgr}

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || fail "needs root, and sudo is not installed"
  exec sudo env "TMPDIR=${TMPDIR:-/tmp}" /bin/sh "$self" --schedd "$schedd" \
    --fake-managers "$fakes" --configurator "$configurator" \
    --resource-manager "$with_resmgr" --resource-mgr-program "$resmgr"
fi

programs="$schedd $fakes $configurator"
[ "$with_resmgr" = off ] || programs="$programs $resmgr"
for program in $programs; do
  [ -x "$program" ] || fail "$program is not built (tools/build.sh builds it)"
done

machine=$(hostname)
case $machine in
  '' | *[!A-Za-z0-9._-]*) fail "the host name \"$machine\" is not a machine name (letters, digits, '-', '.', '_')" ;;
esac
address=127.0.0.1
stream_port=9605 status_port=9606
collector_port=9612 negotiator_port=9614 resmgr_port=9618

# A listener on 127.0.0.1 or on every address (IPv4, or IPv6 taking IPv4
# too) of the port, read from the kernel's socket tables.
listening() {
  hex=$(printf '%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v port="$hex" '
    $4 == "0A" {
      split($2, at, ":")
      if (at[2] == port && (at[1] == "0100007F" || at[1] == "00000000" ||
          at[1] == "00000000000000000000000000000000" ||
          at[1] == "0000000000000000FFFF00000100007F")) found = 1
    }
    END { exit found ? 0 : 1 }'
}
for port in $stream_port $status_port $collector_port $negotiator_port $resmgr_port; do
  if listening "$port"; then
    fail "port $port of $address is in use; stop what listens there and run again"
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/quivr-one-machine.XXXXXX") || fail "cannot make a folder under ${TMPDIR:-/tmp}"
mkdir "$dir/log" "$dir/spool" "$dir/execute" "$dir/communication" || fail "cannot fill $dir"
master=$dir/Quivr.cfg
log=$dir/log/SchedLog
resmgr_log=$dir/log/ResMgrLog
cat >"$master" <<EOF || fail "cannot write $master"
QuivrConfig = $dir/Quivr_config
QuivrDB = none
QuivrUserid = $(id -un)
QuivrGroupid = $(id -gn)
QuivrHostName = $machine
EOF
cat >"$dir/Quivr_config" <<EOF || fail "cannot write $dir/Quivr_config"
# A private installation of one machine on $address; everything not set
# here is at its built-in default.
ADMIN_FILE = $dir/Quivr_admin
HOST_MAP_FILE = $dir/hosts
SPOOL = $dir/spool
LOG_DIRECTORY = $dir/log
COMM = $dir/communication
SCHEDD_LOG = $log
RESOURCE_MGR_LOG = $resmgr_log
CENTRAL_MANAGER_LIST = $machine
RESOURCE_MGR_LIST = $machine
EOF
cat >"$dir/Quivr_admin" <<EOF || fail "cannot write $dir/Quivr_admin"
default:
    type = machine

$machine:
    type = machine
EOF
say "$address $machine" >"$dir/hosts" || fail "cannot write $dir/hosts"

# From here on every way out stops what runs and removes the segment; a
# stop asked for before the daemon runs ends the start-up there.
fakes_pid= resmgr_pid= daemon= stopping=
trap 'stopping=1' INT TERM
# Ends a child: SIGTERM, then at most 60 s before SIGKILL; sets $ended to
# its exit status.
end_child() {
  kill -TERM "$1" 2>/dev/null
  i=0
  while [ $i -lt 600 ] && [ -d "/proc/$1" ] && [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ $i -lt 600 ] || kill -KILL "$1" 2>/dev/null
  wait "$1"
  ended=$?
}
finish() {
  if [ -n "$resmgr_pid" ]; then
    end_child "$resmgr_pid"
    say "Quivr_resource_mgr exit status: $ended"
  fi
  [ -z "$fakes_pid" ] || end_child "$fakes_pid"
  if ! QUIVR_CONFIG=$master "$configurator" -d >"$dir/configurator-removal.out" 2>&1; then
    say "$me: the configuration segment may be left; see $dir/configurator-removal.out" >&2
    say "The installation and its log are kept in $dir"
    exit 1
  fi
  say "The installation and its log are kept in $dir"
  exit "$1"
}

QUIVR_CONFIG=$master "$configurator" >"$dir/configurator.out" 2>&1 || {
  cat "$dir/configurator.out" >&2
  say "$me: the configuration could not be published" >&2
  finish 1
}
[ -z "$stopping" ] || finish 0

# Each child gets a session of its own, so a Ctrl-C at the terminal reaches
# this script only: the daemon then gets one SIGTERM and the fakes are still
# there to take its shutdown notices.
if [ "$with_resmgr" = on ]; then
  fake_roles=--central-manager-only
else
  fake_roles="--resource-manager-port $resmgr_port"
fi
# $fake_roles is one or two words on purpose.
# shellcheck disable=SC2086
setsid "$fakes" --address "$address" --journal "$dir/fake-managers.journal" \
  --negotiator-port $negotiator_port --collector-port $collector_port \
  $fake_roles >"$dir/fake-managers.out" 2>&1 &
fakes_pid=$!
i=0
until grep -q '^FAKE_MANAGERS ready' "$dir/fake-managers.out"; do
  if [ $i -ge 100 ] || ! [ -d "/proc/$fakes_pid" ]; then
    cat "$dir/fake-managers.out" >&2
    say "$me: the fake managers did not start" >&2
    finish 1
  fi
  sleep 0.1
  i=$((i + 1))
done
[ -z "$stopping" ] || finish 0

# The resource manager first: the job-queue daemon resets it at start-up.
if [ "$with_resmgr" = on ]; then
  QUIVR_CONFIG=$master setsid "$resmgr" &
  resmgr_pid=$!
  i=0
  until listening "$resmgr_port"; do
    if [ $i -ge 300 ] || ! [ -d "/proc/$resmgr_pid" ] ||
      [ "$(sed 's/.*) //; s/ .*//' "/proc/$resmgr_pid/stat" 2>/dev/null)" = Z ]; then
      say "$me: Quivr_resource_mgr did not start; see $resmgr_log" >&2
      finish 1
    fi
    sleep 0.1
    i=$((i + 1))
  done
fi
[ -z "$stopping" ] || finish 0

QUIVR_CONFIG=$master setsid "$schedd" &
daemon=$!
say "Machine: $machine on $address"
say "Installation: $dir"
say "Quivr_schedd stream port: $stream_port"
say "Quivr_schedd status port: $status_port"
if [ "$with_resmgr" = on ]; then
  say "Quivr_resource_mgr stream port: $resmgr_port"
  say "Fake managers: negotiator $negotiator_port, collector $collector_port"
else
  say "Fake managers: negotiator $negotiator_port, collector $collector_port, resource manager $resmgr_port"
fi
say "Log: $log"
[ "$with_resmgr" = off ] || say "Quivr_resource_mgr log: $resmgr_log"
say "Quivr_schedd pid: $daemon"
[ "$with_resmgr" = off ] || say "Quivr_resource_mgr pid: $resmgr_pid"
say "Stop with Ctrl-C (or kill -TERM $daemon)"

# A trapped signal ends the wait early; the daemon's own end ends it too.
wait "$daemon"
status=$?
if [ -d "/proc/$daemon" ] && [ -n "$stopping" ]; then
  say "Stopping Quivr_schedd (pid $daemon)"
  end_child "$daemon"
  status=$ended
fi
say "Quivr_schedd exit status: $status"
if [ -n "$stopping" ]; then
  finish 0
fi
finish "$status"
