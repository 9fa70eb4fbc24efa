#!/bin/sh
# Builds everything with clang instead of gcc, warnings as errors, and runs
# the whole suite: the code must stay clean for both compilers.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELP_TESTS=ON \
  -DQUELP_BENCHMARKS=ON -DQUELP_WERROR=ON
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure -j "$(nproc)"
