// The engine on callers' buffers: encoding a buffer into a buffer, reading
// the size that a stream announces, decoding a buffer into a buffer. These
// runs print nothing, never read outside the input buffer nor write outside
// the output buffer, and each runs on a codec state of its own: any number
// run at once, and none touches the shared state of the file runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/codec_state.h"
#include "../decode/decoder.h"
#include "../decode/stream_decoder.h"
#include "../encode/encoder.h"
#include "../encode/stream_encoder.h"
#include "../walk/walk.h"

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
  wrong_form = 16,        // far too short for its size in this form, and not in the other
  wrong_size = 17,        // an encoder context was fed more or fewer bytes than announced
  // A context's progress.
  needs_input = 20,
  output_full = 21,
  header_read = 22,
  stopped = 23,           // a context refuses everything after a failure but reset and free
  rewind = 24,            // a walk asks for its input again from the start (not a library result)
};

// The most bytes that encoding an input of n bytes can give, in either form;
// 0 for inputs of 4 GiB or more, which cannot be encoded.
uint64_t encode_bound(uint64_t n);

// Encodes in[0..in_size) into out[0..capacity); `written` gets the bytes
// written (on buffer_too_small, what fitted: not a stream). A nonzero
// version_1 writes the CRC form. The stream is the one quelp writes for the
// same bytes.
Result encode(int16_t version_1, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity,
              size_t* written, const quelp_engine::RunOptions& options = {},
              quelp_engine::RunRecord* record = nullptr);

// The size that the stream's header announces.
Result stream_size(int16_t version_1, const uint8_t* in, size_t in_size, uint32_t* size);

// Decodes the stream in[0..in_size) into out[0..capacity). A capacity below
// the announced size is refused before anything is written: wrong_form when
// the stream is far too short for that size in this form but not in the
// other, damaged when it is in both, else buffer_too_small. On a failure `written` gets the bytes decoded
// before it, all of them right.
// `record`, when given, gets the stream's length and padding once it ends
// (bytes may follow it: the next stream of a concatenation).
Result decode(int16_t version_1, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity,
              size_t* written, quelp_engine::RunRecord* record = nullptr);

// The result for a failure of a run on buffers.
Result result_of(Failure failure);
Result result_of(const EngineFailure& failure);
// The result that a streaming coder's progress stands for (done: ok).
Result result_of(quelp_engine::StreamDecoder::Progress progress);
Result result_of(quelp_engine::StreamEncoder::Progress progress);
// A walk's progress (done: ok; its verdict then says how it ended), and its
// verdict's result.
Result result_of(quelp_walk::Walk::Progress progress);
Result result_of(const quelp_walk::Verdict& verdict);

// A line that names the result, for the results above and for the file
// calls' 0, 1 and 2.
const char* result_text(int result);
// The name of a result ("truncated", "crc_mismatch", ...), as the packages
// give it to their callers; "" for a number that is no result. Python and
// JavaScript take the numbers from here.
const char* result_name(int result);

}  // namespace quelp_memory
