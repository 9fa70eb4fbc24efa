// The rescue, on a stream of the fuzzer's data with one byte changed by the
// fuzzer's pattern (a flipped bit when the pattern has one bit): the change
// made is always among the candidates and passes every level, so the
// outcome is a repair that gives back the very stream written, or several
// candidates with that one among them; never none, never another stream.
// And on the fuzzer's bytes as they come: a repair decodes whole.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rescue/repair.h"
#include "run/memory.h"

namespace {

std::vector<uint8_t> crc_stream(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream(static_cast<size_t>(quelp_memory::encode_bound(size)));
  size_t written = 0;
  if (quelp_memory::encode(1, data, size, stream.data(), stream.size(), &written) != quelp_memory::ok) std::abort();
  stream.resize(written);
  return stream;
}

bool decodes_whole(const std::vector<uint8_t>& stream) {
  uint32_t announced = 0;
  if (quelp_memory::stream_size(1, stream.data(), stream.size(), &announced) != quelp_memory::ok) return false;
  std::vector<uint8_t> out(announced == 0 ? 1 : announced);
  size_t written = 0;
  return quelp_memory::decode(1, stream.data(), stream.size(), out.data(), announced, &written) == quelp_memory::ok;
}

quelp_repair::Limits one_thread() {
  quelp_repair::Limits limits;
  limits.seconds = 20;
  limits.threads = 1;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::vector<uint8_t> stream = crc_stream(data + 3, size - 3);
  const size_t at = static_cast<size_t>(data[0] | data[1] << 8) % stream.size();
  const auto pattern = static_cast<uint8_t>(data[2] == 0 ? 1 : data[2]);
  std::vector<uint8_t> damaged = stream;
  damaged[at] ^= pattern;
  const quelp_repair::Rescue r = quelp_repair::rescue_one_change(damaged.data(), damaged.size(), one_thread());
  using O = quelp_repair::Rescue::Outcome;
  if (r.outcome == O::repaired) {
    std::vector<uint8_t> mended = damaged;
    mended[static_cast<size_t>(r.repair.change.byte)] ^= r.repair.change.pattern;
    if (mended != stream) std::abort();
  } else if (r.outcome == O::several) {
    bool made_passes = false;
    for (const auto& c : r.candidates) made_passes |= c.level == 3 && c.change == quelp_repair::Change{at, pattern};
    if (!made_passes) std::abort();
  } else if (r.outcome != O::out_of_time) {
    std::abort();
  }
  // The bytes as they come, read as a CRC-form stream.
  std::vector<uint8_t> raw(data, data + size);
  const quelp_repair::Rescue any = quelp_repair::rescue_one_change(raw.data(), raw.size(), one_thread());
  if (any.outcome == O::repaired) {
    raw[static_cast<size_t>(any.repair.change.byte)] ^= any.repair.change.pattern;
    if (!decodes_whole(raw)) std::abort();
  }
  return 0;
}
