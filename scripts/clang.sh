#!/bin/sh
# Builds everything with clang instead of gcc, warnings as errors, and runs
# the whole suite: the code must stay clean for both compilers.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
cmake --preset clang
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure -j "$(nproc)"
