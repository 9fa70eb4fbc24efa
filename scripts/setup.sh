#!/bin/sh
# Installs the Debian packages that building and testing quelp need.
#   scripts/setup.sh          build, tests, benchmarks
#   scripts/setup.sh fuzz     also clang and its fuzzer runtime
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES="cmake ninja-build g++ libgtest-dev libbenchmark-dev pkg-config binutils"
[ "${1:-}" = fuzz ] && PACKAGES="$PACKAGES clang libclang-rt-14-dev"
MISSING=
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || MISSING="$MISSING $p"
done
if [ -n "$MISSING" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $MISSING
fi
