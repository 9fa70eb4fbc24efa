#!/bin/sh
# Builds QUELP.COM, the DOS quelp, with bcc (16-bit DOS, ANSI C) and runs
# its cases under DOSBox against the Linux quelp in build/: every text,
# output file and exit status the same.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh dos
[ -x build/cli/quelp ] || { cmake --preset sample && cmake --build build --target quelp; }
mkdir -p build-dos
bcc -ansi -Md -O -o build-dos/QUELP.COM dos/*.c
ls -l build-dos/QUELP.COM
python3 tests/dos/run_cases.py build-dos/QUELP.COM build/cli/quelp
