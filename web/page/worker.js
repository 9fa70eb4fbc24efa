// The page's worker: one file decoded or encoded, off the page's thread.
// It runs after the engine's module and the package's calls (joined into
// one module by the build). Small files are held whole, so that the form
// is found as qlp finds it; large ones stream through the coders in chunks
// and come out as a Blob built as they go, so memory stays bounded.
const WHOLE_AT_MOST = 64 << 20;
const FOLD_EVERY = 4 << 20;  // bytes of parts handed to the Blob store at once

const SURE_WORDS = {
  certain: "certain: its CRC word matches",
  likely: "likely",
  ambiguous: "not certain: both forms fit",
  neither: "neither form fits",
};

function words(error) {
  switch (error.kind) {
    case "truncated":
      return "The file is cut short: it ends before the stream does.";
    case "damaged":
      return "The stream is damaged: decoding went wrong inside it.";
    case "crc_mismatch":
      return "The CRC check failed: the data decode, but some bytes are wrong.";
    case "wrong_form":
      return "This is not a stream of the form chosen.";
    case "wrong_size":
      return "The data are not the size given.";
    default:
      return error.message;
  }
}

// The output, built as it comes: bytes gathered in one buffer, handed to
// the browser's Blob store each time it fills (no garbage of small chunks
// piles up in the worker's heap).
class BlobBuilder {
  constructor() {
    this.blob = new Blob([]);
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
    this.blob = new Blob([this.blob, this.buffer.subarray(0, this.held)]);
    this.held = 0;
  }
  done() {
    this.fold();
    return this.blob;
  }
}

// A large file through one of the engine's coders, chunk by chunk, with
// progress and time left.
async function streamed(id, file, coder) {
  const out = new BlobBuilder();
  const reader = file.stream().getReader();
  const start = performance.now();
  let read = 0;
  const failed = (progress) => {
    coder.close();
    const error = new QuelpError(progress === -1 ? RESULT.wrong_size : -progress);
    error.partialBlob = out.done();
    throw error;
  };
  const emit = (bytes) => out.add(bytes);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    coder.feed(value, false, emit, failed);
    read += value.length;
    const seconds = (performance.now() - start) / 1000;
    self.postMessage({ id, progress: read / file.size, left: (seconds * (file.size - read)) / read });
  }
  const ended = coder.feed(new Uint8Array(0), true, emit, failed);
  coder.close();
  if (!ended) failed(-RESULT.truncated);
  return out.done();
}

// A large file encoded as it is read; the CRC form's word, known at the
// end, is written over the stream's first two bytes.
async function encodedAtLength(id, file, crc) {
  const coder = new Coder(engine._qw_encoder_new(crc ? 1 : 0, file.size), engine._qw_encoder_run, engine._qw_encoder_free);
  const handle = coder.handle;
  const closing = coder.close.bind(coder);
  let word = 0;
  coder.close = () => {
    if (coder.handle !== 0) word = engine._qw_encoder_crc(handle);
    closing();
  };
  const blob = await streamed(id, file, coder);
  if (!crc) return blob;
  return new Blob([new Uint8Array([word & 0xff, word >> 8]), blob.slice(2)]);
}

// The sizes the header's two readings announce, each null when the file
// cannot hold it (by the engine's rule).
async function headerSizes(file) {
  const h = new Uint8Array(await file.slice(0, 6).arrayBuffer());
  const size = (at, header, crc) => {
    const n = (h[at] | (h[at + 1] << 8) | (h[at + 2] << 16)) + h[at + 3] * 2 ** 24;
    return h.length >= header && engine._qw_size_fits(file.size, n, crc) ? n : null;
  };
  return { crc: size(2, 6, 1), plain: size(0, 4, 0) };
}

// A large file's form: as chosen, else from its header alone, the form
// whose size the file can hold, the CRC form when both can.
function crcOf(form, sizes) {
  if (form === "crc") return true;
  if (form === "plain") return false;
  return sizes.crc !== null || sizes.plain === null;
}

self.onmessage = async ({ data: { id, file, mode, form } }) => {
  try {
    if (mode === "encode") {
      const crc = form !== "plain";
      let blob;
      if (file.size <= WHOLE_AT_MOST) blob = new Blob([compress(new Uint8Array(await file.arrayBuffer()), { crc })]);
      else blob = await encodedAtLength(id, file, crc);
      self.postMessage({ id, ok: true, blob, said: `Encoded in the ${crc ? "CRC" : "plain"} form.` });
      return;
    }
    // A small file is held whole, unless its data are large.
    const sizes = await headerSizes(file);
    if (file.size <= WHOLE_AT_MOST && Math.max(sizes.crc ?? 0, sizes.plain ?? 0) <= WHOLE_AT_MOST) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      let said = "";
      let guess = null;  // the first stream's form, 1 or 0, when the whole file's is found
      if (form === "find") {
        const found = guessForm(bytes);
        if (found.crc !== null) guess = found.crc ? 1 : 0;
        said = found.crc === null ? "The form of the first stream was found on its own." :
          `The ${found.crc ? "CRC" : "plain"} form, ${SURE_WORDS[found.sure]}.`;
      } else {
        said = `The ${form === "crc" ? "CRC" : "plain"} form, as chosen.`;
      }
      try {
        // The form found above is the first stream's: it is not looked for again.
        const data = form === "find" ? decodedStreams(bytes, undefined, guess) :
          decompress(bytes, { crc: form === "crc" });
        self.postMessage({ id, ok: true, blob: new Blob([data]), said });
      } catch (error) {
        if (!(error instanceof QuelpError)) throw error;
        self.postMessage({ id, ok: false, said, message: words(error), partial: new Blob([error.partial]) });
      }
      return;
    }
    const crc = crcOf(form, sizes);
    try {
      const blob = await streamed(id, file,
        new Coder(engine._qw_decoder_new(crc ? 1 : 0), engine._qw_decoder_run, engine._qw_decoder_free));
      self.postMessage({ id, ok: true, blob, said: `The ${crc ? "CRC" : "plain"} form${form === "find" ? " (from its header)" : ", as chosen"}.` });
    } catch (error) {
      if (!(error instanceof QuelpError)) throw error;
      self.postMessage({ id, ok: false, said: `The ${crc ? "CRC" : "plain"} form.`, message: words(error), partial: error.partialBlob });
    }
  } catch (error) {
    self.postMessage({ id, ok: false, said: "", message: String(error && error.message || error) });
  }
};
