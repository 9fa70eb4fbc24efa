#!/bin/sh
# Cross-builds quelp.exe, qlp.exe and QUELP_1.DLL with mingw-w64, for 64-bit
# Windows (build-windows) and for 32-bit hosts (build-windows32, every call
# __stdcall), and runs their tests under Wine, in a fresh Wine prefix,
# against the Linux build in build/.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh windows
[ -x build/cli/quelp ] || { cmake --preset sample && cmake --build build --target quelp; }
WINEPREFIX=$(mktemp -d /tmp/quelp-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# One server for the whole run: a server that exits when idle can be caught
# by the next program as it connects ("wine client error ... reset by peer").
wineserver -p
# Wine's background services start here, not inside the first test, whose
# output pipe they would otherwise keep open.
wineboot -i >/dev/null 2>&1
for preset in windows windows32; do
  cmake --preset $preset -DQUELP_LINUX_QUELP="$PWD/build/cli/quelp"
  cmake --build "build-$preset"
  ctest --test-dir "build-$preset" --output-on-failure
done
