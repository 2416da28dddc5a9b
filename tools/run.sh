#!/bin/sh
# Installs what Quiverstack needs, builds it and runs its main job on the
# built-in defaults.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
echo "Quiverstack built in build/. No program runs yet: the framework library is all there is so far."
