#!/bin/sh
# The Debian packages as a user gets them: the tool, the runtime library and
# the development files, each holding its own files and nothing of the
# others', unpacked together into a scratch root; its quelp round-trips a
# file, the manual page and documents are there, and a C consumer built
# through the pkg-config file links the library and runs.
#
#   package_test.sh WORKDIR TOOL_DEB RUNTIME_DEB DEV_DEB [PYTHON_DEB]
set -e
WORK=$1 DEB=$2 RUNTIME_DEB=$3 DEV_DEB=$4 PYTHON_DEB=${5:-}
rm -rf "$WORK"
mkdir -p "$WORK/root"
for deb in "$DEB" "$RUNTIME_DEB" "$DEV_DEB"; do dpkg-deb -x "$deb" "$WORK/root"; done
ROOT=$WORK/root
# Who holds what.
dpkg-deb -c "$DEB" | grep "usr/bin/quelp$" >/dev/null || { echo "the tool package lacks quelp"; exit 1; }
for f in qlp unqlp qlpcat; do
  dpkg-deb -c "$DEB" | grep "usr/bin/$f\( ->.*\)\?$" >/dev/null || { echo "the tool package lacks $f"; exit 1; }
done
dpkg-deb -c "$DEB" | grep "libQUELP_1" >/dev/null && { echo "the tool package holds the library"; exit 1; }
dpkg-deb -c "$RUNTIME_DEB" | grep "libQUELP_1.so.1 -> " >/dev/null || { echo "the runtime package lacks the SONAME link"; exit 1; }
dpkg-deb -c "$RUNTIME_DEB" | grep -E "libQUELP_1.so -> |quelp_1.h" >/dev/null && { echo "the runtime package holds development files"; exit 1; }
dpkg-deb -c "$DEV_DEB" | grep "libQUELP_1.so -> " >/dev/null || { echo "the development package lacks the link"; exit 1; }
[ "$(dpkg-deb -f "$RUNTIME_DEB" Package)" = libquelp-1-1 ] || { echo "the runtime package is misnamed"; exit 1; }
dpkg-deb -f "$DEV_DEB" Depends | grep -q "libquelp-1-1 (= " || { echo "the development package does not depend on the runtime"; exit 1; }
for deb in "$DEB" "$RUNTIME_DEB" "$DEV_DEB"; do
  package=$(dpkg-deb -f "$deb" Package)
  [ -f "$ROOT/usr/share/doc/$package/copyright" ] || { echo "$package lacks its copyright file"; exit 1; }
  grep -q "License: Expat" "$ROOT/usr/share/doc/$package/copyright" || { echo "$package's copyright file names no licence"; exit 1; }
done
LIBDIR=$(dirname "$(find "$ROOT/usr/lib" -name libQUELP_1.so -print -quit)")
for f in usr/bin/quelp usr/include/quelp_1.h usr/share/man/man1/quelp.1.gz usr/share/doc/quelp/copyright \
         usr/share/quelp/quelp.html \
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
# qlp writes the same stream, and its links decode it.
"$ROOT/usr/bin/qlp" -c "$WORK/sample" | cmp - "$WORK/sample.q" || { echo "qlp writes another stream"; exit 1; }
"$ROOT/usr/bin/qlpcat" "$WORK/sample.q" | cmp - "$WORK/sample" || { echo "qlpcat does not decode it"; exit 1; }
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
if [ -n "$PYTHON_DEB" ]; then
  # The Python package on its own: Debian's python3 imports it from the
  # unpacked dist-packages and codes the same stream as quelp.
  dpkg-deb -x "$PYTHON_DEB" "$WORK/python-root"
  PYTHONPATH="$WORK/python-root/usr/lib/python3/dist-packages" /usr/bin/python3 -c "
import sys, quelp
data = open('$WORK/sample', 'rb').read()
stream = quelp.compress(data)
assert stream == open('$WORK/sample.q', 'rb').read(), 'another stream than quelp e1'
assert quelp.decompress(stream) == data
" || { echo "the Python package does not work from its package"; exit 1; }
  echo "package test: python3-quelp imports and writes quelp's stream"
fi
echo "package test: the packages unpack, their quelp and a pkg-config consumer run"
