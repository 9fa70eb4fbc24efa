#!/bin/sh
# Builds the tests with ThreadSanitizer (clang) and runs those that start the
# encoder's workers: the parallel dictionary's own tests and the frozen
# streams on both paths. A data race fails the run.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
TSAN="-fsanitize=thread"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELP_TESTS=ON \
  -DCMAKE_C_FLAGS="$TSAN" -DCMAKE_CXX_FLAGS="$TSAN" -DCMAKE_EXE_LINKER_FLAGS="$TSAN" \
  -DCMAKE_SHARED_LINKER_FLAGS="$TSAN" >/dev/null
cmake --build build-tsan --target quelp_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/quelp_tests \
  --gtest_filter='ParallelDictionary.*:BothDictionaries/Frozen.*Parallel*'
