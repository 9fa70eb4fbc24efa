// Makes the one self-contained page: the worker's script (the engine, the
// package's calls, the worker) placed in the page and started from a Blob
// URL. From file://, chromium refuses a fetch of a sibling .wasm, a worker
// loaded from a file, and a module worker even from a Blob URL: so the
// worker is a classic script, the package's module turned into one (its
// exports dropped, its top-level await inside an async function, messages
// that come first kept until it is ready).
// The wasm is carried gzipped by zopfli (a gzip stream 6% smaller than
// zlib's best) in base64, and unpacked by the browser's DecompressionStream
// before the engine starts; the glue's inline copy is emptied. The worker's
// script is then minified by terser: the page stays under 100 KB.
//   node web/page/assemble.mjs GLUE INDEX WORKER TEMPLATE OUT
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [glue, index, worker, template, out] = process.argv.slice(2);

const INLINE = /(["'])data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)\1/g;
const glueSource = readFileSync(glue, "utf8");
const inline = [...glueSource.matchAll(INLINE)];
if (inline.length !== 1) throw new Error(`expected the glue to carry one inline wasm, found ${inline.length}`);
const wasm = Buffer.from(inline[0][2], "base64");
const scratch = mkdtempSync(join(tmpdir(), "quelp-page-"));
let packed;
try {
  writeFileSync(join(scratch, "quelp.wasm"), wasm);
  packed = execFileSync("zopfli", ["-c", "--i15", join(scratch, "quelp.wasm")], { maxBuffer: 1 << 26 }).toString("base64");
} finally {
  rmSync(scratch, { recursive: true });
}
const engine = glueSource.replace(INLINE, (_, quote) => `${quote}data:application/octet-stream;base64,${quote}`);

const START = "await createQuelp()";
// The package's calls in a scope of their own: the worker sees only their
// exports, as one object named quelp.
const source = readFileSync(index, "utf8");
const exported = [...source.matchAll(/^export (?:async )?(?:function|class|const|let) (\w+)/gm)].map((m) => m[1]);
const calls = source
  .replace(/^import createQuelp from .*$/m, "")
  .replace(/^export /gm, "");
if (calls.split(START).length !== 2) throw new Error(`expected the package to start the engine once, as ${START}`);

const script = `${engine}
const early = [];
self.onmessage = (event) => early.push(event);
async function unpackedWasm() {
  const packed = Uint8Array.from(atob("${packed}"), (c) => c.charCodeAt(0));
  const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}
(async () => {
const quelp = await (async () => {
${calls.replace(START, "await createQuelp({ wasmBinary: await unpackedWasm() })")}
return { ${exported.join(", ")} };
})();
${readFileSync(worker, "utf8")}
for (const event of early) self.onmessage(event);
})().catch((error) => {
  // An engine that cannot start answers every file with why.
  const refuse = ({ data: { id } }) => self.postMessage({ id, ok: false, said: "", message:
    \`The engine did not start in this browser (\${error && error.message || error}): it needs a current one (Chromium 80, Firefox 113, Safari 16.4 or later).\` });
  self.onmessage = refuse;
  for (const event of early) refuse(event);
});
`;
// Debian's terser finds its modules among Debian's node modules.
const minified = execFileSync("terser", ["--compress", "--mangle"], {
  input: script, maxBuffer: 1 << 26, env: { ...process.env, NODE_PATH: "/usr/share/nodejs" },
}).toString();
if (/<\/script|<!--|<script/i.test(minified)) throw new Error("the worker's source cannot be placed in the page as it is");
const page = readFileSync(template, "utf8").replace("/*QUELP_WORKER*/", () => minified);
writeFileSync(out, page);
