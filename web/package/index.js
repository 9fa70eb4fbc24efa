// quelp for JavaScript: the engine compiled to WebAssembly, in Node (18 and
// later) and in browsers. Whole streams in memory, and Web Streams shaped
// as the platform's CompressionStream and DecompressionStream.
import createQuelp from "./quelp_wasm.js";

const engine = await createQuelp();

// The engine's results, by number and by name, as the engine names them
// (Python takes its numbers from the same place).
const KINDS = {};
const RESULT = {};
for (let number = 0; number < 64; number++) {
  const name = engine.UTF8ToString(engine._qw_result_name(number));
  if (name === "") continue;
  KINDS[number] = name;
  RESULT[name] = number;
}

/** A failure of the engine: `kind` names it, `partial` holds the bytes decoded before it. */
export class QuelpError extends Error {
  constructor(result, partial = new Uint8Array(0), message = undefined) {
    super(message ?? engine.UTF8ToString(engine._qw_result_text(result)));
    this.name = "QuelpError";
    this.kind = KINDS[result] ?? "unknown";
    this.result = result;
    this.partial = partial;
  }
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError("expected bytes: a Uint8Array, another typed array, a DataView or an ArrayBuffer");
}

// Bytes copied into the engine's memory for the length of `use`.
function withBytes(bytes, use) {
  const at = engine._qw_alloc(bytes.length);
  engine.HEAPU8.set(bytes, at);
  try {
    return use(at, bytes.length);
  } finally {
    engine._qw_free(at);
  }
}

// A call that hands back a buffer: its result and the bytes (copied out).
function handedBack(call) {
  const slots = engine._qw_alloc(24);
  try {
    const result = call(slots, slots + 4, slots + 8);
    const at = engine.HEAPU32[slots >> 2];
    const size = engine.HEAPU32[(slots + 4) >> 2];
    const bytes = engine.HEAPU8.slice(at, at + size);
    const length = engine.HEAPU32[(slots + 8) >> 2] + engine.HEAPU32[(slots + 12) >> 2] * 2 ** 32;
    engine._qw_free(at);
    return { result, bytes, length };
  } finally {
    engine._qw_free(slots);
  }
}

/** The whole stream of `data`, in the CRC form unless `crc` is false. */
export function compress(data, { crc = true } = {}) {
  const bytes = asBytes(data);
  const { result, bytes: stream } = withBytes(bytes, (at, n) =>
    handedBack((out, size) => engine._qw_compress(at, n, crc ? 1 : 0, out, size)));
  if (result !== 0) throw new QuelpError(result);
  return stream;
}

/** The size the stream's header announces. */
export function streamSize(data, { crc = true } = {}) {
  const bytes = asBytes(data);
  return withBytes(bytes, (at, n) => {
    const slot = engine._qw_alloc(4);
    try {
      const result = engine._qw_stream_size(at, n, crc ? 1 : 0, slot);
      if (result !== 0) throw new QuelpError(result);
      return engine.HEAPU32[slot >> 2];
    } finally {
      engine._qw_free(slot);
    }
  });
}

const SURE = ["certain", "likely", "ambiguous", "neither"];

/** The form of a whole stream: `{crc: true|false|null, sure, why}`. */
export function guessForm(data) {
  const bytes = asBytes(data);
  return withBytes(bytes, (at, n) => {
    const slots = engine._qw_alloc(8);
    try {
      const form = engine._qw_guess_form(at, n, slots, slots + 4);
      return {
        crc: form < 0 ? null : form === 1,
        sure: SURE[engine.HEAPU32[slots >> 2]],
        why: engine.UTF8ToString(engine.HEAPU32[(slots + 4) >> 2]),
      };
    } finally {
      engine._qw_free(slots);
    }
  });
}

function concat(parts) {
  const total = parts.reduce((sum, p) => sum + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// How a walk over a file's streams ends, by the engine's numbers and names.
const ENDINGS = [];
for (let k = 0; k < 32; k++) {
  const name = engine.UTF8ToString(engine._qw_ending_name(k));
  if (name === "") break;
  ENDINGS.push(name);
}

// The form for the walk: -1 (found for each stream), 0 or 1.
function formOf(crc) {
  return crc === undefined || crc === null ? -1 : crc ? 1 : 0;
}

// The verdict in slots (result, streams, ending) and its text: null when
// the walk ended cleanly, else the QuelpError to throw.
function verdictError(slots, textAt, partial) {
  const result = engine.HEAPU32[slots >> 2] | 0;
  if (result === -1) {
    return new QuelpError(RESULT.buffer_too_small, partial,
      "the data do not fit in the module's memory: decode them with QuelpDecompressionStream");
  }
  if (result === 0) return null;
  const ending = ENDINGS[engine.HEAPU32[(slots + 8) >> 2]];
  const advice = result === RESULT.wrong_form ? ": give {crc: true} or {crc: false}" : "";
  const error = new QuelpError(result, partial, engine.UTF8ToString(textAt) + advice);
  error.ending = ending;
  error.streams = engine.HEAPU32[(slots + 4) >> 2];
  const form = engine.HEAPU32[(slots + 12) >> 2] | 0;
  error.crc = form === 1 ? true : form === 0 ? false : null;
  return error;
}

/**
 * The data of a stream, or of several one after another (as `qlp -c a b`
 * writes them), each stream's form found on its own unless `crc` is given.
 * The verdict is qlp's: zeros after the last stream are padding; a cut,
 * damaged or mismatched stream, bytes after the last stream that are no
 * stream, or a form that cannot be told throw a QuelpError (its `ending`
 * says which) with the bytes before it in `partial`.
 */
export function decompress(data, { crc = undefined } = {}) {
  const bytes = asBytes(data);
  return withBytes(bytes, (at, n) => {
    const slots = engine._qw_alloc(24);
    try {
      const textAt = engine._qw_walk(at, n, formOf(crc), slots, slots + 4, slots + 8);
      const outAt = engine.HEAPU32[slots >> 2];
      const out = engine.HEAPU8.slice(outAt, outAt + engine.HEAPU32[(slots + 4) >> 2]);
      engine._qw_free(outAt);
      const error = verdictError(slots + 8, textAt, out);
      if (error !== null) throw error;
      return out;
    } finally {
      engine._qw_free(slots);
    }
  });
}

const ROOM = 64 * 1024;

// One of the engine's streaming coders, fed chunk by chunk; `emit` gets
// what comes out. Returns when the chunk is taken (and, when last, the
// stream is done).
class Coder {
  constructor(handle, run, free) {
    this.handle = handle;
    this.run = run;
    this.free = free;
    this.input = engine._qw_alloc(ROOM);
    this.output = engine._qw_alloc(ROOM);
    this.slots = engine._qw_alloc(8);
  }
  feed(chunk, last, emit, fail) {
    let offset = 0;
    for (;;) {
      const take = Math.min(ROOM, chunk.length - offset);
      engine.HEAPU8.set(chunk.subarray(offset, offset + take), this.input);
      const progress = this.run(this.handle, this.input, take, this.slots, this.output, ROOM, this.slots + 4,
        last && offset + take === chunk.length ? 1 : 0);
      const used = engine.HEAPU32[this.slots >> 2];
      const made = engine.HEAPU32[(this.slots + 4) >> 2];
      // A view of the engine's memory, good until the next call.
      if (made !== 0) emit(engine.HEAPU8.subarray(this.output, this.output + made));
      offset += used;
      if (progress === RESULT.ok) return true;
      if (progress !== RESULT.needs_input && progress !== RESULT.output_full) return fail(progress);
      // Everything given is taken and nothing more comes out: wait for more.
      if (offset >= chunk.length && made === 0) return false;
    }
  }
  close() {
    if (this.handle === 0) return;
    this.free(this.handle);
    engine._qw_free(this.input);
    engine._qw_free(this.output);
    engine._qw_free(this.slots);
    this.handle = 0;
  }
}


// The engine's walk fed in chunks; `emit` gets the data as they come (a
// view of the engine's memory, good until the next call).
class Walker {
  constructor(crc, length, { rereadable = false } = {}) {
    this.handle = engine._qw_walker_new(formOf(crc), length ?? -1, rereadable ? 1 : 0);
    this.input = engine._qw_alloc(ROOM);
    this.output = engine._qw_alloc(ROOM);
    this.slots = engine._qw_alloc(24);
    this.delivered = 0;
  }
  // Feeds the chunk: RESULT.ok once the walk is done, RESULT.rewind when it
  // asks for the input again from its start, else RESULT.needs_input.
  feed(chunk, last, emit) {
    let offset = 0;
    for (;;) {
      const take = Math.min(ROOM, chunk.length - offset);
      engine.HEAPU8.set(chunk.subarray(offset, offset + take), this.input);
      const progress = engine._qw_walker_run(this.handle, this.input, take, this.slots, this.output, ROOM,
        this.slots + 4, last && offset + take === chunk.length ? 1 : 0);
      const made = engine.HEAPU32[(this.slots + 4) >> 2];
      offset += engine.HEAPU32[this.slots >> 2];
      if (made !== 0) {
        this.delivered += made;
        emit(engine.HEAPU8.subarray(this.output, this.output + made));
      }
      if (progress < 0) throw new QuelpError(RESULT.buffer_too_small, new Uint8Array(0), "out of the module's memory");
      if (progress === RESULT.ok || progress === RESULT.rewind) return progress;
      if (progress !== RESULT.output_full && offset >= chunk.length) return RESULT.needs_input;
    }
  }
  // The verdict's error (null for a clean end) and the ending's name.
  verdict() {
    const textAt = engine._qw_walker_verdict(this.handle, this.slots + 8);
    const error = verdictError(this.slots + 8, textAt, new Uint8Array(0));
    return { error, ending: ENDINGS[engine.HEAPU32[(this.slots + 16) >> 2]] };
  }
  plan() {
    const sizeAt = engine._qw_alloc(4);
    const at = engine._qw_walker_plan(this.handle, sizeAt);
    const plan = engine.HEAPU8.slice(at, at + engine.HEAPU32[sizeAt >> 2]);
    engine._qw_free(at);
    engine._qw_free(sizeAt);
    return plan;
  }
  close() {
    if (this.handle === 0) return;
    engine._qw_walker_free(this.handle);
    for (const p of [this.input, this.output, this.slots]) engine._qw_free(p);
    this.handle = 0;
  }
}

/**
 * The data of a Blob (a File) of any size, stream after stream, handed to
 * `onData` as they come (a view, good during the call), with decompress()'s
 * verdict: resolves when the walk ends cleanly, else rejects with its
 * QuelpError (the data before the failure were handed out already). With
 * the form not told the two readings of the same bytes are held while
 * both fit, up to 64 MiB; past that the walk reads the Blob again, once to
 * nowhere for the streams' forms and then with them. `onProgress` gets the
 * part read, 0 to 1. Resolves to {streams, crcStreams}: how many streams,
 * and how many of them in the CRC form.
 */
export async function decompressBlob(blob, { crc = undefined, onData = () => {}, onProgress = undefined } = {}) {
  const walker = new Walker(crc, blob.size, { rereadable: true });
  try {
    for (let progress = RESULT.rewind; progress === RESULT.rewind;) {
      const reader = blob.stream().getReader();
      try {
        let read = 0;
        progress = RESULT.needs_input;
        while (progress === RESULT.needs_input) {
          const { done, value } = await reader.read();
          if (!done) read += value.length;
          progress = walker.feed(done ? new Uint8Array(0) : asBytes(value), done, onData);
          onProgress?.(blob.size === 0 ? 1 : read / blob.size);
        }
      } finally {
        reader.cancel().catch(() => {});
      }
    }
    const { error } = walker.verdict();
    if (error !== null) {
      error.delivered = walker.delivered;
      throw error;
    }
    const forms = walker.plan();
    return { streams: forms.length, crcStreams: forms.reduce((n, f) => n + f, 0) };
  } finally {
    walker.close();
  }
}

/**
 * A TransformStream from a file's bytes to its data, as
 * DecompressionStream("gzip"): stream after stream, with decompress()'s
 * verdict (a QuelpError whose `delivered` counts the bytes that came out
 * before it). `crc` names the form (true, the default, or false), or null
 * to find each stream's: the two readings of the same bytes are then held
 * while both fit (up to 64 MiB), so give the file's `length` when it is
 * known (a Blob's size): readings that it rules out then end at once.
 */
export class QuelpDecompressionStream extends TransformStream {
  constructor({ crc = true, length = undefined } = {}) {
    let walker;
    const settle = () => {
      const { error } = walker.verdict();
      const delivered = walker.delivered;
      walker.close();
      if (error !== null) {
        error.delivered = delivered;
        throw error;
      }
    };
    const feed = (chunk, last, controller) => {
      if (walker.handle === 0) throw new QuelpError(RESULT.stopped);
      if (walker.feed(chunk, last, (bytes) => controller.enqueue(bytes.slice())) === RESULT.ok) settle();
    };
    super({
      start() {
        walker = new Walker(crc, length);
      },
      transform(chunk, controller) {
        feed(asBytes(chunk), false, controller);
      },
      flush(controller) {
        if (walker.handle !== 0) feed(new Uint8Array(0), true, controller);
      },
    });
  }
}

/**
 * The stream of a Blob (a File) of any size below 4 GiB, handed to `onData`
 * as it is made (a view, good during the call), read once. In the CRC form
 * the stream's first two bytes are a placeholder: it resolves to
 * `{ word }`, the two bytes to write there (null in the plain form).
 * `onProgress` gets the part read, 0 to 1.
 */
export async function compressBlob(blob, { crc = true, onData = () => {}, onProgress = undefined } = {}) {
  if (blob.size >= 2 ** 32) throw new RangeError("size: 0 to 4 GiB - 1 bytes");
  const coder = new Coder(engine._qw_encoder_new(crc ? 1 : 0, blob.size), engine._qw_encoder_run,
    engine._qw_encoder_free);
  const fail = (result) => {
    throw new QuelpError(result, new Uint8Array(0), result === RESULT.wrong_size ? "the Blob changed while it was read" : undefined);
  };
  const reader = blob.stream().getReader();
  try {
    let read = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      coder.feed(asBytes(value), false, onData, fail);
      read += value.length;
      onProgress?.(read / blob.size);
    }
    coder.feed(new Uint8Array(0), true, onData, fail);
    if (!crc) return { word: null };
    const word = engine._qw_encoder_crc(coder.handle);
    return { word: new Uint8Array([word & 0xff, word >> 8]) };
  } finally {
    reader.releaseLock();
    coder.close();
  }
}

/**
 * A TransformStream from `size` bytes of data to their stream, as
 * CompressionStream. The stream's size comes first, so it is given; in the
 * CRC form the word is known only at the end: the stream comes out whole
 * then (held until the last byte), in the plain form as it is made.
 */
export class QuelpCompressionStream extends TransformStream {
  constructor(size, { crc = true } = {}) {
    if (!Number.isInteger(size) || size < 0 || size >= 2 ** 32) throw new RangeError("size: 0 to 4 GiB - 1 bytes");
    let coder;
    const held = [];
    const fail = () => {
      coder.close();
      throw new QuelpError(RESULT.wrong_size, new Uint8Array(0), `the data are not the ${size} bytes given`);
    };
    // The CRC form's stream is held until its word is known.
    const emit = (bytes, controller) => (crc ? held.push(bytes.slice()) : controller.enqueue(bytes.slice()));
    super({
      start() {
        coder = new Coder(engine._qw_encoder_new(crc ? 1 : 0, size), engine._qw_encoder_run, engine._qw_encoder_free);
      },
      transform(chunk, controller) {
        coder.feed(asBytes(chunk), false, (bytes) => emit(bytes, controller), fail);
      },
      flush(controller) {
        coder.feed(new Uint8Array(0), true, (bytes) => emit(bytes, controller), fail);
        if (crc) {
          const word = engine._qw_encoder_crc(coder.handle);
          const stream = concat(held);
          stream[0] = word & 0xff;
          stream[1] = word >> 8;
          controller.enqueue(stream);
        }
        coder.close();
      },
    });
  }
}

const OUTCOMES = ["intact", "repaired", "several", "none", "out_of_time", "not_crc_form"];

/**
 * The rescue of one flipped bit or one changed byte in a stream of the CRC
 * form, as `qlp --repair` does it: `{outcome, said, repaired, byte, pattern,
 * inWord, breakAt}`; `repaired` holds the mended stream when exactly one
 * candidate passed every check. `onProgress(part, secondsForecast)` is
 * called as it goes.
 */
export function repair(data, { seconds = 60, onProgress = undefined } = {}) {
  const bytes = asBytes(data);
  engine.onRescue = onProgress === undefined ? undefined : (checked, total, forecast) => onProgress(checked / total, forecast);
  const slots = engine._qw_alloc(24);
  try {
    const outcome = OUTCOMES[withBytes(bytes, (at, n) => engine._qw_repair(at, n, seconds, slots, slots + 16))];
    const [byte, pattern, inWord, breakAt] = engine.HEAPU32.subarray(slots >> 2, (slots >> 2) + 4);
    const said = engine.UTF8ToString(engine.HEAPU32[(slots + 16) >> 2]);
    let repaired = null;
    if (outcome === "repaired") {
      repaired = bytes.slice();
      repaired[byte] ^= pattern;
    }
    return { outcome, said, repaired, byte, pattern, inWord: inWord === 1, breakAt };
  } finally {
    engine.onRescue = undefined;
    engine._qw_free(slots);
  }
}
