#!/bin/sh
# Compiles one of the C examples of a document (docs/library.md) against the library just built and
# runs it: the code must work as printed.
#   readme_example.sh DOCUMENT LIBRARY INCLUDE_DIR WORKDIR MARKER
# MARKER names the example ("memory", "streaming"): the first ```c block
# after the line "<!-- the MARKER example".
set -e
README=$1 LIB=$2 INCLUDE=$3 WORK=$4 MARKER=$5
mkdir -p "$WORK"
awk -v marker="<!-- the $MARKER example" 'index($0, marker) == 1 {found = 1; next}
     found && /^```c$/ {inside = 1; next}
     inside && /^```$/ {exit}
     inside {print}' "$README" > "$WORK/$MARKER.c"
[ -s "$WORK/$MARKER.c" ] || { echo "no $MARKER example found in $README"; exit 1; }
cc -std=c11 -Wall -Wextra -Werror -I"$INCLUDE" "$WORK/$MARKER.c" -o "$WORK/$MARKER" "$LIB"
OUT=$(LD_LIBRARY_PATH=$(dirname "$LIB") "$WORK/$MARKER")
echo "$OUT"
echo "$OUT" | grep -q "comes back byte for byte"
