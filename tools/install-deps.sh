#!/bin/sh
# Installs every Debian package that building and testing Quiverstack needs.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config libc-bin \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libtirpc-dev \
  clang-14 libclang-rt-14-dev \
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql \
  munge libmunge-dev \
  libgdbm-compat-dev \
  zlib1g-dev libssl-dev \
  libx11-dev libxext-dev libxss-dev \
  xvfb libxtst-dev \
  iproute2 \
  openssh-server
