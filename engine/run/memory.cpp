// The engine on callers' buffers. See memory.h.

#include "memory.h"

#include <cstring>
#include <memory>

#include "../decode/decoder.h"
#include "../common/stream.h"

namespace quelp_memory {

namespace {

// Why no code can be longer than 21 bits.
//
// The Huffman tree always has the sibling property: its 627 nodes stand in
// order of frequency and siblings stand side by side (the update exchanges
// a node only with the last one of its frequency block; the rebuild pairs
// the lightest two first). A tree with that property is a Huffman tree for
// its leaf counts, that is, one that merging the lightest two subtrees first
// builds. Take the path from a leaf v0 up to the root vd, and the sibling
// s(i) of each v(i). When v(i-1) and s(i-1) were merged they were the
// lightest two; everything else then, and every later merge of such, weighs
// at least the heavier of them, s(i) too. So v(i+1) = v(i) + s(i) >= v(i) +
// v(i-1), with v0 >= 1 and v1 >= 2: the root weighs at least F(d + 2)
// (Fibonacci, F(1) = F(2) = 1) when a leaf is d levels deep. A code is sent before its
// update, while the root weighs at most FREQ_LIMIT = 32768 (it is rebuilt in
// the update that finds it there). F(23) = 28657 <= 32768 < F(24) = 46368,
// so d + 2 <= 23: at most 21 levels, 21 bits.
//
// A coding step is a literal (one byte, at most 21 bits) or a match (at
// least 3 bytes, at most 21 bits of length and 13 of position: the encoder
// sends positions 0..1987, whose codes take 9 to 13 bits). The worst is a
// literal for every byte: at most 21 bits a byte. The bit stream is padded
// to whole bytes, and the header takes 6 bytes at most.
constexpr uint64_t MAX_CODE_BITS = 21;
constexpr uint64_t MAX_HEADER = 6;
constexpr uint64_t LARGEST_INPUT = 0xFFFFFFFF;

quelp_engine::RunOptions quiet(quelp_engine::RunOptions options) {
  options.texts = false;
  return options;
}

}  // namespace

Result result_of(Failure failure) {
  switch (failure) {
    case Failure::output_full:
      return buffer_too_small;
    // A buffer is only ever full: a write error is a file's, and its
    // runs report 1, not a result.
    case Failure::write_error:
      return buffer_too_small;
    case Failure::too_large:
      return input_too_large;
    case Failure::damaged:
      return damaged;
    case Failure::crc_mismatch:
      return crc_mismatch;
    case Failure::truncated:
      return truncated;
    // A buffer has no read errors: "Can't read" is a CRC word cut short.
    case Failure::read_error:
      return truncated;
    // Only a caller's input of the wrong length changes under the engine.
    case Failure::changed:
      return wrong_size;
  }
  return truncated;
}

Result result_of(const EngineFailure& failure) { return result_of(failure.kind); }

namespace {

void report(size_t* written, uint64_t n) {
  if (written != nullptr) *written = static_cast<size_t>(n);
}

// One quiet run of the engine on the two buffers, on a codec state of its
// own as a fresh process has it (so that its stream is the command line's,
// and no other run, file or memory, waits for it or sees its bytes);
// `written` gets what the sink holds, whether the run ended or failed.
template <class Routine>
Result run_on_buffers(const Routine& routine, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity,
                      size_t* written, quelp_engine::RunRecord* record) {
  const auto state = std::make_unique<quelp_engine::CodecState>();
  quelp_stream::Source source(in, in_size);
  quelp_stream::Sink sink(out, capacity);
  Result result = ok;
  try {
    routine(*state, source, sink);
  } catch (const EngineFailure& failure) {
    result = result_of(failure);
  }
  report(written, sink.bytes_written());
  if (record != nullptr) *record = state->last_record;
  return result;
}

}  // namespace

Result result_of(quelp_engine::StreamDecoder::Progress progress) {
  using Progress = quelp_engine::StreamDecoder::Progress;
  switch (progress) {
    case Progress::header_read:
      return header_read;
    case Progress::needs_input:
      return needs_input;
    case Progress::output_full:
      return output_full;
    case Progress::stopped:
      return stopped;
    case Progress::done:
      break;
  }
  return ok;
}

Result result_of(quelp_engine::StreamEncoder::Progress progress) {
  using Progress = quelp_engine::StreamEncoder::Progress;
  switch (progress) {
    case Progress::needs_input:
      return needs_input;
    case Progress::output_full:
      return output_full;
    case Progress::stopped:
      return stopped;
    case Progress::done:
      break;
  }
  return ok;
}

Result result_of(quelp_walk::Walk::Progress progress) {
  using Progress = quelp_walk::Walk::Progress;
  switch (progress) {
    case Progress::needs_input:
      return needs_input;
    case Progress::output_full:
      return output_full;
    case Progress::rewind:
      return rewind;
    case Progress::done:
      break;
  }
  return ok;
}

Result result_of(const quelp_walk::Verdict& v) {
  using quelp_walk::Ending;
  switch (v.ending) {
    case Ending::clean:
    case Ending::trailing_zeros:
      return ok;
    case Ending::cut_short:
      return truncated;
    case Ending::trailing_bytes:
    case Ending::resumes:
    case Ending::damaged:
      return damaged;
    case Ending::crc_mismatch:
      return crc_mismatch;
    case Ending::no_stream:
    case Ending::ambiguous:
    case Ending::unsettled:
      return wrong_form;
  }
  return damaged;
}

uint64_t encode_bound(uint64_t n) {
  if (n > LARGEST_INPUT) return 0;
  return MAX_HEADER + (n * MAX_CODE_BITS + 7) / 8;
}

Result encode(int16_t version_1, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity, size_t* written,
              const quelp_engine::RunOptions& options, quelp_engine::RunRecord* record) {
  report(written, 0);
  if ((in == nullptr && in_size != 0) || (out == nullptr && capacity != 0)) return bad_argument;
  if (uint64_t{in_size} > LARGEST_INPUT) return input_too_large;
  const auto run = [&](quelp_engine::CodecState& state, quelp_stream::Source& source, quelp_stream::Sink& sink) {
    state.VERSION_1 = version_1 != 0 ? 1 : 0;
    quelp_engine::encode_stream(state, source, sink, quiet(options));
  };
  return run_on_buffers(run, in, in_size, out, capacity, written, record);
}

Result stream_size(int16_t version_1, const uint8_t* in, size_t in_size, uint32_t* size) {
  if ((in == nullptr && in_size != 0) || size == nullptr) return bad_argument;
  *size = 0;
  const size_t header = version_1 != 0 ? 6 : 4;
  if (in_size < header) return truncated;
  *size = size_field(in + header - 4);
  return ok;
}

Result decode(int16_t version_1, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity, size_t* written,
              quelp_engine::RunRecord* record) {
  report(written, 0);
  if ((in == nullptr && in_size != 0) || (out == nullptr && capacity != 0)) return bad_argument;
  uint32_t announced = 0;
  const Result header = stream_size(version_1, in, in_size, &announced);
  if (header != ok) return header;
  if (announced > capacity) {
    // A size that the stream cannot hold is not the capacity it needs: the
    // stream is in the other form, or damaged (or no stream at all).
    if (quelp_engine::size_is_implausible(in_size, announced, version_1 != 0)) {
      uint32_t other = 0;
      const bool other_fits = stream_size(version_1 != 0 ? 0 : 1, in, in_size, &other) == ok &&
                              !quelp_engine::size_is_implausible(in_size, other, version_1 == 0);
      return other_fits ? wrong_form : damaged;
    }
    return buffer_too_small;
  }
  const auto run = [&](quelp_engine::CodecState& state, quelp_stream::Source& source, quelp_stream::Sink& sink) {
    state.VERSION_1 = version_1 != 0 ? 1 : 0;
    quelp_engine::decode_stream(state, source, sink, false);
  };
  return run_on_buffers(run, in, in_size, out, capacity, written, record);
}

const char* result_name(int result) {
  switch (result) {
    case ok:
      return "ok";
    case bad_argument:
      return "bad_argument";
    case buffer_too_small:
      return "buffer_too_small";
    case input_too_large:
      return "input_too_large";
    case truncated:
      return "truncated";
    case damaged:
      return "damaged";
    case crc_mismatch:
      return "crc_mismatch";
    case wrong_form:
      return "wrong_form";
    case wrong_size:
      return "wrong_size";
    case needs_input:
      return "needs_input";
    case output_full:
      return "output_full";
    case header_read:
      return "header_read";
    case stopped:
      return "stopped";
    case rewind:
      return "rewind";
  }
  return "";
}

const char* result_text(int result) {
  switch (result) {
    case ok:
      return "done";
    case 1:
      return "a file could not be opened or used; nothing was processed";
    case 2:
      return "the engine stopped on a failure; its message was printed";
    case bad_argument:
      return "bad argument: a NULL pointer where bytes are needed";
    case buffer_too_small:
      return "the output buffer is too small";
    case input_too_large:
      return "the input is 4 GiB or more";
    case truncated:
      return "the stream is cut short";
    case damaged:
      return "the stream is damaged";
    case crc_mismatch:
      return "the CRC word does not match the stream";
    case wrong_form:
      return "the stream announces more than its length can hold in this form: it is in the other form";
    case wrong_size:
      return "the input is not the size announced to the encoder";
    case needs_input:
      return "more input is needed";
    case output_full:
      return "the output is full: more bytes wait for room";
    case header_read:
      return "the header is read: the announced size is known";
    case stopped:
      return "the context stopped on an earlier failure: reset it or free it";
    case rewind:
      return "the walk asks for its input again from the start";
    default:
      return "unknown result";
  }
}

}  // namespace quelp_memory
