// Makes the one self-contained page: the worker's script (the engine with
// its wasm inline, the package's calls, the worker) placed in the page and
// started from a Blob URL. From file://, chromium refuses a fetch of a
// sibling .wasm, a worker loaded from a file, and a module worker even from
// a Blob URL: so the worker is a classic script, the package's module
// turned into one (its exports dropped, its top-level await inside an
// async function, messages that come first kept until it is ready).
//   node web/page/assemble.mjs GLUE INDEX WORKER TEMPLATE OUT
import { readFileSync, writeFileSync } from "node:fs";

const [glue, index, worker, template, out] = process.argv.slice(2);
const calls = readFileSync(index, "utf8")
  .replace(/^import createQuelp from .*$/m, "")
  .replace(/^export /gm, "");
const script = `${readFileSync(glue, "utf8")}
const early = [];
self.onmessage = (event) => early.push(event);
(async () => {
${calls}
${readFileSync(worker, "utf8")}
for (const event of early) self.onmessage(event);
})();
`;
if (/<\/script|<!--|<script/i.test(script)) throw new Error("the worker's source cannot be placed in the page as it is");
const page = readFileSync(template, "utf8").replace("/*QUELP_WORKER*/", () => script);
writeFileSync(out, page);
