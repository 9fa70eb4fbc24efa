// Decodes arbitrary bytes in both forms twice: in one call on the whole
// buffer, and through the streaming decoder in chunks drawn from the input's
// first byte. Both must give the same result and the same bytes, and the
// streaming decoder must never take a byte after the stream's end.
//
// The chunkings: the whole rest of the stream offered on every call with
// `last` set (the output room 1, 7, 64 or 4,096 bytes), or chunks in and
// out of random sizes up to a bound that grows with the input and the
// announced size, so that a large input takes few calls, not thousands,
// while small inputs and the first byte's low bounds still give tiny ones.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decode/decoder.h"
#include "decode/stream_decoder.h"
#include "run/memory.h"

namespace {

struct Decoded {
  int result = -1;
  std::vector<uint8_t> bytes;
};

// How the stream is cut into calls.
struct Chunking {
  explicit Chunking(uint8_t key, size_t stream_size, uint32_t announced) : sizes(key) {
    whole_offered = (key & 3) == 0;
    const size_t rooms[] = {1, 7, 64, 4096};
    if (whole_offered) {
      fixed_room = rooms[(key >> 2) & 3];
      return;
    }
    // Bounds from tiny (1 to 16 bytes) up to half the input and the output.
    const unsigned scale = (key >> 2) & 7;
    most_in = scale == 0 ? 16 : std::max<size_t>(16, (stream_size >> (8 - scale)) + 1);
    most_out = scale == 0 ? 16 : std::max<size_t>(16, (size_t{announced} >> (8 - scale)) + 1);
  }
  size_t next_in(size_t left) { return whole_offered ? left : std::min(left, 1 + sizes() % most_in); }
  size_t next_room() { return whole_offered ? fixed_room : 1 + sizes() % most_out; }

  std::minstd_rand sizes;
  bool whole_offered = false;
  size_t fixed_room = 0;
  size_t most_in = 1, most_out = 1;
};

const Decoded& in_chunks(const uint8_t* data, size_t size, int16_t version_1, Chunking chunking) {
  static quelp_engine::StreamDecoder decoder;
  static std::vector<uint8_t> room;
  static Decoded d;
  decoder.start(version_1);
  d.result = -1;
  d.bytes.clear();
  size_t at = 0;
  for (;;) {
    const size_t offered = chunking.next_in(size - at);
    room.resize(chunking.next_room());
    size_t used = 0, made = 0;
    quelp_engine::StreamDecoder::Progress progress;
    try {
      progress = decoder.run(data + at, offered, used, room.data(), room.size(), made, at + offered == size);
    } catch (const EngineFailure& failure) {
      // The bytes decoded before the failure are out, in this call too.
      if (made > room.size()) std::abort();
      d.bytes.insert(d.bytes.end(), room.data(), room.data() + made);
      d.result = quelp_memory::result_of(failure);
      return d;
    }
    if (used > offered || made > room.size()) std::abort();
    at += used;
    d.bytes.insert(d.bytes.end(), room.data(), room.data() + made);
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
  // Buffers kept from input to input: a fresh zeroed one for each would
  // cost more than the decoding.
  static std::vector<uint8_t> once_bytes;
  const uint8_t key = size != 0 ? data[0] : 0;
  for (int16_t version_1 : {int16_t{0}, int16_t{1}}) {
    uint32_t announced = 0;
    int once = quelp_memory::stream_size(version_1, data, size, &announced);
    if (announced > (1u << 20)) continue;  // a buffer that large is not worth a run here
    size_t written = 0;
    if (once == quelp_memory::ok) {
      if (once_bytes.size() < announced) once_bytes.resize(announced);
      once = quelp_memory::decode(version_1, data, size, once_bytes.data(), announced, &written);
    }
    const Decoded& chunked = in_chunks(data, size, version_1, Chunking(key, size, announced));
    if (chunked.result != once || chunked.bytes.size() != written ||
        !std::equal(chunked.bytes.begin(), chunked.bytes.end(), once_bytes.begin()))
      std::abort();
  }
  return 0;
}
