#!/bin/sh
# Installs what Quiverstack needs, builds it, starts munged (connections are
# checked with its credentials) and runs the master on a private cluster of
# this machine on 127.0.0.1 until Ctrl-C (tools/run-one-machine.sh, which
# takes the options given here): the master starts the job-queue daemon,
# the resource manager and the stand-ins; three submitted jobs run on a
# fake start daemon and land in the history file; --once stops after that.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
tools/start-munge.sh
exec tools/run-one-machine.sh --build build "$@"
