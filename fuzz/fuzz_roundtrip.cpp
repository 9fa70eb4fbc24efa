// Encodes arbitrary bytes in both forms and decodes the streams again.
//
// The same bytes must come back; the header must hold the input's size; the
// CRC-form stream must be the plain stream behind its CRC word, and that word
// the CRC-16 of everything after it; and the stream must not depend on the
// codec state that an earlier run left (each run starts as a fresh process).
// The parallel dictionary, forced on with 2 workers, must write the very
// same plain stream, with the coder in one thread (inputs of size 2 mod 4)
// and in two stages (sizes that are multiples of 4; odd sizes are not run
// on threads: starting them costs more than the rest of a run).
#include "fuzz_support.h"

namespace {

fuzz::Outcome encode_on_threads(const uint8_t* data, size_t size) {
  const int stages = size % 4 == 0 ? 2 : 1;
  fuzz::Outcome o = fuzz::run(fuzz::Direction::encode, data, size, false, 2, stages);
  if (size != 0 && (o.workers != 2 || o.stages != static_cast<unsigned>(stages))) std::abort();  // the threads must have run
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silence_stdout();
  const fuzz::Outcome plain = fuzz::run(fuzz::Direction::encode, data, size, false);
  const fuzz::Outcome crc = fuzz::run(fuzz::Direction::encode, data, size, true);
  if (plain.failed || crc.failed) std::abort();
  if (plain.output.size() < 4 || fuzz::le32(plain.output.data()) != size) std::abort();
  if (crc.output.size() != plain.output.size() + 2) std::abort();
  if (!std::equal(plain.output.begin(), plain.output.end(), crc.output.begin() + 2)) std::abort();
  const uint16_t word = static_cast<uint16_t>(crc.output[0] | crc.output[1] << 8);
  if (word != fuzz::crc16(crc.output.data() + 2, crc.output.size() - 2)) std::abort();
  if (size % 2 == 0 && encode_on_threads(data, size).output != plain.output) std::abort();

  const fuzz::Outcome back = fuzz::run(fuzz::Direction::decode, plain.output.data(), plain.output.size(), false);
  const fuzz::Outcome back_crc = fuzz::run(fuzz::Direction::decode, crc.output.data(), crc.output.size(), true);
  if (back.failed || back_crc.failed) std::abort();
  if (back.output.size() != size || back_crc.output != back.output) std::abort();
  if (size != 0 && std::memcmp(back.output.data(), data, size) != 0) std::abort();
  return 0;
}
