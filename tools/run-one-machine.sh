#!/bin/sh
# Runs Quiverstack on a private installation of this machine (the system
# host name, on 127.0.0.1): writes the installation in a new folder under
# ${TMPDIR:-/tmp}, publishes its configuration and starts Quivr_master, which
# starts the machine's daemons itself: the resource manager and the
# job-queue daemon of the build tree, and as the central manager and the
# start daemon two small scripts of the folder that run the fake managers
# (the central manager only) and one fake start daemon, which hands each
# step to the build tree's starter. The script prints
# each daemon the master started, as the master logs it, and runs until
# Ctrl-C or SIGTERM, which it hands to the master as SIGTERM: the master
# stops its daemons and ends. Then it removes the installation's
# configuration segment, prints the master's exit status and keeps the
# folder with the logs. Runs as root, through sudo when started by another
# user.
#
# Once the job-queue daemon serves it submits three batch jobs (of 1, 2 and
# 1 steps, job accounting on) through the test tree's submission client,
# each step running /bin/hostname as nobody in the folder's "jobs" folder.
# The fake central manager starts their steps one after the other on the
# machine and the fake start daemon hands each to a real starter
# (Quivr_starter, run as root as a start daemon runs it), which stages the
# program in the folder's execute folder, checks the owner's files with
# privprobe, runs it as nobody with its output in "jobs/<step id>.out" and
# reports Ready, Running and Completed, which the fake start daemon passes
# on to the job-queue daemon. The script prints each state change of a
# step from the daemon's log as it happens, and, once the four steps are in
# the history file (60 s at most), each history record and, for each step
# of the history, "Output: <step> <first line of its output file> (owner
# <user>)". The machine table of qvrstatus -L machine with its
# summary is printed once the first step runs and again after the history
# ("Status: "), followed each
# time by the cluster listing of plain qvrstatus ("Cluster: "), from the fake
# start daemon's machine reports to the resource manager (Busy after a
# step's start), and each time the jobs as qvrqueue lists them after a line
# "qvrqueue:" (the steps in the queue once they show, what the resource
# manager still holds once the history is in). With --once it then stops
# the master and exits 0 when the master ended with 0, or 1 with the tails
# of the logs when a step did not end in time or an output file is
# missing, empty or not nobody's.
#
#   tools/run-one-machine.sh [--build DIR] [--master PROGRAM]
#       [--schedd PROGRAM] [--fake-managers PROGRAM]
#       [--configurator PROGRAM] [--resource-mgr-program PROGRAM]
#       [--fake-startd PROGRAM] [--submit-jobs PROGRAM]
#       [--history-reader PROGRAM] [--qvrstatus PROGRAM]
#       [--qvrqueue PROGRAM] [--starter PROGRAM] [--once]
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
master_program= schedd= fakes= configurator= resmgr= startd= submit= reader= qvrstatus= qvrqueue= starter=
once=
while [ $# -gt 0 ]; do
  if [ "$1" = --once ]; then
    once=--once
    shift
    continue
  fi
  [ $# -ge 2 ] || fail "$1 needs a value"
  case $1 in
    --build) build=$(absolute "$2") ;;
    --master) master_program=$(absolute "$2") ;;
    --schedd) schedd=$(absolute "$2") ;;
    --fake-managers) fakes=$(absolute "$2") ;;
    --configurator) configurator=$(absolute "$2") ;;
    --resource-mgr-program) resmgr=$(absolute "$2") ;;
    --fake-startd) startd=$(absolute "$2") ;;
    --submit-jobs) submit=$(absolute "$2") ;;
    --history-reader) reader=$(absolute "$2") ;;
    --qvrstatus) qvrstatus=$(absolute "$2") ;;
    --qvrqueue) qvrqueue=$(absolute "$2") ;;
    --starter) starter=$(absolute "$2") ;;
    *) fail "unknown option $1 (options: --build, --master, --schedd, --fake-managers, --configurator, --resource-mgr-program, --fake-startd, --submit-jobs, --history-reader, --qvrstatus, --qvrqueue, --starter, --once)" ;;
  esac
  shift 2
done
master_program=${master_program:-$build/master/Quivr_master}
schedd=${schedd:-$build/schedd/Quivr_schedd}
fakes=${fakes:-$build/tests/fakes/qv_fake_managers}
configurator=${configurator:-$build/configurator/Quivr_configurator}
resmgr=${resmgr:-$build/resmgr/Quivr_resource_mgr}
startd=${startd:-$build/tests/fakes/qv_fake_startd}
submit=${submit:-$build/tests/fakes/qv_submit_jobs}
reader=${reader:-$build/tests/fakes/qv_history_reader}
qvrstatus=${qvrstatus:-$build/commands/qvrstatus/qvrstatus}
qvrqueue=${qvrqueue:-$build/commands/qvrqueue/qvrqueue}
starter=${starter:-$build/starter/Quivr_starter}

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || fail "needs root, and sudo is not installed"
  exec sudo env "TMPDIR=${TMPDIR:-/tmp}" /bin/sh "$self" --master "$master_program" --schedd "$schedd" \
    --fake-managers "$fakes" --configurator "$configurator" \
    --resource-mgr-program "$resmgr" \
    --fake-startd "$startd" --submit-jobs "$submit" --history-reader "$reader" \
    --qvrstatus "$qvrstatus" --qvrqueue "$qvrqueue" --starter "$starter" $once
fi

programs="$master_program $schedd $fakes $configurator $startd $submit $reader $resmgr $qvrstatus $qvrqueue $starter"
for program in $programs; do
  [ -x "$program" ] || fail "$program is not built (tools/build.sh builds it)"
done
# The starter runs privprobe from its own folder as the step's owner.
[ -x "$(dirname "$starter")/privprobe" ] || fail "$(dirname "$starter")/privprobe is not built (tools/build.sh builds it)"
owner=nobody
id "$owner" >/dev/null 2>&1 || fail "the steps run as $owner, and this machine has no such user"

machine=$(hostname)
case $machine in
  '' | *[!A-Za-z0-9._-]*) fail "the host name \"$machine\" is not a machine name (letters, digits, '-', '.', '_')" ;;
esac
address=127.0.0.1
stream_port=9605 status_port=9606 startd_port=9611
collector_port=9612 negotiator_port=9614 resmgr_port=9618
master_stream_port=9616 master_dgram_port=9617

# A listener on 127.0.0.1 or on every address (IPv4, or IPv6 taking IPv4
# too) of the port, read from the kernel's socket tables (udp as $2: a
# bound datagram socket).
listening() {
  hex=$(printf '%04X' "$1")
  if [ "${2:-tcp}" = udp ]; then
    tables="/proc/net/udp /proc/net/udp6" state=07
  else
    tables="/proc/net/tcp /proc/net/tcp6" state=0A
  fi
  # $tables is two words on purpose.
  # shellcheck disable=SC2086
  cat $tables 2>/dev/null | awk -v port="$hex" -v state="$state" '
    $4 == state {
      split($2, at, ":")
      if (at[2] == port && (at[1] == "0100007F" || at[1] == "00000000" ||
          at[1] == "00000000000000000000000000000000" ||
          at[1] == "0000000000000000FFFF00000100007F")) found = 1
    }
    END { exit found ? 0 : 1 }'
}
for port in $stream_port $status_port $startd_port $collector_port $negotiator_port $resmgr_port \
  $master_stream_port; do
  if listening "$port"; then
    fail "port $port of $address is in use; stop what listens there and run again"
  fi
done
if listening "$master_dgram_port" udp; then
  fail "datagram port $master_dgram_port of $address is in use; stop what listens there and run again"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quivr-one-machine.XXXXXX") || fail "cannot make a folder under ${TMPDIR:-/tmp}"
mkdir "$dir/log" "$dir/spool" "$dir/execute" "$dir/communication" "$dir/jobs" || fail "cannot fill $dir"
# The steps' owner reaches its folders through the installation's: the
# execute folder, where each step's program is staged, is every owner's
# (sticky), and the steps' initial directory is nobody's.
chmod 0711 "$dir" && chmod 1777 "$dir/execute" && chown "$owner:" "$dir/jobs" ||
  fail "cannot give the steps' owner its folders in $dir"
master=$dir/Quivr.cfg
master_log=$dir/log/MasterLog
log=$dir/log/SchedLog
resmgr_log=$dir/log/ResMgrLog
startd_log=$dir/log/FakeStartdLog
history=$dir/history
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
QUIVR_ADMIN = root
# The master and the daemons it starts: the central manager and the start
# daemon are scripts of this folder that run the stand-ins; the fake start
# daemon runs the starter for each step.
MASTER = $master_program
MASTER_LOG = $master_log
SCHEDD = $schedd
SCHEDD_LOG = $log
RESOURCE_MGR = $resmgr
RESOURCE_MGR_LOG = $resmgr_log
CENTRAL_MANAGER = $dir/central-manager.sh
CENTRAL_MANAGER_LOG = $dir/fake-managers.out
STARTD = $dir/start-daemon.sh
STARTD_LOG = $startd_log
EXECUTE = $dir/execute
STARTER = $starter
STARTER_LOG = $dir/log/StarterLog
STARTER_DEBUG = D_ALWAYS D_JOB
CENTRAL_MANAGER_LIST = $machine
RESOURCE_MGR_LIST = $machine
# Job accounting: each ended step is appended to the history file.
ACCT = A_ON
HISTORY = $history
# D_FULLDEBUG carries the steps' state changes, which this script prints.
SCHEDD_DEBUG = D_ALWAYS D_FULLDEBUG
STARTD_STREAM_PORT = $startd_port
EOF
cat >"$dir/Quivr_admin" <<EOF || fail "cannot write $dir/Quivr_admin"
default:
    type = machine

$machine:
    type = machine
EOF
say "$address $machine" >"$dir/hosts" || fail "cannot write $dir/hosts"
# The daemon sets the history file's mode before it opens it.
: >"$history" || fail "cannot write $history"

# Whether the child $1 still runs (an ended child not yet waited for is a
# zombie).
running() {
  [ -d "/proc/$1" ] && [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

# Waits at most 30 s until the child $1 listens on port $2; false when it
# ends first or does not listen in time.
await_listener() {
  i=0
  until listening "$2"; do
    if [ $i -ge 300 ] || ! running "$1"; then
      return 1
    fi
    sleep 0.1
    i=$((i + 1))
  done
}

# Waits until the daemon serves (both its ports listen), submits the jobs
# and waits until their four steps are in the history; false when a step
# did not end within 60 s or the jobs could not be submitted. A stop asked
# for ends it early.
run_jobs() {
  i=0
  until listening "$stream_port" && listening "$status_port"; do
    [ -z "$stopping" ] || return 1
    if [ $i -ge 300 ] || ! running "$daemon"; then
      say "$me: Quivr_schedd did not listen on its ports within 30 s" >&2
      return 1
    fi
    sleep 0.1
    i=$((i + 1))
  done
  "$submit" --address "$address" --port $stream_port --host "$machine" \
    --owner "$owner" --program /bin/hostname --dir "$dir/jobs" 1 2 1 >"$dir/submit.out" 2>&1
  submitted=$?
  cat "$dir/submit.out"
  [ $submitted -eq 0 ] || return 1
  # Once the first step has started, the machine is busy; the steps still
  # in the queue then (a real step may be over by then).
  await_machine_reports 1 300 Busy && show_status Busy
  show_queue 'job step(s) in queue'
  deadline=$(($(date +%s) + 60))
  while [ "$("$reader" --hosts "$dir/hosts" "$history" | wc -l)" -lt 4 ]; do
    [ -z "$stopping" ] || return 1
    if ! running "$daemon"; then
      say "$me: Quivr_master ended before the four steps were in the history file" >&2
      return 1
    fi
    if [ "$(date +%s)" -ge $deadline ]; then
      say "$me: the four steps were not in the history file within 60 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Waits at most `$2` tenths of a second until the fake start daemon has
# told the resource manager `$1` times of the machine state in `$3`.
await_machine_reports() {
  i=0
  until [ "$(grep -c "report code=20 state=$3 sent=1" "$dir/fake-startd.journal" 2>/dev/null)" -ge "$1" ]; do
    [ $i -lt "$2" ] && [ -z "$stopping" ] || return 1
    sleep 0.1
    i=$((i + 1))
  done
}

# The machine table of qvrstatus once the machine's line shows the state in
# $1 (at most 30 s: the resource manager applies a report a moment after
# the start daemon sent it; the last listing is shown either way), with the
# machine summary after it, then the cluster listing.
show_status() {
  i=0
  while :; do
    QUIVR_CONFIG=$master "$qvrstatus" -L machine >"$dir/qvrstatus.out" 2>&1
    grep -q " $1 " "$dir/qvrstatus.out" && break
    [ $i -lt 300 ] && [ -z "$stopping" ] || break
    sleep 0.1
    i=$((i + 1))
  done
  sed 's/^/Status: /' "$dir/qvrstatus.out"
  QUIVR_CONFIG=$master "$qvrstatus" 2>&1 | sed 's/^/Cluster: /'
}

# The jobs as qvrqueue lists them once its output has a line matching $1
# (at most 10 s; the last listing is shown either way).
show_queue() {
  i=0
  while :; do
    QUIVR_CONFIG=$master "$qvrqueue" >"$dir/qvrqueue.out" 2>&1
    grep -q "$1" "$dir/qvrqueue.out" && break
    [ $i -lt 100 ] && [ -z "$stopping" ] || break
    sleep 0.1
    i=$((i + 1))
  done
  # One write, so that no state change line of the watcher lands inside it.
  listing=$(cat "$dir/qvrqueue.out"; printf x)
  printf 'qvrqueue:\n%s' "${listing%x}"
}

# The start daemon's stand-in reports its machine Idle again once the
# steps are in the history: its script loses the Busy report of a start
# order and is read again (SIGHUP), which sends its first report anew.
# Reporting Idle on our word rather than some time after each start keeps
# the Busy listing from missing its window on a loaded machine.
report_idle() {
  startd_pid=$(sed -n 's/.* Quivr_startd started, pid = \([0-9]*\).*/\1/p' "$master_log" | tail -n 1)
  [ -n "$startd_pid" ] || return 1
  printf '%s\n' 'report 0 20 state=Idle' 'starter follow start *' >"$dir/fake-startd.script" || return 1
  kill -HUP "$startd_pid" 2>/dev/null || return 1
  i=0
  until [ "$(cat "$dir/fake-startd.script.read" 2>/dev/null)" -ge 2 ] 2>/dev/null; do
    [ $i -lt 300 ] && [ -z "$stopping" ] || return 1
    sleep 0.1
    i=$((i + 1))
  done
}

# The machine as qvrstatus lists it once the steps are in the history:
# Idle, after the start daemon's first report and the one it sends again.
show_status_after() {
  report_idle && await_machine_reports 2 300 Idle
  show_status Idle
  show_queue 'There is currently no job status to report'
}

show_history() {
  "$reader" --hosts "$dir/hosts" "$history" | sed 's/^/History: /'
}

# For each step of the history its output file's first line and owner;
# false when one is missing, empty or not the steps' owner's.
show_outputs() {
  good=0
  for step in $("$reader" --hosts "$dir/hosts" "$history" | awk '{ print $1 }'); do
    file=$dir/jobs/$step.out
    if [ ! -s "$file" ]; then
      say "$me: the output file of $step, $file, is missing or empty" >&2
      good=1
      continue
    fi
    user=$(stat -c %U "$file")
    say "Output: $step $(head -n 1 "$file") (owner $user)"
    if [ "$user" != "$owner" ]; then
      say "$me: the output file of $step belongs to $user, not $owner" >&2
      good=1
    fi
  done
  return $good
}

# The last lines of the daemon's and the fakes' logs and journals, and of
# the starters' logs.
show_tails() {
  for file in "$master_log" "$log" "$startd_log" "$dir/fake-startd.journal" "$dir/fake-managers.journal" \
    "$dir/fake-managers.out" "$resmgr_log" "$dir"/log/StarterLog*; do
    [ -f "$file" ] || continue
    say "--- the last lines of $file" >&2
    tail -n 30 "$file" | cut -c 1-300 >&2
  done
}

# From here on every way out removes the segment; a stop asked for before
# the master runs ends the start-up there.
watcher= daemon= stopping=
trap 'stopping=1' INT TERM
# Stops the master (its daemons with it): SIGTERM, then at most 60 s before
# SIGKILL; sets $ended to its exit status.
stop_master() {
  kill -TERM "$daemon" 2>/dev/null
  i=0
  while [ $i -lt 600 ] && running "$daemon"; do
    sleep 0.1
    i=$((i + 1))
  done
  [ $i -lt 600 ] || kill -KILL "$daemon" 2>/dev/null
  wait "$daemon"
  ended=$?
}
finish() {
  # The watcher follows the daemon's log until the master has gone.
  [ -z "$watcher" ] || wait "$watcher"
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

# The central manager and the start daemon the master starts: the stand-ins,
# given the master's arguments first and then their own options.
{
  say '#!/bin/sh'
  say "exec \"$fakes\" \"\$@\" --address \"$address\" --journal \"$dir/fake-managers.journal\" \\"
  say "  --negotiator-port $negotiator_port --collector-port $collector_port \\"
  say "  --schedule \"$machine\" --schedd-port $stream_port --central-manager-only \\"
  say "  >\"$dir/fake-managers.out\" 2>&1"
} >"$dir/central-manager.sh" || fail "cannot write $dir/central-manager.sh"
# The fake start daemon hands each step it is given to a starter of its own
# and passes the starter's reports on. It reports its machine to the
# resource manager Idle at its start and Busy at each start order, until
# report_idle has it report Idle again.
printf '%s\n' 'report 0 20 state=Idle' 'starter follow start *' \
  'follow start * 0 20 state=Busy running=1' \
  >"$dir/fake-startd.script" ||
  fail "cannot write $dir/fake-startd.script"
{
  say '#!/bin/sh'
  say "exec \"$startd\" \"\$@\" --journal \"$dir/fake-startd.journal\" --script \"$dir/fake-startd.script\" \\"
  say "  --log \"$startd_log\" --schedd \"$machine\" --starter \"$starter\" >\"$dir/fake-startd.out\" 2>&1"
} >"$dir/start-daemon.sh" || fail "cannot write $dir/start-daemon.sh"
chmod 0755 "$dir/central-manager.sh" "$dir/start-daemon.sh" || fail "cannot make the scripts of $dir runnable"

# The master in a session of its own, so a Ctrl-C at the terminal reaches
# this script only: the master then gets one SIGTERM and stops its daemons.
QUIVR_CONFIG=$master setsid "$master_program" -f >"$dir/master.out" 2>&1 &
daemon=$!
say "Machine: $machine on $address"
say "Installation: $dir"
say "Quivr_master ports: stream $master_stream_port, datagram $master_dgram_port"
say "Quivr_master log: $master_log"
say "Quivr_master pid: $daemon"

# Each daemon the master started, as it logs it ("<program> started, pid =
# <pid>"): four of them, within 30 s.
started=0 i=0
while [ "$started" -lt 4 ] && [ $i -lt 300 ] && running "$daemon" && [ -z "$stopping" ]; do
  sleep 0.1
  i=$((i + 1))
  [ -f "$master_log" ] && started=$(grep -c ' started, pid = ' "$master_log")
done
[ ! -f "$master_log" ] ||
  sed -n 's/.* \([^ ]*\) started, pid = \([0-9]*\).*/Started by the master: \1 pid \2/p' "$master_log"
if [ "$started" -lt 4 ] && [ -z "$stopping" ]; then
  cat "$dir/master.out" >&2
  show_tails
  say "$me: Quivr_master did not start its four daemons; see $master_log" >&2
  stop_master
  say "Quivr_master exit status: $ended"
  finish 1
fi
say "Quivr_schedd stream port: $stream_port"
say "Quivr_schedd status port: $status_port"
say "Quivr_resource_mgr stream port: $resmgr_port"
say "Fake managers: negotiator $negotiator_port, collector $collector_port"
say "Log: $log"
say "Quivr_resource_mgr log: $resmgr_log"
say "Fake start daemon: stream port $startd_port, log $startd_log"
say "History file: $history"
say "Stop with Ctrl-C (or kill -TERM $daemon)"

# Each state change of a step as the daemon logs it ("QV: Step <id>: state
# change <a>(old)-><b>(cur)-><c>(new)"), printed as the log line's date and
# time, the step, the state it left and the one it entered. The daemon
# stores a step in its end state by setting that state, writing the step
# and setting the old one back, each traced, before the step really moves
# there: a change set back within the same second, and the move to the
# state already shown that follows it, are left out. tail ends once the
# master has gone, and the watcher with it.
tail -n +1 -F -s 0.1 --pid="$daemon" "$log" 2>/dev/null | awk '
  /QV: Step .*: state change / {
    for (i = 1; i <= NF; i++) if ($i == "Step") break
    step = $(i + 1); sub(/:$/, "", step)
    if (split($NF, states, "->") != 3) next
    old = states[1]; sub(/\(old\)$/, "", old)
    from = states[2]; sub(/\(cur\)$/, "", from)
    to = states[3]; sub(/\(new\)$/, "", to)
    when = $1 " " $2
    if (old == to && from == shown[step] && when == at[step]) {
      undone[step] = 1
      next
    }
    if (undone[step] && to == shown[step]) {
      undone[step] = 0
      next
    }
    undone[step] = 0
    shown[step] = to; at[step] = when
    printf "State change: %s %s %s -> %s\n", when, step, from, to
    fflush()
  }' &
watcher=$!

if run_jobs; then
  ran=0
else
  ran=1
fi
# With --once the master stops first, so that every state change the
# daemon logged is printed before the history; the machine's status is
# asked of the resource manager before it stops with the master.
if [ -n "$once" ] && [ -z "$stopping" ]; then
  show_status_after
  say "Stopping Quivr_master (pid $daemon)"
  stop_master
  wait "$watcher"
  watcher=
  show_history
  show_outputs || ran=1
  [ $ran -eq 0 ] || show_tails
  say "Quivr_master exit status: $ended"
  [ $ran -ne 0 ] || [ "$ended" -ne 0 ] || finish 0
  finish 1
fi
show_history
show_outputs
show_status_after

# A trapped signal ends the wait early; the master's own end ends it too.
status=0
[ -n "$stopping" ] || wait "$daemon" || status=$?
if [ -d "/proc/$daemon" ] && [ -n "$stopping" ]; then
  say "Stopping Quivr_master (pid $daemon)"
  stop_master
  status=$ended
fi
say "Quivr_master exit status: $status"
if [ -n "$stopping" ]; then
  finish 0
fi
finish "$status"
