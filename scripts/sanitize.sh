#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery: the first report fails the test) and runs the whole suite.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh tests
cmake --preset asan
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
