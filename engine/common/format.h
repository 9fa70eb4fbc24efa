// The constants of the stream format that every part of the engine shares,
// and nothing else: the dictionary walk and the parallel dictionary include
// this header, not engine.h, so that they cannot touch the codec state.
#pragma once

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define QUELP_HOT inline __attribute__((always_inline))
#else
#define QUELP_HOT inline
#endif

inline constexpr int RING_SIZE = 2048;       // ring positions 0..2047, sums AND 2047
inline constexpr int MAX_MATCH = 60;         // look-ahead and longest match
inline constexpr int MATCH_THRESHOLD = 2;    // matches of 2 bytes or fewer go as literals
inline constexpr int RING_START = RING_SIZE - MAX_MATCH;  // 1988: first position filled
inline constexpr int TREE_NIL = RING_SIZE;   // "no node" in the dictionary trees

// The size field of a stream's header: 32 bits, little-endian, at p.
inline uint32_t size_field(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The CRC form's word, at the stream's start: 16 bits, little-endian, at p.
inline uint16_t crc_word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// What an insertion into the dictionary found: the longest match (0, or
// 3..60) and its code (distance - 1).
namespace quelp_dictionary {
struct Match {
  int16_t length = 0;
  int16_t position = 0;
};
}  // namespace quelp_dictionary
