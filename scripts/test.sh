#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite offscreen.
#   scripts/test.sh             normal build, in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build, in build-sanitize/
# Both builds treat warnings in our code as errors and check the code's Q_ASSERT invariants.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh

sanitize=0
case "${1:-}" in
    "") ;;
    --sanitize) sanitize=1 ;;
    *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
esac

install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

if [ $sanitize -eq 1 ]; then
    dir=build-sanitize
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROLINK_SANITIZE=ON \
        -DFERROLINK_ASSERTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    dir=build
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROLINK_ASSERTS=ON \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
fi
cmake --build "$dir"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure -j2
