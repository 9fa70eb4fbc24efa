#!/bin/sh
# Builds quelp with its tests and runs the whole suite.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh tests
cmake --preset release
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
