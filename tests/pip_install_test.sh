#!/bin/sh
# The Python package installs as its users install it, with pip from the
# source tree and Debian's setuptools (no other registry: no build isolation),
# into a scratch prefix, and works from there.
#   pip_install_test.sh PYTHON SOURCE WORKDIR
set -e
PY=$1 SRC=$2 WORK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
# A copy of the tree: pip builds in place and must not leave files in the source.
cp -r "$SRC/setup.py" "$SRC/engine" "$SRC/python" "$SRC/winlib" "$SRC/LICENSE" "$WORK/"
cd "$WORK"
"$PY" -m pip install --quiet --no-build-isolation --no-deps --no-index --target "$WORK/site" . 2>&1 | grep -v "^$" || true
PYTHONPATH="$WORK/site" "$PY" -c '
import quelp
data = b"installed with pip " * 100
assert quelp.decompress(quelp.compress(data)) == data
print("pip install: the package works from", quelp.__file__)
'
