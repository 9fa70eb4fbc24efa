#!/bin/sh
# Builds the packages: the Debian package (quelp_<version>_amd64.deb) from a
# release build installed under /usr, checked by unpacking it and by
# lintian; and, when the Windows build is there (scripts/windows.sh), its zip.
# Both land in out/.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh package
cmake --preset package >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >/dev/null)
mkdir -p out
DEB=$(ls build-package/quelp_*_amd64.deb)
cp "$DEB" out/
sh tests/package_test.sh "out/$(basename "$DEB")" build-package/package_test
# Errors fail the build; warnings are shown.
lintian --fail-on error --no-tag-display-limit "out/$(basename "$DEB")"
echo "lintian: no errors in $(basename "$DEB")"
if [ -f build-windows/CMakeCache.txt ]; then
  (cd build-windows && cpack -G ZIP >/dev/null)
  ZIP=$(ls build-windows/quelp-*-win64.zip)
  cp "$ZIP" out/
  sh tests/windows/zip_test.sh "out/$(basename "$ZIP")" build-windows/zip_test
fi
