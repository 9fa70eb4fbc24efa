#!/bin/sh
# Builds quelp and qlp, encodes a sample with the CRC word, expands it
# again and compares the result with the original, with each command.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset sample
cmake --build build --target quelp qlp
mkdir -p build/sample
SAMPLE=${1:-README.md}
build/cli/quelp e1 "$SAMPLE" build/sample/sample.q
build/cli/quelp d1 build/sample/sample.q build/sample/sample.out
cmp "$SAMPLE" build/sample/sample.out && echo "sample: $SAMPLE comes back byte for byte through quelp"
build/qlp/qlp -c "$SAMPLE" | cmp - build/sample/sample.q && echo "sample: qlp writes the same stream"
build/qlp/qlp -dc build/sample/sample.q | cmp - "$SAMPLE" && echo "sample: and qlp -d gives $SAMPLE back"
