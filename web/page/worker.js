// The page's worker: one file decoded or encoded, off the page's thread.
// It runs after the engine's module and the package's calls (joined into
// one module by the build). Small files are held whole, so that the form
// is found as qlp finds it; large ones stream through the coders in chunks
// and come out as a Blob built as they go, so memory stays bounded.
const WHOLE_AT_MOST = 64 << 20;
const FOLD_EVERY = 32 << 20;  // bytes of parts folded into the Blob at once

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

class BlobBuilder {
  constructor(type) {
    this.blob = new Blob([], { type });
    this.parts = [];
    this.held = 0;
    this.size = 0;
  }
  add(bytes) {
    this.parts.push(bytes);
    this.held += bytes.length;
    this.size += bytes.length;
    if (this.held >= FOLD_EVERY) this.fold();
  }
  fold() {
    this.blob = new Blob([this.blob, ...this.parts], { type: this.blob.type });
    this.parts = [];
    this.held = 0;
  }
  done() {
    this.fold();
    return this.blob;
  }
}

// A large file's form from its header alone: the form whose size the file
// can hold (no stream decodes to more than 48 bytes a code byte); the CRC
// form when both can.
async function crcFits(file) {
  const h = new Uint8Array(await file.slice(0, 6).arrayBuffer());
  const size = (at) => (h[at] | (h[at + 1] << 8) | (h[at + 2] << 16)) + h[at + 3] * 2 ** 24;
  const fits = (announced, header) => announced <= (file.size - header) * 48;
  return fits(size(2), 6) || !fits(size(0), 4);
}

function crcOf(form, fits) {
  if (form === "crc") return true;
  if (form === "plain") return false;
  return fits;
}

async function streamed(id, file, transform) {
  const out = new BlobBuilder("application/octet-stream");
  let read = 0;
  const start = performance.now();
  const counting = new TransformStream({
    transform(chunk, controller) {
      read += chunk.length;
      const seconds = (performance.now() - start) / 1000;
      const left = read > 0 ? (seconds * (file.size - read)) / read : 0;
      self.postMessage({ id, progress: read / file.size, left });
      controller.enqueue(chunk);
    },
  });
  const reader = file.stream().pipeThrough(counting).pipeThrough(transform).getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      out.add(value);
    }
  } catch (error) {
    error.partialBlob = out.done();
    throw error;
  }
  return out.done();
}

self.onmessage = async ({ data: { id, file, mode, form } }) => {
  try {
    if (mode === "encode") {
      const crc = form !== "plain";
      let blob;
      if (file.size <= WHOLE_AT_MOST) blob = new Blob([compress(new Uint8Array(await file.arrayBuffer()), { crc })]);
      else blob = await streamed(id, file, new QuelpCompressionStream(file.size, { crc }));
      self.postMessage({ id, ok: true, blob, said: `Encoded in the ${crc ? "CRC" : "plain"} form.` });
      return;
    }
    if (file.size <= WHOLE_AT_MOST) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      let said = "";
      if (form === "find") {
        const guess = guessForm(bytes);
        said = guess.crc === null ? "The form of the first stream was found on its own." :
          `The ${guess.crc ? "CRC" : "plain"} form, ${SURE_WORDS[guess.sure]}.`;
      } else {
        said = `The ${form === "crc" ? "CRC" : "plain"} form, as chosen.`;
      }
      const options = form === "find" ? {} : { crc: form === "crc" };
      try {
        const data = decompress(bytes, options);
        self.postMessage({ id, ok: true, blob: new Blob([data]), said });
      } catch (error) {
        if (!(error instanceof QuelpError)) throw error;
        self.postMessage({ id, ok: false, said, message: words(error), partial: new Blob([error.partial]) });
      }
      return;
    }
    const crc = crcOf(form, await crcFits(file));
    try {
      const blob = await streamed(id, file, new QuelpDecompressionStream({ crc }));
      self.postMessage({ id, ok: true, blob, said: `The ${crc ? "CRC" : "plain"} form${form === "find" ? " (from its header)" : ", as chosen"}.` });
    } catch (error) {
      if (!(error instanceof QuelpError)) throw error;
      self.postMessage({ id, ok: false, said: `The ${crc ? "CRC" : "plain"} form.`, message: words(error), partial: error.partialBlob });
    }
  } catch (error) {
    self.postMessage({ id, ok: false, said: "", message: String(error && error.message || error) });
  }
};
