// The WebAssembly engine's speed against the native command, on the corpus
// x3: in Node (the npm package) and in chromium (the page's own module,
// imported in the page). Median of ROUNDS; MB/s of data.
//   taskset -c 2 node bench/web_speed.mjs [ROUNDS]    (after scripts/web.sh)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const rounds = Number(process.argv[2] || 7);
const corpus = join(root, "tests", "corpus");
const parts = readdirSync(corpus).filter((n) => n !== "README.md").sort().map((n) => readFileSync(join(corpus, n)));
const data = new Uint8Array(Buffer.concat([...parts, ...parts, ...parts]));
const work = mkdtempSync(join(tmpdir(), "quelp-web-speed-"));
const quelp = join(root, "build", "cli", "quelp");
writeFileSync(join(work, "in"), data);
execFileSync(quelp, ["e1", join(work, "in"), join(work, "in.q")], { stdio: "ignore" });
const stream = new Uint8Array(readFileSync(join(work, "in.q")));
const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
const mbs = (s) => (data.length / 1e6 / s).toFixed(1);

function timed(f) {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    f();
    times.push((performance.now() - t) / 1000);
  }
  return median(times);
}

const native = {
  decode: timed(() => execFileSync(quelp, ["d1", join(work, "in.q"), join(work, "out")], { stdio: "ignore" })),
  encode: timed(() => execFileSync(quelp, ["e1", join(work, "in"), join(work, "again.q")], { stdio: "ignore" })),
};
const pkg = await import(join(root, "web", "build", "package", "index.js"));
const node = { decode: timed(() => pkg.decompress(stream, { crc: true })), encode: timed(() => pkg.compress(data)) };

const { chromium } = await import(join(root, "web", "node_modules", "playwright-core", "index.mjs"));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage();
await page.goto("file://" + join(root, "web", "build", "quelp.html"));
const moduleSource = readFileSync(join(root, "web", "build", "package", "quelp_wasm.js"), "utf8") + "\n" +
  readFileSync(join(root, "web", "package", "index.js"), "utf8").replace(/^import createQuelp from .*$/m, "");
const inPage = await page.evaluate(async ({ src, streamB64, dataB64, rounds }) => {
  const m = await import(URL.createObjectURL(new Blob([src], { type: "text/javascript" })));
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const s = bytes(streamB64), d = bytes(dataB64);
  const med = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  const time = (f) => { const t = []; for (let i = 0; i < rounds; i++) { const a = performance.now(); f(); t.push((performance.now() - a) / 1000); } return med(t); };
  return { decode: time(() => m.decompress(s, { crc: true })), encode: time(() => m.compress(d)) };
}, { src: moduleSource, streamB64: Buffer.from(stream).toString("base64"), dataB64: Buffer.from(data).toString("base64"), rounds });
await browser.close();
rmSync(work, { recursive: true });

console.log(`corpus x3: ${data.length} bytes, stream ${stream.length} bytes, median of ${rounds}`);
console.log("| where | decode s | decode MB/s | vs native | encode s | encode MB/s | vs native |");
console.log("|---|---:|---:|---:|---:|---:|---:|");
for (const [name, r] of [["native quelp d1 / e1", native], ["Node (npm package)", node], ["chromium (page module)", inPage]])
  console.log(`| ${name} | ${r.decode.toFixed(3)} | ${mbs(r.decode)} | ${(native.decode / r.decode).toFixed(2)} | ${r.encode.toFixed(3)} | ${mbs(r.encode)} | ${(native.encode / r.encode).toFixed(2)} |`);
