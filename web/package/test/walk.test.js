// The walk's fixtures (tests/walk) through every path of the package:
// decompress, the Web Stream with the form found (fed in small pieces, the
// length given and not) and decompressBlob. Each gives the fixture's
// verdict (as a QuelpError's kind) and the same bytes: all of them, or
// those before the failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { decompress, decompressBlob, QuelpError, QuelpDecompressionStream } from "quelp";

const FIXTURES = process.env.QUELP_WALK_FIXTURES;
const KINDS = {
  clean: null,
  trailing_zeros: null,
  trailing_bytes: "damaged",
  resumes: "damaged",
  damaged: "damaged",
  crc_mismatch: "crc_mismatch",
  cut_short: "truncated",
  no_stream: "wrong_form",
};

const fixtures = readFileSync(join(FIXTURES, "verdicts.txt"), "utf8").split("\n")
  .filter((line) => line.trim() !== "" && !line.startsWith("#"))
  .map((line) => line.split(" "))
  .map(([name, ending, , made]) => ({ name, ending, made: Number(made) }));

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

async function outcome(run) {
  const parts = [];
  try {
    await run(parts);
    return { out: concat(parts), kind: null };
  } catch (e) {
    assert.ok(e instanceof QuelpError, String(e));
    return { out: concat(parts.concat(e.partial.length !== 0 ? [e.partial] : [])), kind: e.kind };
  }
}

async function throughStream(bytes, options) {
  return outcome(async (parts) => {
    const pieces = [];
    for (let at = 0; at < bytes.length; at += 7) pieces.push(bytes.subarray(at, at + 7));
    const reader = new Blob(pieces).stream().pipeThrough(new QuelpDecompressionStream(options)).getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
    }
  });
}

test("every fixture gives its verdict and bytes on every path", async () => {
  assert.ok(fixtures.length >= 15);
  for (const { name, ending, made } of fixtures) {
    const bytes = new Uint8Array(readFileSync(join(FIXTURES, name + ".q")));
    const begins = new Uint8Array(readFileSync(join(FIXTURES, name + ".out")));
    const paths = {
      decompress: await outcome(async (parts) => parts.push(decompress(bytes))),
      stream: await throughStream(bytes, { crc: null }),
      streamWithLength: await throughStream(bytes, { crc: null, length: bytes.length }),
      blob: await outcome((parts) => decompressBlob(new Blob([bytes]), { onData: (b) => parts.push(b.slice()) })),
    };
    for (const [how, { out, kind }] of Object.entries(paths)) {
      assert.equal(kind, KINDS[ending], `${name} ${how}`);
      assert.equal(out.length, made, `${name} ${how}`);
      assert.deepEqual(out.subarray(0, begins.length), begins, `${name} ${how}`);
    }
  }
});
