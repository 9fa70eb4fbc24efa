// The rescue's outcomes and times by stream size: streams of corpus text
// (or random bytes) with one bit flipped at random, or BITS bits of one
// byte changed, each rescued, counted by outcome (repaired right: the
// stream as written; repaired wrong; several, none, out of time), with the
// median and the largest time, and the forecast against the time taken
// (its ratio to it: the median, the least and the largest).
//
//   quelp_repair_outcomes FILE SIZE TRIALS SEED [text|random] [BITS] [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "run/memory.h"
#include "rescue/repair.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FILE SIZE TRIALS SEED [text|random] [BITS] [SECONDS]\n", argv[0]);
    return 2;
  }
  const size_t size = std::stoul(argv[2]);
  const int trials = std::stoi(argv[3]);
  const unsigned bits = argc > 6 ? static_cast<unsigned>(std::stoul(argv[6])) : 1;
  quelp_repair::Limits limits;
  if (argc > 7) limits.seconds = std::stod(argv[7]);
  std::mt19937_64 rng(std::stoul(argv[4]));
  std::vector<uint8_t> data;
  if (argc > 5 && std::string(argv[5]) == "random") {
    for (size_t i = 0; i < size; ++i) data.push_back(static_cast<uint8_t>(rng()));
  } else {
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<uint8_t> text((std::istreambuf_iterator<char>(f)), {});
    while (data.size() < size) data.insert(data.end(), text.begin(), text.end());
    data.resize(size);
  }
  std::vector<uint8_t> stream(static_cast<size_t>(quelp_memory::encode_bound(data.size())));
  size_t written = 0;
  quelp_memory::encode(1, data.data(), data.size(), stream.data(), stream.size(), &written);
  stream.resize(written);
  int right = 0, wrong = 0, several = 0, none = 0, late = 0;
  std::vector<double> seconds, ratios;
  for (int t = 0; t < trials; ++t) {
    std::vector<uint8_t> damaged = stream;
    const uint64_t byte = 2 + rng() % (stream.size() - 2);
    uint8_t pattern = 0;  // `bits` different bits of the byte
    while (static_cast<unsigned>(__builtin_popcount(pattern)) < bits) pattern |= static_cast<uint8_t>(1u << (rng() % 8));
    damaged[byte] ^= pattern;
    const auto start = std::chrono::steady_clock::now();
    const quelp_repair::Rescue r = quelp_repair::rescue_one_change(damaged.data(), damaged.size(), limits);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ratios.push_back(r.seconds_forecast / seconds.back());
    using O = quelp_repair::Rescue::Outcome;
    if (r.outcome == O::repaired) (r.repair.change == quelp_repair::Change{byte, pattern} ? right : wrong)++;
    if (r.outcome == O::several) ++several;
    if (r.outcome == O::none) ++none;
    if (r.outcome == O::out_of_time) ++late;
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(ratios.begin(), ratios.end());
  std::printf("| %zu | %zu | %d | %d | %d | %d | %d | %d | %.3f | %.3f | %.2f | %.2f | %.2f |\n", size, stream.size(), trials,
              right, wrong, several, none, late, seconds[seconds.size() / 2], seconds.back(), ratios[ratios.size() / 2],
              ratios.front(), ratios.back());
  return 0;
}
