// The engine on callers' buffers: encoding a buffer into a buffer, reading
// the size that a stream announces, decoding a buffer into a buffer. These
// runs print nothing, never read outside the input buffer nor write outside
// the output buffer, and leave the ring as the file runs left it, so that a
// memory run never changes what the next file run writes.
//
// Like every run of the engine, these are not re-entrant: the library
// serialises them with its file calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"

namespace quelp_memory {

// The results; the library exports them under the same numbers (quelp_1.h).
enum Result : int {
  ok = 0,
  bad_argument = 10,      // a NULL pointer where bytes are needed
  buffer_too_small = 11,  // the output does not fit the capacity given
  input_too_large = 12,   // 4 GiB or more: the size field has 32 bits
  truncated = 13,         // the stream is cut: it ends before its data does
  damaged = 14,           // a match runs past the announced size
  crc_mismatch = 15,      // the CRC form's word differs from the CRC of the stream
};

// The most bytes that encoding an input of n bytes can give, in either form;
// 0 for inputs of 4 GiB or more, which cannot be encoded.
uint64_t encode_bound(uint64_t n);

// Encodes in[0..in_size) into out[0..capacity); `written` gets the bytes
// written (on buffer_too_small, what fitted: not a stream). A nonzero
// version_1 writes the CRC form. The stream is the one quelp writes for the
// same bytes.
Result encode(int16_t version_1, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity,
              size_t* written, const quelp_engine::RunOptions& options = {});

// The size that the stream's header announces.
Result stream_size(int16_t version_1, const uint8_t* in, size_t in_size, uint32_t* size);

// Decodes the stream in[0..in_size) into out[0..capacity). A capacity below
// the announced size is refused before anything is written. On a failure
// `written` gets the bytes decoded before it, all of them right.
Result decode(int16_t version_1, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity,
              size_t* written, const quelp_engine::RunOptions& options = {});

// A line that names the result, for the results above and for the file
// calls' 0, 1 and 2.
const char* result_text(int result);

}  // namespace quelp_memory
