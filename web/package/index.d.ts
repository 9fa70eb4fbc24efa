/** A typed array, a DataView or an ArrayBuffer: read as its bytes. */
export type Bytes = ArrayBufferView | ArrayBuffer;

export type Kind =
  | "bad_argument" | "buffer_too_small" | "input_too_large" | "truncated" | "damaged"
  | "crc_mismatch" | "wrong_form" | "wrong_size" | "unknown";

/** A failure of the engine, with the bytes decoded before it. */
export class QuelpError extends Error {
  readonly kind: Kind;
  /** The library's result number. */
  readonly result: number;
  /** decompress(): the bytes decoded before the failure. None of them is certain: the damage may lie
   * before the point where decoding broke. */
  readonly partial: Uint8Array;
  /** QuelpDecompressionStream, decompressBlob: how many bytes came out before the failure. */
  readonly delivered?: number;
  /** A walk over a file's streams: how it ended, and how many streams it decoded whole before. */
  readonly ending?: "trailing_bytes" | "resumes" | "no_stream" | "cut_short" | "damaged" | "crc_mismatch"
    | "ambiguous" | "unsettled";
  readonly streams?: number;
  /** The failing stream's form: true the CRC form, false the plain form, null when either or none. */
  readonly crc?: boolean | null;
}

/** The whole stream of `data`; the CRC form unless `crc` is false. */
export function compress(data: Bytes, options?: { crc?: boolean }): Uint8Array;
/** The data of a stream, or of several one after another, with qlp's verdict; each stream's form found
 * unless `crc` is given. */
export function decompress(data: Bytes, options?: { crc?: boolean | null }): Uint8Array;
/** The data of a Blob (a File) of any size, stream after stream, handed to `onData` as they come (a view,
 * good during the call); resolves to how many streams, and how many in the CRC form, or rejects with the
 * verdict's QuelpError. */
export function decompressBlob(blob: Blob, options?: {
  crc?: boolean | null; onData?: (bytes: Uint8Array) => void; onProgress?: (part: number) => void;
}): Promise<{ streams: number; crcStreams: number }>;
/** The size the stream's header announces. */
export function streamSize(data: Bytes, options?: { crc?: boolean }): number;
/** The form of a whole stream, how sure, and why. */
export function guessForm(data: Bytes): { crc: boolean | null; sure: "certain" | "likely" | "ambiguous" | "neither"; why: string };

/** A file's bytes in, the data of stream after stream out: as `new DecompressionStream("gzip")`. The CRC
 * form unless `crc` is false, or null to find each stream's; `length`, when known, rules readings out at once. */
export class QuelpDecompressionStream extends TransformStream<BufferSource, Uint8Array> {
  constructor(options?: { crc?: boolean | null; length?: number });
}
/** `size` bytes of data in, their stream out: as `new CompressionStream("gzip")`. */
export class QuelpCompressionStream extends TransformStream<BufferSource, Uint8Array> {
  constructor(size: number, options?: { crc?: boolean });
}

/** What a rescue found: the outcome, its words, and the mended stream when exactly one candidate passed. */
export interface Repair {
  outcome: "intact" | "repaired" | "several" | "none" | "out_of_time" | "not_crc_form";
  said: string;
  repaired: Uint8Array | null;
  byte: number;
  pattern: number;
  inWord: boolean;
  breakAt: number;
}
/** One flipped bit or one changed byte looked for in a stream of the CRC form, as `qlp --repair` does. */
export function repair(data: Bytes, options?: { seconds?: number; onProgress?: (part: number, secondsForecast: number) => void }): Repair;
