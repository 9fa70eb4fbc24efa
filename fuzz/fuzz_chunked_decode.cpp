// Decodes arbitrary bytes in both forms twice: in one call on the whole
// buffer, and through the streaming decoder in chunks whose sizes (in and
// out, 1 to 64 bytes) come from the input's first byte. Both must give the
// same result and the same bytes, and the streaming decoder must never take
// a byte after the stream's end.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder.h"
#include "memory.h"

namespace {

struct Decoded {
  int result = -1;
  std::vector<uint8_t> bytes;
};

Decoded in_chunks(const uint8_t* data, size_t size, int16_t version_1, uint32_t seed) {
  static quelp_engine::StreamDecoder decoder;
  decoder.start(version_1);
  std::minstd_rand sizes(seed);
  Decoded d;
  size_t at = 0;
  uint8_t room[64];
  for (;;) {
    const size_t offered = std::min<size_t>(size - at, 1 + sizes() % 64);
    const size_t capacity = 1 + sizes() % 64;
    size_t used = 0, made = 0;
    quelp_engine::StreamDecoder::Progress progress;
    try {
      progress = decoder.run(data + at, offered, used, room, capacity, made, at + offered == size);
    } catch (const EngineFailure& failure) {
      // The bytes decoded before the failure are out, in this call too.
      if (made > capacity) std::abort();
      d.bytes.insert(d.bytes.end(), room, room + made);
      d.result = quelp_memory::result_of(failure);
      return d;
    }
    if (used > offered || made > capacity) std::abort();
    at += used;
    d.bytes.insert(d.bytes.end(), room, room + made);
    using Progress = quelp_engine::StreamDecoder::Progress;
    if (progress == Progress::done) {
      d.result = quelp_memory::ok;
      return d;
    }
    // Told the last chunk, and all of it taken: it cannot wait for more.
    if (progress == Progress::needs_input && at == size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t seed = size != 0 ? data[0] : 0;
  for (int16_t version_1 : {int16_t{0}, int16_t{1}}) {
    uint32_t announced = 0;
    Decoded once;
    once.result = quelp_memory::stream_size(version_1, data, size, &announced);
    if (announced > (1u << 20)) continue;  // a buffer that large is not worth a run here
    if (once.result == quelp_memory::ok) {
      once.bytes.resize(announced);
      size_t written = 0;
      once.result = quelp_memory::decode(version_1, data, size, once.bytes.data(), once.bytes.size(), &written);
      once.bytes.resize(written);
    }
    const Decoded chunked = in_chunks(data, size, version_1, seed);
    if (chunked.result != once.result || chunked.bytes != once.bytes) std::abort();
  }
  return 0;
}
