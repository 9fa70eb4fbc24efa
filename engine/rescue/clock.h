// The rescue's clock: monotonic. In WebAssembly it reads the time itself:
// the standard library's steady clock may throw there, which brings its
// error messages, and with them a printf of floating point, into the
// page's engine.
#pragma once

#include <chrono>

#ifdef __EMSCRIPTEN__
#include <ctime>
#endif

namespace quelp_repair {

#ifdef __EMSCRIPTEN__
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};
#else
using Clock = std::chrono::steady_clock;
#endif

}  // namespace quelp_repair
