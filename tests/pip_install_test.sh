#!/bin/sh
# The Python package installs as the README says on Debian 12, whose system
# Python refuses pip (an externally managed environment): into a virtual
# environment that sees the system's packages, with pip from the source tree
# and Debian's setuptools and pybind11 (no other registry: no build
# isolation); it works from there.
#   pip_install_test.sh PYTHON SOURCE WORKDIR
set -e
PY=$1 SRC=$2 WORK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
# A copy of the tree: pip builds in place and must not leave files in the source.
cp -r "$SRC/setup.py" "$SRC/engine" "$SRC/python" "$SRC/winlib" "$SRC/LICENSE" "$WORK/"
cd "$WORK"
"$PY" -m venv --system-site-packages "$WORK/venv"
"$WORK/venv/bin/python" -m pip install --quiet --no-build-isolation --no-deps --no-index . 2>&1 | grep -v "^$" || true
"$WORK/venv/bin/python" -c '
import quelp
data = b"installed with pip " * 100
assert quelp.decompress(quelp.compress(data)) == data
assert "/venv/" in quelp.__file__, quelp.__file__
print("pip install: the package works from", quelp.__file__)
'
