#!/bin/sh
# A Windows zip as a user gets it (win64, or win32 for 32-bit hosts): the
# nine files side by side in one folder, the import library naming
# QUELP_1.DLL and its two calls (in the 32-bit one, their __stdcall
# symbols), and a C program linked against it with the zip's header
# importing them from QUELP_1.DLL.
#
#   zip_test.sh ZIP WORKDIR
set -e
ZIP=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK/unzipped"
unzip -q "$ZIP" -d "$WORK/unzipped"
case "$ZIP" in
  *-win32.zip) WIDTH=win32 PREFIX=i686-w64-mingw32 SYMBOLS="__imp__LZ_ENCODE@12 __imp__LZ_DECODE@12" ;;
  *) WIDTH=win64 PREFIX=x86_64-w64-mingw32 SYMBOLS="__imp_LZ_ENCODE __imp_LZ_DECODE" ;;
esac
DIR=$(echo "$WORK"/unzipped/quelp-*-$WIDTH)  # one folder, named for the release and the width
for f in quelp.exe qlp.exe QUELP_1.DLL QUELP_1.def QUELP_1.lib quelp_1.h README.txt LICENSE quelp.html; do
  [ -f "$DIR/$f" ] || { echo "missing $f"; exit 1; }
done
for symbol in $SYMBOLS; do
  $PREFIX-nm "$DIR/QUELP_1.lib" | grep -q " $symbol\$" || { echo "QUELP_1.lib lacks $symbol"; exit 1; }
done
cat > "$WORK/consumer.c" <<'C'
#include <stdio.h>
#include "quelp_1.h"
int main(int argc, char **argv) {
  if (argc != 4) return 3;
  printf("library %s\n", QUELP_1_VERSION);
  return LZ_ENCODE(1, argv[1], argv[2]) == 0 && LZ_DECODE(1, argv[2], argv[3]) == 0 ? 0 : 1;
}
C
$PREFIX-gcc -o "$WORK/consumer.exe" "$WORK/consumer.c" -I"$DIR" "$DIR/QUELP_1.lib"
$PREFIX-objdump -p "$WORK/consumer.exe" | grep -q "DLL Name: QUELP_1.DLL" \
  || { echo "the consumer does not import QUELP_1.DLL"; exit 1; }
grep -q "<title>" "$DIR/quelp.html" || { echo "the zip's quelp.html is not the page"; exit 1; }
grep -q "MIT License" "$DIR/LICENSE" || { echo "the zip's LICENSE is not the MIT licence"; exit 1; }
echo "zip test: $(basename "$ZIP") holds the nine files; a consumer links through QUELP_1.lib"
