// Checks of the engine's invariants (the reservoir's bit count, positions
// inside the ring, the staged bytes): on in debug, sanitizer and fuzz builds
// (QUELP_CHECKS), compiled out of the release, where they cost nothing. A
// broken one prints where and aborts, so that a fault stops at its cause
// instead of as a crash or a hang further on.
#pragma once

#ifdef QUELP_CHECKS
#include <cstdio>
#include <cstdlib>

namespace quelp_engine {
[[noreturn]] inline void invariant_broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}
}  // namespace quelp_engine

#define QUELP_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : quelp_engine::invariant_broken(#condition, __FILE__, __LINE__))
#else
#define QUELP_ASSERT(condition) static_cast<void>(0)
#endif
