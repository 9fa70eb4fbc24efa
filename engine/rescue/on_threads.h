// Work shared among threads: the rescue's walks and encodings of
// candidates, each thread taking items until none is left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace quelp_repair {

// `work` run on up to `threads` threads at once (this one among them), as
// many as there are `items` to share; each call takes items until none is
// left.
inline void on_threads(unsigned threads, size_t items, const std::function<void()>& work) {
  const auto used = static_cast<unsigned>(std::clamp<size_t>(items, 1, std::max(1u, threads)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < used; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace quelp_repair
