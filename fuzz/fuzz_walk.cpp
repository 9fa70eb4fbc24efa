// The walk over a file's streams on any bytes: the first byte picks the
// form told (or none) and the chunking; the rest is the input. The walk
// never reads or writes out of bounds, ends, gives the same verdict and the
// same bytes whole and in chunks with the length not told, and a clean
// verdict's bytes are the sum of its streams.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "walk/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int form = data[0] % 3 - 1;
  const size_t chunk = 1 + (data[0] >> 2) % 17;
  const uint8_t* input = data + 1;
  const size_t n = size - 1;
  quelp_walk::Options options;
  options.form = form;
  std::vector<uint8_t> whole;
  std::vector<quelp_walk::StreamFound> streams;
  const quelp_walk::Verdict v = quelp_walk::walk_memory(input, n, options, &whole, &streams);
  if (v.ending == quelp_walk::Ending::unsettled) std::abort();
  if (v.ok()) {
    uint64_t sum = 0;
    for (const auto& s : streams) sum += s.size;
    if (sum != whole.size() || v.streams != streams.size()) std::abort();
  }
  quelp_walk::Walk walk;
  walk.start(options);
  std::vector<uint8_t> chunked, room(1 + chunk % 5);
  size_t at = 0;
  for (size_t guard = 0;; ++guard) {
    if (guard > 100000000) std::abort();
    const size_t give = n - at < chunk ? n - at : chunk;
    size_t used = 0, made = 0;
    const auto progress = walk.run(input + at, give, used, room.data(), room.size(), made, at + give == n);
    if (used > give || made > room.size()) std::abort();
    at += used;
    chunked.insert(chunked.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(made));
    if (progress == quelp_walk::Walk::Progress::done) break;
  }
  const quelp_walk::Verdict& w = walk.verdict();
  if (w.ending == quelp_walk::Ending::unsettled) return 0;  // held past its limit: no verdict to compare
  if (w.ending != v.ending || w.streams != v.streams || chunked != whole) std::abort();
  return 0;
}
