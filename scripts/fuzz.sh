#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one.
#
#   scripts/fuzz.sh [SECONDS] [SEED]      default: 60 seconds each, seed 1
#
# New inputs go to build-fuzz/corpus/<target>/; a finding is written to
# build-fuzz/findings/ and makes the script fail. Reproduce one with
#   build-fuzz/fuzz/<target> build-fuzz/findings/<file>
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
SEED=${2:-1}
scripts/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_decode fuzz_roundtrip fuzz_memory_decode fuzz_chunked_decode fuzz_form_guess \
  fuzz_repair fuzz_walk
mkdir -p build-fuzz/findings
for target in decode roundtrip memory_decode chunked_decode form_guess repair walk; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "fuzz_$target: $SECONDS_EACH s, seed $SEED"
  build-fuzz/fuzz/fuzz_$target -seed="$SEED" -max_total_time="$SECONDS_EACH" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" 2>build-fuzz/fuzz_$target.log || {
    tail -40 build-fuzz/fuzz_$target.log
    echo "fuzz_$target found a fault; see build-fuzz/findings/"
    exit 1
  }
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" build-fuzz/fuzz_$target.log
done
