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
// Where there are no threads (WebAssembly without them), all of it here.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline void on_threads(unsigned, size_t, const std::function<void()>& work) { work(); }
inline void beside(bool, const std::function<void()>& there, const std::function<void()>& here) {
  here();
  there();
}
#else
inline void on_threads(unsigned threads, size_t items, const std::function<void()>& work) {
  const auto used = static_cast<unsigned>(std::clamp<size_t>(items, 1, std::max(1u, threads)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < used; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

// `there` on a thread of its own while `here` runs on this one, when
// `apart`; else one after the other.
inline void beside(bool apart, const std::function<void()>& there, const std::function<void()>& here) {
  if (!apart) {
    here();
    there();
    return;
  }
  std::thread other(there);
  here();
  other.join();
}
#endif

}  // namespace quelp_repair
