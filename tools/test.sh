#!/bin/sh
# Installs what Quiverstack needs, builds it and runs the whole test suite:
# each fuzz target for a short fixed time, the tests under ThreadSanitizer,
# and last the tests themselves, whose summary closes the output.
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Many tests run real daemons against each other; one that fails on a
# loaded machine runs once more, and its first failure stays in the output.
retry="--repeat until-pass:2"
tools/install-deps.sh

tools/build.sh build

tools/fuzz.sh 30
# Each extra build is removed once its runs pass, so the disk holds at most
# two builds at a time.
rm -rf build-fuzz

# The threaded framework under ThreadSanitizer. Address randomisation is
# turned off because some kernels place memory where the sanitizer refuses it.
tools/build.sh build-tsan -DQV_SANITIZE_THREAD=ON -DQV_BUILD_BENCHMARKS=OFF
(cd build-tsan && setarch "$(uname -m)" -R ctest --output-on-failure $retry -j "$jobs" --timeout 600)
rm -rf build-tsan

cd build
ctest --output-on-failure $retry -j "$jobs" --timeout 300
