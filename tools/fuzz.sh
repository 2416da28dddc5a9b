#!/bin/sh
# Builds the fuzz targets with clang in build-fuzz/ and runs each for the
# given number of seconds (default 30). Target qv_NAME_fuzz is built from
# NAME_fuzz.cpp; the seeds in the corpus/ folder beside that file are only
# read, new inputs go to a scratch folder, crashes to build-fuzz/artifacts/.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-30}
tools/build.sh build-fuzz \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQV_FUZZ=ON -DBUILD_TESTING=OFF -DQV_BUILD_BENCHMARKS=OFF
# A small allocator quarantine keeps long runs inside the memory limit.
ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts
for target in $(find build-fuzz -type f -name 'qv_*_fuzz' -perm -u+x | sort); do
  name=$(basename "$target")
  source=$(find lib qvrapi schedd tests -name "${name#qv_}.cpp" 2>/dev/null | head -1)
  seeds=$(dirname "${source:-.}")/corpus
  [ -d "$seeds" ] || seeds=
  mkdir -p "$scratch/$name"
  echo "Fuzzing $name for $seconds s"
  # The targets' own messages are silenced (close_fd_mask); the fuzzer's
  # report and any crash still print.
  "$target" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 -timeout=5 \
    -close_fd_mask=3 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "$scratch/$name" $seeds
done
