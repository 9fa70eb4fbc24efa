#!/bin/sh
# The DOS program's engine built for this machine (its 16-bit words are
# masked, so a wider int computes the same): every corpus file, both forms,
# gives quelp's stream and texts, and decodes back with quelp's texts.
#   tests/dos_native_test.sh DOS_QUELP_NATIVE LINUX_QUELP CORPUS WORK
set -e
DOS=$1 QUELP=$2 CORPUS=$3 WORK=$4
rm -rf "$WORK" && mkdir -p "$WORK"
failed=0
for f in "$CORPUS"/*; do
  [ "$(basename "$f")" = README.md ] && continue
  for form in "" 1; do
    "$DOS" "e$form" "$f" "$WORK/dos.q" > "$WORK/dos.txt" || echo "status $?" >> "$WORK/dos.txt"
    "$QUELP" "e$form" "$f" "$WORK/linux.q" > "$WORK/linux.txt" || echo "status $?" >> "$WORK/linux.txt"
    "$DOS" "d$form" "$WORK/linux.q" "$WORK/dos.out" >> "$WORK/dos.txt" || echo "status $?" >> "$WORK/dos.txt"
    "$QUELP" "d$form" "$WORK/linux.q" "$WORK/linux.out" >> "$WORK/linux.txt" || echo "status $?" >> "$WORK/linux.txt"
    if ! cmp -s "$WORK/dos.q" "$WORK/linux.q" || ! cmp -s "$WORK/dos.txt" "$WORK/linux.txt" ||
       ! cmp -s "$WORK/dos.out" "$f"; then
      echo "differs: e$form/d$form $(basename "$f")"
      failed=1
    fi
  done
done
exit $failed
