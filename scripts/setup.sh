#!/bin/sh
# Installs the Debian packages that building and testing quelp need.
#   scripts/setup.sh          building quelp and the library alone
#   scripts/setup.sh tests    also the test suite, the micro-benchmarks and the Python package
#   scripts/setup.sh fuzz     also clang and its fuzzer runtime (and the tests)
#   scripts/setup.sh windows  also the mingw-w64 cross compilers (64- and 32-bit) and Wine (with wine32)
#   scripts/setup.sh package  also what builds and checks the Debian package
#   scripts/setup.sh web      also emscripten, chromium, terser and zopfli (the page, the npm package)
#   scripts/setup.sh dos      also bcc (16-bit DOS C) and DOSBox, for QUELP.COM
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES="cmake ninja-build g++ gzip"
# The Python package's build and tests use Debian's python3 and its packages.
PYTHON="python3 python3-dev pybind11-dev python3-pybind11 python3-pytest python3-hypothesis python3-dask python3-distributed python3-setuptools python3-pip python3-venv python3-mypy libpython3.11-testsuite"
TESTS="libgtest-dev libbenchmark-dev pkg-config binutils $PYTHON"
case "${1:-}" in
  tests) PACKAGES="$PACKAGES $TESTS" ;;
  fuzz) PACKAGES="$PACKAGES $TESTS clang libclang-rt-14-dev" ;;
  windows) PACKAGES="$PACKAGES g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine64 wine wine32:i386 python3 unzip" ;;
  dos) PACKAGES="$PACKAGES bcc bin86 elks-libc dosbox python3 zip unzip" ;;
  web) PACKAGES="$PACKAGES emscripten node-acorn chromium fonts-dejavu-core terser zopfli"
       # Node.js and npm for the package's tests: Debian's, unless the machine has its own.
       command -v npm >/dev/null || PACKAGES="$PACKAGES nodejs npm" ;;
  package) PACKAGES="$PACKAGES dpkg-dev file lintian binutils pkg-config python3 python3-dev pybind11-dev python3-pybind11" ;;
esac
# 32-bit Wine runs the 32-bit Windows build: its packages are i386's.
case " $PACKAGES " in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || { $SUDO dpkg --add-architecture i386 && $SUDO apt-get update; } ;;
esac
MISSING=
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || MISSING="$MISSING $p"
done
if [ -n "$MISSING" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $MISSING
fi
