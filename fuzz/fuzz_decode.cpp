// Decodes arbitrary bytes, as a plain stream and as a CRC-form stream.
//
// Beyond the sanitizers' checks: the output never exceeds the announced size;
// a decoding reported as success produced exactly the announced size; in the
// CRC form a success means that the stored word is the CRC-16 of the size
// field and the code bytes that follow it, up to some point of the input.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silence_stdout();
  for (bool version_1 : {false, true}) {
    const fuzz::Outcome o = fuzz::run(fuzz::Direction::decode, data, size, version_1);
    const size_t header = version_1 ? 6 : 4;
    if (size < header) {
      if (!o.failed || !o.output.empty()) std::abort();  // a header that is not there
      continue;
    }
    const uint32_t announced = fuzz::le32(data + header - 4);
    if (o.output.size() > announced) std::abort();
    if (o.failed) continue;
    if (o.output.size() != announced) std::abort();
    if (version_1) {
      const uint16_t stored = static_cast<uint16_t>(data[0] | data[1] << 8);
      // The CRC grows one byte at a time; some prefix from the size field on
      // must have the stored value.
      uint16_t crc = fuzz::crc16(data + 2, header - 2);
      bool covered = crc == stored;
      for (size_t at = header; at < size && !covered; ++at) {
        crc = static_cast<uint16_t>((crc << 8) ^ crctab[((crc >> 8) ^ data[at]) & 0xFF]);
        covered = crc == stored;
      }
      if (!covered) std::abort();
    }
  }
  return 0;
}
