#!/usr/bin/env bash
# Builds the system and runs every test. As root it first installs what the
# build and the tests need from Debian's packages.
#
#   scripts/test.sh [CTEST ARGS]          the build in build/ and the whole suite
#   scripts/test.sh --sanitize address    AddressSanitizer with UndefinedBehaviorSanitizer,
#                                         in build-address/
#   scripts/test.sh --sanitize thread     ThreadSanitizer, in build-thread/
#   scripts/test.sh --ci                  all three, as CI runs them
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

. "$top/scripts/packages.sh"
install_missing_packages

# One build directory and its test run. $1 sanitizer ("" for none), then
# ctest arguments.
build_and_test() {
    local sanitize=$1
    shift
    local build
    if [ -z "$sanitize" ]; then
        build=${QARN_BUILD_DIR:-$top/build}
    else
        build=$top/build-$sanitize
    fi
    cmake -S "$top" -B "$build" -G Ninja -DQARN_WERROR=ON -DQARN_SANITIZE="$sanitize"
    cmake --build "$build"
    (cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")
}

# Reports go to the test's output; a finding fails the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

case "${1:-}" in
    --sanitize)
        [ $# -ge 2 ] || { echo "usage: $0 --sanitize address|thread [CTEST ARGS]" >&2; exit 2; }
        kind=$2
        shift 2
        build_and_test "$kind" "$@"
        ;;
    --ci)
        shift
        build_and_test "" "$@"
        build_and_test address "$@"
        build_and_test thread "$@"
        ;;
    *)
        build_and_test "" "$@"
        ;;
esac
