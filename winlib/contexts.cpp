// The library's contexts: a decoder and an encoder fed chunk by chunk, each
// owning all the state it changes, so that any number of them run at once
// on as many threads (one thread at a time on each). They take no lock and
// never touch the file calls' shared state. See quelp_1.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "../engine/decode/decoder.h"
#include "../engine/decode/stream_decoder.h"
#include "../engine/encode/encoder.h"
#include "../engine/encode/stream_encoder.h"
#include "../engine/run/memory.h"
#include "../engine/walk/walk.h"
#include "export.h"

using quelp_memory::Result;

// A context is its coder: the coder itself refuses every call after a
// failure (stopped) and takes nothing after its end, for C and Python alike.
struct LZ_DECODER {
  quelp_engine::StreamDecoder decoder;
  // A decoder made to walk stream after stream: the walk, and how it was told.
  std::unique_ptr<quelp_walk::Walk> walk;
  quelp_walk::Options walking;
  std::string verdict;  // the walk's verdict in words, once it ended
};

struct LZ_ENCODER {
  quelp_engine::StreamEncoder encoder;
  bool done = false;
};

namespace {

constexpr uint64_t LARGEST_INPUT = 0xFFFFFFFF;

void report(size_t* to, size_t n) {
  if (to != nullptr) *to = n;
}

// A NULL pointer where bytes are needed, or for the context.
bool bad_buffers(const void* context, const void* in, size_t in_size, const void* out, size_t capacity) {
  return context == nullptr || (in == nullptr && in_size != 0) || (out == nullptr && capacity != 0);
}


// One chunk call on a context: the arguments checked, and the counts
// reported, also when the stream fails. `run` does the call and gives its
// result.
template <class Context, class Run>
int chunk_call(Context* context, const void* in, size_t in_size, size_t* in_used, const void* out, size_t capacity,
               size_t* out_made, const Run& run) {
  report(in_used, 0);
  report(out_made, 0);
  if (bad_buffers(context, in, in_size, out, capacity)) return quelp_memory::bad_argument;
  size_t used = 0, made = 0;
  int result = quelp_memory::ok;
  try {
    result = run(used, made);
  } catch (const EngineFailure& failure) {
    result = quelp_memory::result_of(failure);
  } catch (const quelp_engine::StreamEncoder::WrongSize&) {
    result = quelp_memory::wrong_size;
  }
  report(in_used, used);
  report(out_made, made);
  return result;
}

}  // namespace

// ---- Decoder ---------------------------------------------------------------

namespace {

// One chunk through a walking decoder: its progress, or once it ended its
// verdict's result (and stopped after a failure).
int walk_chunk(LZ_DECODER& d, const uint8_t* in, size_t in_size, size_t& used, uint8_t* out, size_t capacity,
               size_t& made, bool last) {
  const auto progress = d.walk->run(in, in_size, used, out, capacity, made, last);
  if (progress != quelp_walk::Walk::Progress::done) return quelp_memory::result_of(progress);
  const quelp_walk::Verdict& v = d.walk->verdict();
  const bool told = !d.verdict.empty();
  d.verdict = v.ok() ? "done" : quelp_walk::describe(v);
  const int result = quelp_memory::result_of(v);
  return told && result != quelp_memory::ok ? quelp_memory::stopped : result;
}

}  // namespace

QUELP_EXPORT LZ_DECODER* LZ_CALL LZ_DECODER_CREATE(int16_t number) {
  LZ_DECODER* decoder = new (std::nothrow) LZ_DECODER;
  if (decoder != nullptr) decoder->decoder.start(number);
  return decoder;
}

namespace {

// The form a walking decoder's number names: 0 plain, 1 the CRC form, and
// LZ_FIND_FORM (-1) each stream's found.
int walk_form(int16_t number) { return number < 0 ? -1 : number != 0 ? 1 : 0; }

}  // namespace

QUELP_EXPORT LZ_DECODER* LZ_CALL LZ_DECODER_CREATE_WALK(int16_t number, uint64_t length) {
  LZ_DECODER* decoder = new (std::nothrow) LZ_DECODER;
  if (decoder == nullptr) return nullptr;
  decoder->walk.reset(new (std::nothrow) quelp_walk::Walk);
  if (decoder->walk == nullptr) {
    delete decoder;
    return nullptr;
  }
  decoder->walking.form = walk_form(number);
  decoder->walking.length = length;
  decoder->walk->start(decoder->walking);
  return decoder;
}

QUELP_EXPORT int LZ_CALL LZ_DECODER_RESET(LZ_DECODER* decoder, int16_t number) {
  if (decoder == nullptr) return quelp_memory::bad_argument;
  if (decoder->walk != nullptr) {
    decoder->walking.form = walk_form(number);
    decoder->walk->start(decoder->walking);
    decoder->verdict.clear();
    return quelp_memory::ok;
  }
  decoder->decoder.start(number);
  return quelp_memory::ok;
}

QUELP_EXPORT const char* LZ_CALL LZ_DECODER_VERDICT(const LZ_DECODER* decoder) {
  return decoder == nullptr || decoder->walk == nullptr ? "" : decoder->verdict.c_str();
}

QUELP_EXPORT void LZ_CALL LZ_DECODER_FREE(LZ_DECODER* decoder) { delete decoder; }

QUELP_EXPORT int LZ_CALL LZ_DECODE_CHUNK(LZ_DECODER* decoder, const void* in, size_t in_size, size_t* in_used, void* out,
                                 size_t capacity, size_t* out_made, int last) {
  if (decoder != nullptr && decoder->walk != nullptr)
    return chunk_call(decoder, in, in_size, in_used, out, capacity, out_made, [&](size_t& used, size_t& made) {
      return walk_chunk(*decoder, static_cast<const uint8_t*>(in), in_size, used, static_cast<uint8_t*>(out),
                        capacity, made, last != 0);
    });
  return chunk_call(decoder, in, in_size, in_used, out, capacity, out_made, [&](size_t& used, size_t& made) {
    return quelp_memory::result_of(decoder->decoder.run(static_cast<const uint8_t*>(in), in_size, used, static_cast<uint8_t*>(out),
                                          capacity, made, last != 0));
  });
}

QUELP_EXPORT int LZ_CALL LZ_DECODER_SIZE(const LZ_DECODER* decoder, uint32_t* size) {
  if (decoder == nullptr || size == nullptr) return quelp_memory::bad_argument;
  if (decoder->walk != nullptr) {
    *size = 0;  // a walk has no one size: its streams are many
    return quelp_memory::bad_argument;
  }
  *size = decoder->decoder.announced_size();
  return decoder->decoder.header_known() ? quelp_memory::ok : quelp_memory::needs_input;
}

QUELP_EXPORT uint64_t LZ_CALL LZ_DECODER_TRAILING(const LZ_DECODER* decoder) {
  if (decoder != nullptr && decoder->walk != nullptr) {
    const quelp_walk::Verdict& v = decoder->walk->verdict();
    return v.ending == quelp_walk::Ending::trailing_bytes ? v.trailing : 0;
  }
  return decoder == nullptr ? 0 : decoder->decoder.trailing();
}

// ---- Encoder ---------------------------------------------------------------

QUELP_EXPORT int LZ_CALL LZ_ENCODER_RESET(LZ_ENCODER* encoder, int16_t number, uint64_t size) {
  if (encoder == nullptr) return quelp_memory::bad_argument;
  encoder->done = false;
  if (size > LARGEST_INPUT) {
    // A refused reset ends the stream that was under way all the same.
    encoder->encoder.stop();
    return quelp_memory::input_too_large;
  }
  encoder->encoder.start(number, static_cast<uint32_t>(size));
  return quelp_memory::ok;
}

QUELP_EXPORT LZ_ENCODER* LZ_CALL LZ_ENCODER_CREATE(int16_t number, uint64_t size) {
  if (size > LARGEST_INPUT) return nullptr;
  LZ_ENCODER* encoder = new (std::nothrow) LZ_ENCODER;
  if (encoder != nullptr) LZ_ENCODER_RESET(encoder, number, size);
  return encoder;
}

QUELP_EXPORT void LZ_CALL LZ_ENCODER_FREE(LZ_ENCODER* encoder) { delete encoder; }

QUELP_EXPORT int LZ_CALL LZ_ENCODE_CHUNK(LZ_ENCODER* encoder, const void* in, size_t in_size, size_t* in_used, void* out,
                                 size_t capacity, size_t* out_made, int last) {
  return chunk_call(encoder, in, in_size, in_used, out, capacity, out_made, [&](size_t& used, size_t& made) {
    const int result = quelp_memory::result_of(encoder->encoder.run(static_cast<const uint8_t*>(in), in_size, used,
                                                      static_cast<uint8_t*>(out), capacity, made, last != 0));
    encoder->done = result == quelp_memory::ok;
    return result;
  });
}

QUELP_EXPORT int LZ_CALL LZ_ENCODER_CRC(const LZ_ENCODER* encoder, uint16_t* crc) {
  if (encoder == nullptr || crc == nullptr) return quelp_memory::bad_argument;
  *crc = encoder->encoder.crc();
  return encoder->done ? quelp_memory::ok : quelp_memory::needs_input;
}
