#!/bin/sh
# Cross-builds quelp.exe and QUELP_1.DLL with mingw-w64 and runs their tests
# under Wine, in a fresh Wine prefix, against the Linux build in build/.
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
cmake --preset windows -DQUELP_LINUX_QUELP="$PWD/build/cli/quelp"
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure
