// The page in headless chromium (Debian's, driven by playwright-core): each
// corpus file in both forms decodes, its form found, to the bytes quelp
// gave; encoding gives quelp's stream; a cut, a damaged and a CRC-mismatched
// stream say so and offer the bytes before the failure, equal to what
// `quelp d1` keeps; a mismatched word offers the rescue; two files at once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const PAGE = process.env.QUELP_PAGE;
const QUELP = process.env.QUELP_BINARY;
const CORPUS = process.env.QUELP_CORPUS;
const work = mkdtempSync(join(tmpdir(), "quelp-page-"));
let browser, page;

before(async () => {
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] });
  page = await browser.newPage({ acceptDownloads: true });
  await page.goto("file://" + PAGE);
});
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true });
});

function quelp(...args) {
  try {
    execFileSync(QUELP, args, { stdio: "ignore" });
  } catch {
    // a failed decode keeps what it wrote: the rescue's bytes
  }
}

// Gives the page the files; waits for the results; the items' texts and
// their downloads' bytes.
// A download link clicked; the browser now and then lets a click in a quick
// run of downloads pass without one (no event comes): the click is made
// again, twice at most.
async function download(a) {
  for (let attempt = 1; ; attempt++) {
    try {
      const [d] = await Promise.all([page.waitForEvent("download", { timeout: 10000 }), a.click()]);
      return d;
    } catch (e) {
      if (attempt === 3) throw e;
      console.log(`a click on ${await a.getAttribute("download")} gave no download in 10 s: clicked again`);
    }
  }
}

async function run(paths, { mode = "auto", form = "find" } = {}) {
  await page.selectOption("#mode", mode);
  await page.selectOption("#form", form);
  const before = await page.locator("#results li").count();
  await page.setInputFiles("#pick", paths);
  await page.waitForFunction((n) => {
    const items = [...document.querySelectorAll("#results li")];
    return items.length === n && items.every((li) => !li.querySelector("progress"));
  }, before + paths.length, { timeout: 120000 });
  const items = page.locator("#results li");
  const out = [];
  for (let i = 0; i < paths.length; i++) {
    const item = items.nth(i);
    const text = await item.innerText();
    const bytes = [];
    for (const a of await item.locator("a.download").all()) {
      const d = await download(a);
      bytes.push(readFileSync(await d.path()));
    }
    out.unshift({ text, bytes });
  }
  return out;
}

const names = readdirSync(CORPUS).filter((n) => n !== "README.md");

test("each corpus file decodes in both forms, its form found, to quelp's bytes", async () => {
  for (const name of names) {
    for (const crc of [true, false]) {
      const q = join(work, `${name}.${crc ? "crc" : "plain"}.q`);
      quelp(crc ? "e1" : "e", join(CORPUS, name), q);
      const [r] = await run([q]);
      assert.match(r.text, /done/, `${name} ${r.text}`);
      assert.match(r.text, crc ? /CRC form/ : /plain form/);
      assert.deepEqual(r.bytes[0], readFileSync(join(CORPUS, name)), name);
    }
  }
});

test("encoding gives quelp's stream", async () => {
  const name = names[0];
  const [r] = await run([join(CORPUS, name)], { mode: "encode", form: "crc" });
  quelp("e1", join(CORPUS, name), join(work, "native.q"));
  assert.deepEqual(r.bytes[0], readFileSync(join(work, "native.q")));
});

test("failures say what they are and offer quelp d1's bytes before them", async () => {
  const data = join(CORPUS, "alice29.txt");
  const good = join(work, "good.q");
  quelp("e1", data, good);
  const stream = readFileSync(good);
  const cases = [
    ["cut.q", stream.subarray(0, 20000), /cut short/],
    ["damaged.q", Buffer.from(stream.map((v, i) => (i === 9000 ? v ^ 0x40 : v))), /damaged|cut short|CRC check/],
    ["mismatch.q", Buffer.from(stream.map((v, i) => (i === 0 ? v ^ 1 : v))), /CRC word of stream 1 .*does not match/],
  ];
  for (const [name, bytes, message] of cases) {
    const path = join(work, name);
    writeFileSync(path, bytes);
    quelp("d1", path, path + ".native");
    const [r] = await run([path], { form: "crc" });
    assert.match(r.text, /failed/);
    assert.match(r.text, message, name);
    assert.deepEqual(r.bytes[0], readFileSync(path + ".native"), name);
  }
});

// A stream of the CRC form that fails offers the rescue: one flipped bit is
// found and the mended stream offered as X.repaired.q; two changed bytes
// are refused, with where decoding breaks.
test("a failing CRC-form stream offers the rescue, which gives the mended stream or says why not", async () => {
  const good = join(work, "rescue.q");
  quelp("e1", join(CORPUS, "alice29.txt"), good);
  const stream = readFileSync(good);
  const cases = [
    ["flipped.q", Buffer.from(stream.map((v, i) => (i === 30000 ? v ^ 0x08 : v))), /done.*Repaired bit 3 of byte 30000/s, stream],
    ["twice.q", Buffer.from(stream.map((v, i) => (i === 20000 ? v ^ 0x21 : i === 40000 ? v ^ 0x42 : v))),
      /failed.*not a single flipped bit or changed byte/s, null],
  ];
  for (const [name, bytes, said, mended] of cases) {
    const path = join(work, name);
    writeFileSync(path, bytes);
    const [r] = await run([path], { form: "crc" });
    assert.match(r.text, /failed/, name);
    const count = await page.locator("#results li").count();
    await page.locator("#results li").first().getByRole("button", { name: "Look for one flipped bit or changed byte" }).click();
    await page.waitForFunction((n) => {
      const items = [...document.querySelectorAll("#results li")];
      return items.length === n && !items[0].querySelector("progress");
    }, count + 1, { timeout: 120000 });
    const item = page.locator("#results li").first();
    assert.match(await item.innerText(), said, name);
    const links = await item.locator("a.download").all();
    if (mended === null) {
      assert.equal(links.length, 0, name);
    } else {
      assert.equal(await links[0].getAttribute("download"), name.replace(/\.q$/, ".repaired.q"));
      assert.deepEqual(readFileSync(await (await download(links[0])).path()), mended, name);
    }
  }
});

// The walk's fixtures (tests/walk), each decoded with its form found: the
// verdict in the item's words and its bytes offered, the data (with a
// warning for trailing bytes), or the bytes before a failure.
test("every fixture of the walk gives its verdict and its bytes", async () => {
  const fixtures = join(process.env.QUELP_WALK_FIXTURES, "");
  const words = {
    cut_short: /cut short/, damaged: /damaged/, resumes: /are no stream, but streams start again/,
    crc_mismatch: /CRC word of stream \d+ .*does not match/, no_stream: /not a stream in either form/,
  };
  const lines = readFileSync(join(fixtures, "verdicts.txt"), "utf8").split("\n")
    .filter((l) => l.trim() !== "" && !l.startsWith("#")).map((l) => l.split(" "));
  assert.ok(lines.length >= 15);
  for (const [name, ending, , made] of lines) {
    const [r] = await run([join(fixtures, name + ".q")], { mode: "decode" });
    const begins = readFileSync(join(fixtures, name + ".out"));
    const ok = ending === "clean" || ending === "trailing_zeros" || ending === "trailing_bytes";
    assert.match(r.text, ok ? /done/ : /failed/, `${name}: ${r.text}`);
    if (ending === "trailing_bytes") assert.match(r.text, /Warning: trailing garbage: the 13 bytes/, name);
    if (!ok) assert.match(r.text, words[ending], `${name}: ${r.text}`);
    const bytes = r.bytes[0] ?? Buffer.alloc(0);
    assert.equal(bytes.length, Number(made), name);
    assert.deepEqual(bytes.subarray(0, begins.length), begins, name);
  }
});

test("a browser where the engine cannot start says so for each file", async () => {
  const reply = await page.evaluate(() => new Promise((resolve) => {
    const source = "self.DecompressionStream = undefined;\n" + document.getElementById("worker-source").textContent;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
    worker.onmessage = ({ data }) => { worker.terminate(); resolve(data); };
    worker.postMessage({ id: 7, file: new Blob([]), mode: "decode", form: "find" });
    setTimeout(() => resolve({ id: 7, ok: "no answer in 10 s" }), 10000);
  }));
  assert.equal(reply.id, 7);
  assert.equal(reply.ok, false);
  assert.match(reply.message, /did not start in this browser/);
});

test("two files at once", async () => {
  const a = join(work, "a.q"), b = join(work, "b.q");
  quelp("e1", join(CORPUS, names[1]), a);
  quelp("e", join(CORPUS, names[2]), b);
  const [ra, rb] = await run([a, b]);
  assert.deepEqual(ra.bytes[0], readFileSync(join(CORPUS, names[1])));
  assert.deepEqual(rb.bytes[0], readFileSync(join(CORPUS, names[2])));
});

test("readable at 320 px and at 200% zoom: nothing wider than the window", async () => {
  for (const [width, zoom] of [[320, 1], [640, 2], [1280, 1]]) {
    await page.setViewportSize({ width, height: 800 });
    await page.evaluate((z) => { document.body.style.zoom = String(z); }, zoom);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
    assert.equal(wide, false, `${width} px at ${zoom * 100}%`);
    if (process.env.QUELP_SHOTS) await page.screenshot({ path: join(process.env.QUELP_SHOTS, `page-${width}.png`), fullPage: false });
  }
  await page.evaluate(() => { document.body.style.zoom = "1"; });
  // Every control has a label, and the status is a live region.
  assert.equal(await page.locator("#status[aria-live=polite]").count(), 1);
  for (const id of ["pick", "mode", "form"]) assert.equal(await page.locator(`label[for=${id}]`).count(), 1, id);
});

// The tab's memory: the resident bytes of chromium's renderer processes
// (the page and its worker), not the browser process's blob store.
// The resident bytes of chromium's processes: the tab's renderers, or all
// of them (the browser process keeps the Blob store that the output lives in).
function chromiumBytes(renderersOnly) {
  let total = 0;
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmd.includes("chromium") || (renderersOnly && !cmd.includes("--type=renderer"))) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}
const rendererBytes = () => chromiumBytes(true);

// 200 MB here; QUELP_PAGE_STREAM_MB=1000 for the gigabyte (half a minute more).
const STREAM_BYTES = Number(process.env.QUELP_PAGE_STREAM_MB || 200) * 1_000_000;

test(`a ${STREAM_BYTES / 1e6} MB stream streams through the page, the tab's memory bounded`, async () => {
  const data = join(work, "zeros");
  writeFileSync(data, Buffer.alloc(STREAM_BYTES));
  quelp("e1", data, join(work, "zeros.q"));
  const start = rendererBytes();
  const allAtStart = chromiumBytes(false);
  let peak = start;
  let allPeak = allAtStart;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rendererBytes());
    allPeak = Math.max(allPeak, chromiumBytes(false));
  }, 100);
  const [r] = await run([join(work, "zeros.q")], { form: "crc" });
  clearInterval(sampler);
  assert.match(r.text, /done/);
  assert.equal(r.bytes[0].length, STREAM_BYTES);
  assert.ok(r.bytes[0].every((b) => b === 0));
  const above = (peak - start) / 1e6;
  console.log(`tab memory: ${(start / 1e6).toFixed(0)} MB at the start, at most ${above.toFixed(0)} MB above it; ` +
    `all of chromium (the Blob store with the output in the browser process): at most ` +
    `${((allPeak - allAtStart) / 1e6).toFixed(0)} MB above its start`);
  assert.ok(above < 200, `${above} MB above the start`);
});
