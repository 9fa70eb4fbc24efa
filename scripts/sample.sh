#!/bin/sh
# Builds quelp, encodes a sample with the CRC word, expands it again and
# compares the result with the original.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset sample
cmake --build build --target quelp
mkdir -p build/sample
SAMPLE=${1:-README.md}
build/cli/quelp e1 "$SAMPLE" build/sample/sample.q
build/cli/quelp d1 build/sample/sample.q build/sample/sample.out
cmp "$SAMPLE" build/sample/sample.out && echo "sample: $SAMPLE comes back byte for byte"
