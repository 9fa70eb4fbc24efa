#!/bin/sh
# Builds quelp with its tests and runs the whole suite.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELP_TESTS=ON -DQUELP_BENCHMARKS=ON -DQUELP_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
