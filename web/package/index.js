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

/**
 * The data of a stream, or of several one after another (as `qlp -c a b`
 * writes them), each stream's form found on its own unless `crc` is given.
 * Zeros after the last stream are padding; other bytes are a damaged
 * error. A failure throws a QuelpError with the bytes before it.
 */
export function decompress(data, { crc = undefined } = {}) {
  const bytes = asBytes(data);
  if (crc !== undefined) return decodedStreams(bytes, crc, crc ? 1 : 0);
  const guess = guessForm(bytes);
  return decodedStreams(bytes, undefined, guess.crc === null ? null : guess.crc ? 1 : 0);
}

// The streams of `bytes` one after another: the first in form `first` (1,
// 0, or null to find it on its own), the others in `crc`'s form, or each
// found on its own when it is undefined.
function decodedStreams(bytes, crc, first) {
  const parts = [];
  let offset = 0;
  do {
    const rest = bytes.subarray(offset);
    if (offset > 0 && rest.every((b) => b === 0)) break;
    let form = offset === 0 ? first : crc === undefined ? null : crc ? 1 : 0;
    if (form === null) form = withBytes(rest, (at, n) => engine._qw_member_form(at, n));
    if (form < 0) {
      if (offset === 0) {
        throw new QuelpError(RESULT.wrong_form, new Uint8Array(0), "cannot tell the form: give {crc: true} or {crc: false}");
      }
      throw new QuelpError(RESULT.damaged, concat(parts), `the ${rest.length} bytes after the last stream are no stream`);
    }
    const { result, bytes: made, length } = withBytes(rest, (at, n) =>
      handedBack((out, size, len) => engine._qw_decompress_member(at, n, form, out, size, len)));
    parts.push(made);
    if (result !== 0) throw new QuelpError(result, concat(parts));
    if (length === 0) break;
    offset += length;
  } while (offset < bytes.length);
  return concat(parts);
}

const ROOM = 64 * 1024;
// The coders' progress, as the engine numbers it (the encoder's from 1).
const HEADER_READ = 0;
const DONE = 3;
const STOPPED = 4;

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
      if (progress < 0) return fail(progress);
      if (progress === DONE) return true;
      if (progress === STOPPED) return fail(-RESULT.truncated);
      // Everything given is taken and nothing more comes out: wait for more.
      if (offset >= chunk.length && made === 0 && progress !== HEADER_READ) return false;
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

/** A TransformStream from a stream's bytes to its data, as DecompressionStream("gzip"). */
export class QuelpDecompressionStream extends TransformStream {
  constructor({ crc = true } = {}) {
    let coder;
    let delivered = 0;
    // The bytes before a failure have come out of the stream already: the
    // error says how many.
    const fail = (progress) => {
      coder.close();
      const error = new QuelpError(-progress);
      error.delivered = delivered;
      throw error;
    };
    const emit = (bytes, controller) => {
      delivered += bytes.length;
      controller.enqueue(bytes.slice());
    };
    super({
      start() {
        coder = new Coder(engine._qw_decoder_new(crc ? 1 : 0), engine._qw_decoder_run, engine._qw_decoder_free);
      },
      transform(chunk, controller) {
        coder.feed(asBytes(chunk), false, (bytes) => emit(bytes, controller), fail);
      },
      flush(controller) {
        const done = coder.feed(new Uint8Array(0), true, (bytes) => emit(bytes, controller), fail);
        coder.close();
        if (!done) throw new QuelpError(RESULT.truncated);
      },
    });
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
