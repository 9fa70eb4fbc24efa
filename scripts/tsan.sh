#!/bin/sh
# Builds the tests with ThreadSanitizer (clang) and runs those that start the
# encoder's workers or many threads at once: the parallel dictionary's own
# tests and its rules, the token pipe, the frozen streams on both paths, the memory runs on threads, and
# the library's contexts on sixteen threads beside its file calls. A data race fails the run,
# and so does a filter that selects no test (a renamed suite would otherwise
# leave this check green without running anything).
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
cmake --preset tsan >/dev/null
cmake --build build-tsan --target quelp_tests
FILTER='ParallelDictionary.*:ThreadPlan.*:ThreadRules.*:TokenPipe.*:BothDictionaries/Frozen.*Parallel*:Memory.LargeBuffersUseTheParallelDictionary:Context.SixteenThreads*:Context.AFileCall*'
SELECTED=$(build-tsan/tests/quelp_tests --gtest_list_tests --gtest_filter="$FILTER" | grep -c '^  ' || true)
echo "ThreadSanitizer: $SELECTED tests selected"
[ "$SELECTED" -ge 18 ] || { echo "the filter selects $SELECTED tests, expected at least 18"; exit 1; }
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/quelp_tests --gtest_filter="$FILTER"
