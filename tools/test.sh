#!/bin/sh
# Installs what Quiverstack needs, builds it and runs the whole test suite.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
