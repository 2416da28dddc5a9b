#!/bin/sh
# Installs what Quiverstack needs, builds it and runs the whole test suite:
# the tests, the same tests once more under ThreadSanitizer, and each fuzz
# target for a short fixed time.
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc)
tools/install-deps.sh

tools/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

# The threaded framework under ThreadSanitizer. Address randomisation is
# turned off because some kernels place memory where the sanitizer refuses it.
tools/build.sh build-tsan -DQV_SANITIZE_THREAD=ON -DQV_BUILD_BENCHMARKS=OFF
(cd build-tsan && setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs" --timeout 600)

tools/fuzz.sh 30
