#!/bin/sh
# Builds the packages: the Debian packages (quelp, libquelp-1-1,
# libquelp-1-dev and python3-quelp, <package>_<version>_amd64.deb) from a hardened release
# build installed under /usr, checked by unpacking them and by lintian
# (an error or a warning fails); and, when the Windows build is there
# (scripts/windows.sh), its zips (win64, and win32 for 32-bit hosts); both carry the web page (scripts/web.sh
# build); and, when the DOS program is built (scripts/dos.sh), the DOS zip
# (QUELP.COM and README.TXT in DOS line ends). All land in out/.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh package
# The page goes into both the Debian package and the zip.
[ -f web/build/quelp.html ] || scripts/web.sh build
cmake --preset package >/dev/null
cmake --build build-package
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
mkdir -p out
rm -f out/*.deb
for deb in build-package/*.deb; do
  # cpack writes ldconfig calls into the maintainer scripts of a package that
  # holds a shared library; the package's ldconfig trigger does that work, so
  # the scripts go (they do nothing else).
  if dpkg-deb -I "$deb" postinst >/dev/null 2>&1; then
    rm -rf build-package/deb-root
    dpkg-deb -R "$deb" build-package/deb-root
    rm -f build-package/deb-root/DEBIAN/postinst build-package/deb-root/DEBIAN/postrm
    dpkg-deb --root-owner-group -Zxz -b build-package/deb-root "$deb" >/dev/null
  fi
  cp "$deb" out/
done
sh tests/package_test.sh build-package/package_test out/quelp_*_amd64.deb out/libquelp-1-1_*_amd64.deb \
  out/libquelp-1-dev_*_amd64.deb out/python3-quelp_*_amd64.deb
for deb in out/*.deb; do
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
  echo "lintian: no errors and no warnings in $(basename "$deb")"
done
for build in build-windows build-windows32; do
  [ -f $build/CMakeCache.txt ] || continue
  (cd $build && cpack -G ZIP >/dev/null)
  ZIP=$(ls $build/quelp-*-win??.zip)
  cp "$ZIP" out/
  sh tests/windows/zip_test.sh "out/$(basename "$ZIP")" $build/zip_test
done
if [ -f build-dos/QUELP.COM ]; then
  VERSION=$(sed -n 's/^#define QUELP_1_VERSION "\([0-9.]*\)"/\1/p' winlib/include/quelp_1.h)
  rm -rf build-dos/zip && mkdir -p build-dos/zip
  cp build-dos/QUELP.COM build-dos/zip/
  sed 's/$/\r/' dos/README.TXT > build-dos/zip/README.TXT
  rm -f "out/quelp-$VERSION-dos.zip"
  (cd build-dos/zip && zip -q -X "../../out/quelp-$VERSION-dos.zip" QUELP.COM README.TXT)
  unzip -l "out/quelp-$VERSION-dos.zip"
fi
