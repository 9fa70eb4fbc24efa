#!/bin/sh
# Builds the engine for WebAssembly with Debian's emscripten, the npm package
# from it (web/build/quelp-*.tgz) and the page (web/build/quelp.html, one
# file that works from file://), and tests the package from its tarball
# with Node's test runner, against the native quelp in build/.
#   scripts/web.sh          build, and test the package and the page
#   scripts/web.sh build    build only
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh web
command -v node >/dev/null && command -v npm >/dev/null || { echo "web.sh: needs Node.js 18 or later and npm" >&2; exit 1; }
[ -x build/cli/quelp ] || { cmake --preset sample && cmake --build build --target quelp; }
OUT=web/build
rm -rf "$OUT"
mkdir -p "$OUT/package"
# The engine's sources that the module needs, as engine/sources.txt marks
# them: what both directions share, decoding and encoding, the walk over a
# file's streams with form finding, and of the runs the calls on memory.
SOURCES="$(sed -n 's|^\([a-z][^ ]*\) module$|engine/\1|p' engine/sources.txt)"
# Debian's emscripten finds its JavaScript tools among Debian's node modules.
# One file: the wasm inline (base64), so that a page opened from file://
# needs no fetch; an ES module for browsers and Node alike. emmalloc: the
# engine allocates a few large blocks, and dlmalloc would add 3 KB gzipped.
NODE_PATH=/usr/share/nodejs em++ -std=c++20 -O3 -fwasm-exceptions -Iengine $SOURCES web/quelp_wasm.cpp \
  -o "$OUT/glue.js" -sMODULARIZE=1 -sEXPORT_NAME=createQuelp -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 \
  -sENVIRONMENT=web,worker -sFILESYSTEM=0 -sMALLOC=emmalloc -sEXPORTED_RUNTIME_METHODS='["HEAPU8","HEAPU32","UTF8ToString"]'
{ cat "$OUT/glue.js"; echo; echo "export default createQuelp;"; } > "$OUT/package/quelp_wasm.js"
cp web/package/index.js web/package/index.d.ts web/package/package.json web/package/README.md "$OUT/package/"
(cd "$OUT/package" && npm pack --silent --pack-destination .. >/dev/null)
node web/page/assemble.mjs "$OUT/glue.js" web/package/index.js web/page/worker.js web/page/quelp.html "$OUT/quelp.html"
[ "${1:-}" = build ] && exit 0
# The tests run from the tarball, installed into an empty project offline.
TRY=$(mktemp -d /tmp/quelp-npm.XXXXXX)
trap 'rm -rf "$TRY"' EXIT
cp web/package/test/*.js "$TRY/"
(cd "$TRY" && echo '{"name":"try","private":true,"type":"module"}' > package.json &&
  npm install --offline --no-audit --no-fund --silent "$OLDPWD/$OUT"/quelp-*.tgz)
QUELP_BINARY="$PWD/build/cli/quelp" QUELP_CORPUS="$PWD/tests/corpus" QUELP_WALK_FIXTURES="$PWD/tests/walk" \
  node --test "$TRY"/*.test.js
# The page in Debian's chromium, driven by playwright-core (pinned in
# web/package-lock.json; no browser is downloaded: CHROMIUM names Debian's).
(cd web && npm ci --no-audit --no-fund --silent)
QUELP_PAGE="$PWD/$OUT/quelp.html" QUELP_BINARY="$PWD/build/cli/quelp" QUELP_CORPUS="$PWD/tests/corpus" \
  QUELP_WALK_FIXTURES="$PWD/tests/walk" \
  CHROMIUM=/usr/bin/chromium PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 node --test web/page/page.test.mjs
