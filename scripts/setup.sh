#!/bin/sh
# Installs the Debian packages that building and testing quelp need.
#   scripts/setup.sh          build, tests, benchmarks
#   scripts/setup.sh fuzz     also clang and its fuzzer runtime
#   scripts/setup.sh windows  also the mingw-w64 cross compiler and Wine
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES="cmake ninja-build g++ libgtest-dev libbenchmark-dev pkg-config binutils"
[ "${1:-}" = fuzz ] && PACKAGES="$PACKAGES clang libclang-rt-14-dev"
[ "${1:-}" = windows ] && PACKAGES="$PACKAGES g++-mingw-w64-x86-64-win32 wine64 wine python3"
MISSING=
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || MISSING="$MISSING $p"
done
if [ -n "$MISSING" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $MISSING
fi
