#!/bin/sh
# Installs into a temporary prefix, then builds a tiny consumer against it
# once through pkg-config and once through find_package(QUELP_1), and runs it.
set -e
BUILD=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for f in bin/quelp include/quelp_1.h lib/libQUELP_1.so lib/libQUELP_1.so.1 lib/pkgconfig/quelp_1.pc \
         lib/cmake/QUELP_1/QUELP_1Config.cmake share/man/man1/quelp.1.gz; do
  [ -e "$PREFIX/$f" ] || { echo "missing $f"; exit 1; }
done
[ "$(readlink "$PREFIX/lib/libQUELP_1.so")" = "libQUELP_1.so.1" ] || { echo "bad link"; exit 1; }

cat > "$WORK/consumer.c" <<'C'
#include <quelp_1.h>
#include <stdio.h>
int main(int argc, char **argv) {
  if (argc != 4) return 3;
  int e = LZ_ENCODE(1, argv[1], argv[2]);
  int d = LZ_DECODE(1, argv[2], argv[3]);
  fprintf(stderr, "results %d %d\n", e, d);
  return e == 0 && d == 0 ? 0 : 1;
}
C
printf 'consumer sample, consumer sample, consumer sample\n' > "$WORK/sample"

PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
export PKG_CONFIG_PATH
cc -o "$WORK/by_pkgconfig" "$WORK/consumer.c" $(pkg-config --cflags --libs quelp_1)
LD_LIBRARY_PATH=$PREFIX/lib "$WORK/by_pkgconfig" "$WORK/sample" "$WORK/a.q" "$WORK/a.out" >/dev/null
cmp "$WORK/sample" "$WORK/a.out"

mkdir -p "$WORK/cmake_consumer"
cp "$WORK/consumer.c" "$WORK/cmake_consumer/"
cat > "$WORK/cmake_consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(QUELP_1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE QUELP_1::QUELP_1)
CM
cmake -S "$WORK/cmake_consumer" -B "$WORK/cmake_consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/cmake_consumer/build" >/dev/null
"$WORK/cmake_consumer/build/consumer" "$WORK/sample" "$WORK/b.q" "$WORK/b.out" >/dev/null
cmp "$WORK/sample" "$WORK/b.out"
cmp "$WORK/a.q" "$WORK/b.q"
echo "install test: pkg-config and find_package consumers both ran"
