// Micro-benchmarks of the engine's hot procedures, one figure per speed trick.
//
//   cmake -S . -B build -DQUELP_BENCHMARKS=ON && cmake --build build
//   build/bench/quelp_micro
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine.h"

namespace {

// Text-like data: words from a small vocabulary, as in the corpus.
std::vector<uint8_t> text_like(size_t n) {
  static const char* const words[] = {"the ", "of ", "and ", "compression ", "window ", "tree ",
                                      "Huffman ", "match ", "position\n", "length, ", "byte. "};
  // The fixed seed gives the same text on every run, so figures from different builds can be
  // compared.
  std::mt19937 rng(1);
  std::vector<uint8_t> out;
  while (out.size() < n)
    for (const char* w = words[rng() % std::size(words)]; *w && out.size() < n; ++w) out.push_back(static_cast<uint8_t>(*w));
  return out;
}

// The dictionary as the encoding loop drives it: delete the oldest
// position, overwrite it, insert the next one.
void BM_InsertNode(benchmark::State& state) {
  const std::vector<uint8_t> data = text_like(1 << 20);
  for (auto _ : state) {
    // Each iteration starts from a blank ring and empty trees, so it repeats the same work
    // whatever the last one left in the global tables.
    std::memset(TEXT_BUF, ' ', sizeof TEXT_BUF);
    INITTREE();
    int16_t s = 0;
    int16_t r = RING_START;
    for (uint8_t c : data) {
      // The old string at s has to leave the trees before its first byte changes, since the links
      // were made for the old contents.
      DELETENODE(s);
      TEXT_BUF[s] = c;
      // The first MAX_MATCH - 1 bytes are repeated past the ring's end, so a string that starts
      // near the end can be compared without wrapping.
      if (s < MAX_MATCH - 1) TEXT_BUF[s + RING_SIZE] = c;
      s = static_cast<int16_t>((s + 1) & (RING_SIZE - 1));
      r = static_cast<int16_t>((r + 1) & (RING_SIZE - 1));
      INSERTNODE(r);
    }
    benchmark::DoNotOptimize(MATCH_LENGTH);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_InsertNode);

std::vector<int> skewed_symbols(size_t n) {
  std::mt19937 rng(2);
  std::geometric_distribution<int> skew(0.03);
  std::vector<int> out(n);
  // The distribution favours small values (the mean is about 32), and the remainder brings the
  // rare large ones into the symbol range.
  for (auto& s : out) s = skew(rng) % SYMBOL_COUNT;
  return out;
}

void BM_HuffmanUpdate(benchmark::State& state) {
  const std::vector<int> symbols = skewed_symbols(1 << 20);
  for (auto _ : state) {
    // The tree adapts with every UPDATE, so it is rebuilt to make each iteration follow the same
    // path.
    STARTHUFF();
    for (int s : symbols) UPDATE(static_cast<int16_t>(s));
    benchmark::DoNotOptimize(FREQ[ROOT_NODE]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(symbols.size()));
}
BENCHMARK(BM_HuffmanUpdate);

// A stream of skewed symbols written once, decoded per iteration.
void BM_DecodeChar(benchmark::State& state) {
  const std::vector<int> symbols = skewed_symbols(1 << 20);
  FILE* f = std::tmpfile();
  OUTFILE = f;
  PUTBUF = PUTLEN = 0;
  STARTHUFF();
  for (int s : symbols) ENCODECHAR(static_cast<uint16_t>(s));
  ENCODEEND();
  for (auto _ : state) {
    // Rewinding also permits the change from writing to reading on one FILE, which C requires a
    // repositioning for.
    std::rewind(f);
    INFILE = f;
    // Bits left over from the previous iteration would shift the whole stream.
    GETBUF = GETLEN = 0;
    // The decoder must start from the same tree as the encoder did, or the codes mean other
    // symbols.
    STARTHUFF();
    int sum = 0;
    for (size_t i = 0; i < symbols.size(); ++i) sum += DECODECHAR();
    benchmark::DoNotOptimize(sum);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(symbols.size()));
}
BENCHMARK(BM_DecodeChar);

void BM_PutCode(benchmark::State& state) {
  FILE* devnull = std::fopen("/dev/null", "wb");
  OUTFILE = devnull;
  const int n = 1 << 20;
  for (auto _ : state) {
    // Lengths cycle through 1 to 16, and the mask keeps just that many top bits of the code. For i
    // = 3 the length is 4, the shifted pattern is 0x2D28 in 16 bits, the mask is 0xF000, and the
    // code passed is 0x2000.
    for (int i = 0; i < n; ++i) PUTCODE(static_cast<int16_t>(1 + (i & 15)), static_cast<uint16_t>(0xA5A5u << (i & 7)) & static_cast<uint16_t>(0xFFFF0000u >> (1 + (i & 15))));
  }
  std::fclose(devnull);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_PutCode);

void BM_GetBit(benchmark::State& state) {
  std::vector<uint8_t> bytes(1 << 18);
  std::mt19937 rng(3);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  for (auto _ : state) {
    std::rewind(f);
    INFILE = f;
    GETBUF = GETLEN = 0;
    int sum = 0;
    // Asks for exactly the bits that were written, 2^21 of them, so the end of the file is not
    // part of the figure.
    for (size_t i = 0; i < bytes.size() * 8; ++i) sum += GETBIT();
    benchmark::DoNotOptimize(sum);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bytes.size() * 8));
}
BENCHMARK(BM_GetBit);

}  // namespace

BENCHMARK_MAIN();
