// N independent streams on N threads, each on contexts of its own: the
// corpus files encoded and decoded through the library's contexts (the
// sequential encoder, in 64 KiB chunks), rounds interleaved over N, the
// median of each. Prints the rate for each N and its ratio to N times the
// one-thread rate.
//
//   quelp_contexts [ROUNDS] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "quelp_1.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t CHUNK = 64 * 1024;

Bytes encode(const Bytes& input) {
  Bytes out;
  Bytes room(CHUNK);
  // The encoder is told the whole input size at the start, although the data then arrives in
  // chunks.
  LZ_ENCODER* e = LZ_ENCODER_CREATE(1, input.size());
  size_t at = 0;
  int r = LZ_NEEDS_INPUT;
  while (r == LZ_NEEDS_INPUT || r == LZ_OUTPUT_FULL) {
    size_t used = 0, made = 0;
    const size_t n = std::min(CHUNK, input.size() - at);
    // The last argument turns true once the offer reaches the end of the input, which for an empty
    // input is the first call. Bytes not used are offered again, because at advances by used and
    // not by n.
    r = LZ_ENCODE_CHUNK(e, input.data() + at, n, &used, room.data(), room.size(), &made, at + n == input.size());
    at += used;
    out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(made));
  }
  // The CRC is complete only after the whole input has been encoded, so it is stored afterwards in
  // the stream's first two bytes, low byte first: 0x1234 becomes 0x34, 0x12.
  uint16_t crc = 0;
  LZ_ENCODER_CRC(e, &crc);
  out[0] = static_cast<uint8_t>(crc);
  out[1] = static_cast<uint8_t>(crc >> 8);
  LZ_ENCODER_FREE(e);
  if (r != LZ_OK) std::abort();
  return out;
}

// The caller lends the output buffer, and each chunk overwrites the one before; only the total
// length is kept.
size_t decode(const Bytes& stream, Bytes& room) {
  LZ_DECODER* d = LZ_DECODER_CREATE(1);
  size_t at = 0, total = 0;
  int r = LZ_NEEDS_INPUT;
  while (r == LZ_NEEDS_INPUT || r == LZ_OUTPUT_FULL || r == LZ_HEADER_READ) {
    size_t used = 0, made = 0;
    const size_t n = std::min(CHUNK, stream.size() - at);
    r = LZ_DECODE_CHUNK(d, stream.data() + at, n, &used, room.data(), room.size(), &made, at + n == stream.size());
    at += used;
    total += made;
  }
  LZ_DECODER_FREE(d);
  // A failed decoding ends the program, so no rate is printed for incomplete work.
  if (r != LZ_OK) std::abort();
  return total;
}

// Seconds for N threads, each doing the whole set once.
template <class Work>
double time_threads(unsigned n, const Work& work) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // Each thread gets its own copy of the callable, but what that captured by reference is shared,
  // so the work may only read it. The time includes starting and joining the threads.
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts. The list must not be empty; for an even count this is the upper
// of the two middle values, such as the third of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int rounds = 5;
  // A first argument that atoi reads as positive is the round count; otherwise it is taken as a
  // file name.
  if (argc > 1 && std::atoi(argv[1]) > 0) {
    rounds = std::atoi(argv[1]);
    first = 2;
  }
  std::vector<Bytes> inputs, streams;
  size_t bytes = 0;
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    inputs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The streams are made once, outside the timing, for the decoding runs to share.
    streams.push_back(encode(inputs.back()));
    bytes += inputs.back().size();
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: quelp_contexts [ROUNDS] FILE...\n");
    return 2;
  }
  const unsigned counts[] = {1, 2, 4, 8};
  std::vector<std::vector<double>> enc(4), dec(4);
  for (int round = 0; round < rounds; ++round) {
    // Taking every thread count in each round spreads a slow change in the machine's speed over
    // all of them.
    for (size_t k = 0; k < 4; ++k) {
      enc[k].push_back(time_threads(counts[k], [&] {
        for (const Bytes& input : inputs) encode(input);
      }));
      dec[k].push_back(time_threads(counts[k], [&] {
        // Each thread writes to its own buffer.
        Bytes room(CHUNK);
        for (const Bytes& stream : streams) decode(stream, room);
      }));
    }
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  const double enc1 = mb / median(enc[0]), dec1 = mb / median(dec[0]);
  std::printf("threads  encode MB/s  x(N*1)  decode MB/s  x(N*1)\n");
  for (size_t k = 0; k < 4; ++k) {
    // N threads process the set N times. With 100 MB, 2 s for one thread and 2.5 s for four, the
    // rates are 50 and 160 MB/s, and the ratio is 160 / 200 = 0.80. Decoding rates also count
    // uncompressed bytes.
    const double e = counts[k] * mb / median(enc[k]), d = counts[k] * mb / median(dec[k]);
    std::printf("%7u  %11.1f  %6.2f  %11.1f  %6.2f\n", counts[k], e, e / (counts[k] * enc1), d, d / (counts[k] * dec1));
  }
  return 0;
}
