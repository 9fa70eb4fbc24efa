// Decodes one stream through a decoder context, offered in chunks of CHUNK
// bytes with CHUNK bytes of room (64 KiB by default), ROUNDS times, and
// prints the seconds of the fastest round: the streaming decoder alone,
// for timing side by side and for instruction counts.
//
//   quelp_chunked_decode STREAM [CRC(0|1)] [CHUNK] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "quelp_1.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quelp_chunked_decode STREAM [CRC(0|1)] [CHUNK] [ROUNDS]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int16_t crc = argc > 2 ? static_cast<int16_t>(std::atoi(argv[2])) : 1;
  const size_t chunk = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64 * 1024;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  std::vector<uint8_t> room(chunk);
  double best = 1e30;
  uint64_t decoded = 0;
  LZ_DECODER* decoder = LZ_DECODER_CREATE(crc);
  for (int round = 0; round < rounds; ++round) {
    LZ_DECODER_RESET(decoder, crc);
    const auto start = std::chrono::steady_clock::now();
    size_t at = 0;
    decoded = 0;
    int result = LZ_NEEDS_INPUT;
    while (result == LZ_NEEDS_INPUT || result == LZ_OUTPUT_FULL || result == LZ_HEADER_READ) {
      const size_t offered = std::min(chunk, stream.size() - at);
      size_t used = 0, made = 0;
      result = LZ_DECODE_CHUNK(decoder, stream.data() + at, offered, &used, room.data(), room.size(), &made,
                               at + offered == stream.size());
      at += used;
      decoded += made;
    }
    if (result != LZ_OK) {
      std::fprintf(stderr, "%s\n", LZ_RESULT_TEXT(result));
      return 1;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  LZ_DECODER_FREE(decoder);
  std::printf("%.6f s, %llu bytes\n", best, static_cast<unsigned long long>(decoded));
  return 0;
}
