#!/usr/bin/env bash
# Builds the system and runs every test. As root it first installs what the
# build and the tests need from Debian's packages.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QARN_BUILD_DIR:-$top/build}

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev snmpd snmp snmptrapd hyperfine
          iproute2 procps)
if [ "$(id -u)" -eq 0 ]; then
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y --no-install-recommends "${missing[@]}"
    fi
fi

cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
