// The package's calls and streams, from its packed tarball, against the
// native command's streams of the corpus.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  compress, compressBlob, decompress, streamSize, guessForm, QuelpError, QuelpDecompressionStream, QuelpCompressionStream, repair,
} from "quelp";

const CORPUS = process.env.QUELP_CORPUS;
const QUELP = process.env.QUELP_BINARY;
const files = readdirSync(CORPUS).filter((n) => n !== "README.md").map((n) => [n, readFileSync(join(CORPUS, n))]);

function nativeStream(path, crc) {
  const dir = mkdtempSync(join(tmpdir(), "quelp-native-"));
  try {
    execFileSync(QUELP, [crc ? "e1" : "e", path, join(dir, "s.q")], { stdio: "ignore" });
    return new Uint8Array(readFileSync(join(dir, "s.q")));
  } finally {
    rmSync(dir, { recursive: true });
  }
}

// What the native command keeps of a stream it fails on.
function nativePartial(stream) {
  const dir = mkdtempSync(join(tmpdir(), "quelp-native-"));
  try {
    writeFileSync(join(dir, "bad.q"), stream);
    spawnSync(QUELP, ["d1", join(dir, "bad.q"), join(dir, "out")], { stdio: "ignore" });
    return new Uint8Array(readFileSync(join(dir, "out")));
  } finally {
    rmSync(dir, { recursive: true });
  }
}

test("the streams are the native command's, both ways, in both forms", () => {
  for (const [name, data] of files) {
    for (const crc of [true, false]) {
      const stream = compress(data, { crc });
      assert.deepEqual(stream, nativeStream(join(CORPUS, name), crc), `${name} crc=${crc}`);
      assert.deepEqual(decompress(stream, { crc }), new Uint8Array(data));
      assert.deepEqual(decompress(stream), new Uint8Array(data), "form found");
      assert.equal(streamSize(stream, { crc }), data.length);
    }
  }
});

test("the form is found, and concatenations decode whole", () => {
  const a = new TextEncoder().encode("first stream ".repeat(300));
  const b = new TextEncoder().encode("and the second one ".repeat(200));
  assert.deepEqual(guessForm(compress(a)), { crc: true, sure: "certain", why: "its CRC word matches" });
  assert.equal(guessForm(compress(a, { crc: false })).crc, false);
  const both = new Uint8Array([...compress(a), ...compress(b, { crc: false }), 0, 0, 0]);
  assert.deepEqual(decompress(both), new Uint8Array([...a, ...b]));
});

test("failures carry their kind and the bytes before them", () => {
  const data = files[0][1];
  const stream = compress(data);
  const cases = [
    ["truncated", stream.subarray(0, stream.length >> 1)],
    ["crc_mismatch", Uint8Array.from(stream, (v, i) => (i === 0 ? v ^ 1 : v))],
  ];
  for (const [kind, bad] of cases) {
    assert.throws(() => decompress(bad, { crc: true }), (e) => {
      assert.ok(e instanceof QuelpError && e instanceof Error);
      assert.equal(e.kind, kind);
      assert.deepEqual(e.partial, nativePartial(bad), kind);
      return true;
    });
  }
  // A header that announces 4 GB over three bytes of stream: a failure of
  // its own, with nothing allocated for what it announces.
  const tiny = Uint8Array.of(0, 0, 0xff, 0xff, 0xff, 0xf0, 1, 2, 3);
  assert.throws(() => decompress(tiny, { crc: true }), (e) => e instanceof QuelpError && e.kind === "truncated");
  assert.throws(() => compress("text"), TypeError);
});

async function through(stream, bytes, sizes) {
  const chunks = [];
  for (let at = 0, k = 0; at < bytes.length; k++) {
    const n = Math.max(1, sizes[k % sizes.length]);
    chunks.push(bytes.subarray(at, at + n));
    at += n;
  }
  const source = new ReadableStream({ pull(c) { chunks.length ? c.enqueue(chunks.shift()) : c.close(); } });
  const out = [];
  for await (const part of source.pipeThrough(stream)) out.push(part);
  return new Uint8Array(Buffer.concat(out));
}

test("the Web Streams equal the one-shot calls at random chunkings", async () => {
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  for (const [, data] of files.slice(0, 4)) {
    const bytes = new Uint8Array(data);
    for (const crc of [true, false]) {
      const sizes = Array.from({ length: 9 }, () => Math.floor(random() * 70000) + 1);
      const stream = await through(new QuelpCompressionStream(bytes.length, { crc }), bytes, sizes);
      assert.deepEqual(stream, compress(bytes, { crc }));
      assert.deepEqual(await through(new QuelpDecompressionStream({ crc }), stream, sizes), bytes);
    }
  }
  const cut = compress(files[0][1]).subarray(0, 500);
  await assert.rejects(through(new QuelpDecompressionStream(), cut, [100]), (e) => e.kind === "truncated");
  await assert.rejects(through(new QuelpCompressionStream(10), new Uint8Array(11), [4]), (e) => e.kind === "wrong_size");
});

test("compressBlob gives compress()'s stream, the CRC form's word written over its first two bytes", async () => {
  const data = new Uint8Array(readFileSync(join(CORPUS, "alice29.txt")));
  for (const crc of [true, false]) {
    const parts = [];
    const { word } = await compressBlob(new Blob([data.subarray(0, 50000), data.subarray(50000)]), {
      crc, onData: (bytes) => parts.push(bytes.slice()),
    });
    const stream = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      stream.set(p, at);
      at += p.length;
    }
    assert.equal(word === null, !crc);
    if (crc) stream.set(word, 0);
    assert.deepEqual(stream, compress(data, { crc }));
  }
});

test("repair finds one flipped bit or changed byte, as qlp --repair does, and says why not", () => {
  const text = files.find(([n]) => n === "alice29.txt")[1].subarray(0, 30000);
  const stream = compress(text);
  const cases = [
    { name: "a flipped bit", at: 5000, pattern: 0x10, outcome: "repaired", said: /^repaired bit 4 of byte 5000 /  },
    { name: "a changed byte", at: 9000, pattern: 0x5a, outcome: "repaired", said: /^repaired byte 9000 \(0x[0-9a-f]{2}, was 0x[0-9a-f]{2}\)/ },
    { name: "the CRC word", at: 1, pattern: 0x04, outcome: "repaired", said: /^the data are intact; the CRC word had bit 2 of byte 1 flipped/ },
  ];
  for (const c of cases) {
    const damaged = stream.slice();
    damaged[c.at] ^= c.pattern;
    const parts = [];
    const found = repair(damaged, { onProgress: (part) => parts.push(part) });
    assert.equal(found.outcome, c.outcome, c.name);
    assert.match(found.said, c.said, c.name);
    assert.deepEqual(found.repaired, stream, c.name);
    assert.equal(found.byte, c.at, c.name);
    assert.equal(found.pattern, c.pattern, c.name);
    assert.ok(parts.length > 0 && parts.every((p) => p >= 0 && p <= 1), c.name);
  }
  const twice = stream.slice();
  twice[4000] ^= 0x21;
  twice[12000] ^= 0x42;
  const none = repair(twice);
  assert.equal(none.outcome, "none");
  assert.equal(none.repaired, null);
  assert.match(none.said, /^the damage is not a single flipped bit or changed byte/);
  assert.equal(repair(stream).outcome, "intact");
  assert.equal(repair(stream.subarray(0, 4)).outcome, "not_crc_form");
});
