// Eight bytes read as one 64-bit word: in the machine's order, and in
// the stream's (big-endian), where comparing or shifting words stands for
// the bytes one by one. The dictionary compares strings so, the decoder's
// bit reader loads code bytes so.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quelp_engine {

inline uint64_t native_word(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline uint64_t big_endian(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    v = __builtin_bswap64(v);
#else
    v = ((v & 0x00000000000000FFull) << 56) | ((v & 0x000000000000FF00ull) << 40) |
        ((v & 0x0000000000FF0000ull) << 24) | ((v & 0x00000000FF000000ull) << 8) |
        ((v & 0x000000FF00000000ull) >> 8) | ((v & 0x0000FF0000000000ull) >> 24) |
        ((v & 0x00FF000000000000ull) >> 40) | ((v & 0xFF00000000000000ull) >> 56);
#endif
  }
  return v;
}

}  // namespace quelp_engine
