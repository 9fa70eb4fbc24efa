#!/bin/sh
# Compiles the README's C example of the in-memory calls against the
# library just built and runs it: the README's code must work as printed.
#   readme_example.sh README LIBRARY INCLUDE_DIR WORKDIR
set -e
README=$1 LIB=$2 INCLUDE=$3 WORK=$4
mkdir -p "$WORK"
# The first ```c block after the marker line.
awk '/<!-- the memory example/ {found = 1; next}
     found && /^```c$/ {inside = 1; next}
     inside && /^```$/ {exit}
     inside {print}' "$README" > "$WORK/example.c"
[ -s "$WORK/example.c" ] || { echo "no example found in $README"; exit 1; }
cc -std=c11 -Wall -Wextra -Werror -I"$INCLUDE" "$WORK/example.c" -o "$WORK/example" "$LIB"
OUT=$(LD_LIBRARY_PATH=$(dirname "$LIB") "$WORK/example")
echo "$OUT"
echo "$OUT" | grep -q "comes back byte for byte"
