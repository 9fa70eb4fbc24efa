// The page's worker: one file decoded or encoded, off the page's thread.
// It runs after the engine's module and the package (joined into one
// script by the build), and uses only the package's exports, as `quelp`:
// a file to decode goes through decompressBlob, the walk over its streams
// that qlp runs, with its verdict; a large one to encode through
// compressBlob; a stream whose CRC word does not match through repair; the
// data come out as a Blob built as they go, so memory stays bounded.
const WHOLE_AT_MOST = 64 << 20;
const FOLD_EVERY = 4 << 20;  // bytes of parts handed to the Blob store at once
// Every download is bytes: the browser does not guess a type from them.
const BYTES = "application/octet-stream";

// A first stream of the CRC form that fails so may hold one flipped bit or
// changed byte: the page offers the rescue.
const REPAIRABLE = ["crc_mismatch", "damaged", "cut_short"];

// What the reader can do, after the verdict's own words (as qlp -t says it).
function advice(error) {
  if (error.kind === "wrong_form") return " Choose the form: the CRC form or the plain form.";
  return "";
}

// The rescue of one flipped bit or changed byte, with its progress; the
// mended stream offered when exactly one candidate passed every check.
function repaired(id, bytes) {
  const start = performance.now();
  const found = quelp.repair(bytes, {
    onProgress: (part, forecast) => {
      const seconds = (performance.now() - start) / 1000;
      self.postMessage({ id, progress: part, left: Math.max(0, forecast - seconds) });
    },
  });
  const said = found.said[0].toUpperCase() + found.said.slice(1);
  if (found.outcome !== "repaired") return { id, ok: false, said: "", message: `${said}; nothing written.` };
  const assumes = found.inWord ? "" : " The repair assumes that one bit was flipped or one byte changed, no more.";
  return { id, ok: true, blob: new Blob([found.repaired], { type: BYTES }), said: `${said}.${assumes}` };
}

function formsSaid({ streams, crcStreams }) {
  const plain = streams - crcStreams;
  if (streams === 1) return `One stream, in the ${crcStreams === 1 ? "CRC" : "plain"} form.`;
  if (plain === 0 || crcStreams === 0) return `${streams} streams, all in the ${plain === 0 ? "CRC" : "plain"} form.`;
  return `${streams} streams: ${crcStreams} in the CRC form, ${plain} in the plain form.`;
}

// The output, built as it comes: bytes gathered in one buffer, handed to
// the browser's Blob store each time it fills (no garbage of small chunks
// piles up in the worker's heap).
class BlobBuilder {
  constructor() {
    this.blob = new Blob([], { type: BYTES });
    this.buffer = new Uint8Array(FOLD_EVERY);
    this.held = 0;
    this.size = 0;
  }
  add(bytes) {
    for (let at = 0; at < bytes.length;) {
      const take = Math.min(bytes.length - at, this.buffer.length - this.held);
      this.buffer.set(bytes.subarray(at, at + take), this.held);
      this.held += take;
      at += take;
      if (this.held === this.buffer.length) this.fold();
    }
    this.size += bytes.length;
  }
  fold() {
    if (this.held === 0) return;
    this.blob = new Blob([this.blob, this.buffer.subarray(0, this.held)], { type: BYTES });
    this.held = 0;
  }
  done() {
    this.fold();
    return this.blob;
  }
}

// A large file encoded as it is read, with progress and time left; the
// CRC form's word, known at the end, is written over the stream's first two
// bytes.
async function encodedAtLength(id, file, crc) {
  const out = new BlobBuilder();
  const start = performance.now();
  const onProgress = (part) => {
    const seconds = (performance.now() - start) / 1000;
    self.postMessage({ id, progress: part, left: part === 0 ? 0 : (seconds * (1 - part)) / part });
  };
  const { word } = await quelp.compressBlob(file, { crc, onData: (bytes) => out.add(bytes), onProgress });
  const blob = out.done();
  return word === null ? blob : new Blob([word, blob.slice(2)], { type: BYTES });
}

self.onmessage = async ({ data: { id, file, mode, form } }) => {
  try {
    if (mode === "repair") {
      self.postMessage(repaired(id, new Uint8Array(await file.arrayBuffer())));
      return;
    }
    if (mode === "encode") {
      const crc = form !== "plain";
      let blob;
      if (file.size <= WHOLE_AT_MOST) blob = new Blob([quelp.compress(new Uint8Array(await file.arrayBuffer()), { crc })], { type: BYTES });
      else blob = await encodedAtLength(id, file, crc);
      self.postMessage({ id, ok: true, blob, said: `Encoded in the ${crc ? "CRC" : "plain"} form.` });
      return;
    }
    // Stream after stream through the engine's walk, as qlp reads them;
    // the data go to the Blob store as they come.
    const crc = form === "find" ? undefined : form === "crc";
    const out = new BlobBuilder();
    const start = performance.now();
    const onProgress = file.size <= WHOLE_AT_MOST ? undefined : (part) => {
      const seconds = (performance.now() - start) / 1000;
      self.postMessage({ id, progress: part, left: part === 0 ? 0 : (seconds * (1 - part)) / part });
    };
    try {
      const found = await quelp.decompressBlob(file, { crc, onData: (bytes) => out.add(bytes), onProgress });
      self.postMessage({ id, ok: true, blob: out.done(), said: formsSaid(found) });
    } catch (error) {
      if (!(error instanceof quelp.QuelpError)) throw error;
      // Bytes after the last stream that are no stream: qlp warns and writes.
      if (error.ending === "trailing_bytes") {
        self.postMessage({ id, ok: true, blob: out.done(), said: `Warning: ${error.message}.` });
        return;
      }
      self.postMessage({ id, ok: false, said: "", message: `${error.message}.${advice(error)}`, partial: out.done(),
        repairable: error.crc === true && error.streams === 0 && REPAIRABLE.includes(error.ending) });
    }
  } catch (error) {
    self.postMessage({ id, ok: false, said: "", message: String(error && error.message || error) });
  }
};
