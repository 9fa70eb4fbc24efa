#!/bin/sh
# Cross-builds quelp.exe and QUELP_1.DLL with mingw-w64 and runs their tests
# under Wine, in a fresh Wine prefix, against the Linux build in build/.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh windows
[ -x build/cli/quelp ] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELP_TESTS=OFF && cmake --build build --target quelp; }
WINEPREFIX=$(mktemp -d /tmp/quelp-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# One server for the whole run: a server that exits when idle can be caught
# by the next program as it connects ("wine client error ... reset by peer").
wineserver -p
# Wine's background services start here, not inside the first test, whose
# output pipe they would otherwise keep open.
wineboot -i >/dev/null 2>&1
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUELP_TESTS=OFF \
  -DQUELP_LINUX_QUELP="$PWD/build/cli/quelp" -DQUELP_WERROR=ON
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure
