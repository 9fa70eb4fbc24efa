#!/bin/sh
# The Debian package as a user gets it: unpacked into a scratch root, its
# quelp round-trips a file, its manual page and documents are there, and a C
# consumer built through its pkg-config file links its library and runs.
#
#   package_test.sh DEB WORKDIR
set -e
DEB=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK/root"
dpkg-deb -x "$DEB" "$WORK/root"
ROOT=$WORK/root
LIBDIR=$(dirname "$(find "$ROOT/usr/lib" -name libQUELP_1.so -print -quit)")
for f in usr/bin/quelp usr/include/quelp_1.h usr/share/man/man1/quelp.1.gz usr/share/doc/quelp/copyright \
         "${LIBDIR#"$ROOT"/}/libQUELP_1.so.1" "${LIBDIR#"$ROOT"/}/pkgconfig/quelp_1.pc" \
         "${LIBDIR#"$ROOT"/}/cmake/QUELP_1/QUELP_1ConfigVersion.cmake"; do
  [ -e "$ROOT/$f" ] || { echo "missing /$f"; exit 1; }
done
[ "$(readlink "$LIBDIR/libQUELP_1.so")" = libQUELP_1.so.1 ] || { echo "libQUELP_1.so is not the SONAME link"; exit 1; }
objdump -p "$LIBDIR/libQUELP_1.so.1" | grep -q "SONAME *libQUELP_1.so.1" || { echo "wrong SONAME"; exit 1; }

# The packaged command: a round trip in the CRC form.
seq 1 20000 > "$WORK/sample"
"$ROOT/usr/bin/quelp" e1 "$WORK/sample" "$WORK/sample.q" > "$WORK/encode.txt"
"$ROOT/usr/bin/quelp" d1 "$WORK/sample.q" "$WORK/sample.out" > "$WORK/decode.txt"
cmp "$WORK/sample" "$WORK/sample.out"
grep -q "^Computed CRC = " "$WORK/decode.txt"

# The version is the same in the package, the header and the pkg-config file.
VERSION=$(dpkg-deb -f "$DEB" Version)
grep -q "#define QUELP_1_VERSION \"$VERSION\"" "$ROOT/usr/include/quelp_1.h" || { echo "header version differs"; exit 1; }
PKG_CONFIG_PATH=$LIBDIR/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion quelp_1)" = "$VERSION" ] || { echo "pkg-config version differs"; exit 1; }
zcat "$ROOT/usr/share/man/man1/quelp.1.gz" | grep -q "quelp $VERSION" || { echo "manual page version differs"; exit 1; }

# A consumer built through the package's pkg-config file alone.
cat > "$WORK/consumer.c" <<'C'
#include <quelp_1.h>
#include <stdio.h>
int main(int argc, char **argv) {
  if (argc != 4) return 3;
  printf("library %s\n", QUELP_1_VERSION);
  return LZ_ENCODE(1, argv[1], argv[2]) == 0 && LZ_DECODE(1, argv[2], argv[3]) == 0 ? 0 : 1;
}
C
cc -o "$WORK/consumer" "$WORK/consumer.c" $(pkg-config --cflags --libs quelp_1)
LD_LIBRARY_PATH=$LIBDIR "$WORK/consumer" "$WORK/sample" "$WORK/lib.q" "$WORK/lib.out" > "$WORK/consumer.txt"
cmp "$WORK/sample" "$WORK/lib.out"
cmp "$WORK/sample.q" "$WORK/lib.q"
grep -q "^library $VERSION$" "$WORK/consumer.txt"
echo "package test: $(basename "$DEB") unpacks, its quelp and a pkg-config consumer run"
