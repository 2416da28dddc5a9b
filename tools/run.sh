#!/bin/sh
# Installs what Quiverstack needs, builds it and runs its main job on the
# built-in defaults. Until the first daemon lands that job is the framework's
# self-check: two processes on 127.0.0.1 exchanging acknowledged
# transactions, one retried while its peer is still down. Connections are
# checked with credentials of munged, started here when it is not running.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
tools/start-munge.sh
exec build/selfcheck/qvselfcheck
