#!/usr/bin/env bash
# Builds the system and runs every test. As root it first installs what the
# build and the tests need from Debian's packages.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QARN_BUILD_DIR:-$top/build}

. "$top/scripts/packages.sh"
install_missing_packages

cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
