// One coding step of the decoder: DECODECHAR and DECODEPOSITION on the
// reservoir and the tree-top table, the symbol's update, the window the
// bytes go to, and the step itself, shared by the whole-stream loop and the
// streaming decoder.
#pragma once

#include <cstdint>
#include <cstring>

#include "bit_reservoir.h"
#include "../common/codec_state.h"
#include "../common/huffman.h"
#include "../common/invariant.h"
#include "tree_top.h"

namespace quelp_engine {

// The update from a node that has to move, kept out of the loop: most
// symbols are counted in place, and the loop stays small (with it inlined,
// decoding the corpus once took 248M instructions, against 225M). A young
// tree's blocks of equal counts are long, and its update scans them eight
// at a time (a 1 KB decode 22% fewer instructions); an old tree's are short,
// and the loop for it calls the plain update only (with both in one
// function, the corpus decoded 4% slower).
template <BlockScan S>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void update_watched(CodecState& s, int n, TopOfTree& top) {
  const auto watch = [&top](int a, int b) { top.exchanged(a, b); };
  update_from<decltype(watch), Links::sign_extended, S>(s, n, watch);
}

// DECODECHAR on the reservoir, its first bits through the table. A tree
// deeper than the bits ensured refills inside the walk. The update counts
// the path in place up to the first node that has to move, and goes on
// from there as UPDATE does.
template <BlockScan S>
QUELP_HOT int16_t decode_symbol(CodecState& s, BitReservoir& in, TopOfTree& top) {
  in.ensure(40);
  TreePath path;
  const auto symbol = static_cast<int16_t>(top.walk(in, path) - TREE_SIZE);
  if (s.FREQ[ROOT_NODE] == FREQ_LIMIT) {
    rebuild_tree(s);
    top.mark_all_stale();
    update_watched<S>(s, s.PRNT[symbol + TREE_SIZE], top);
    return symbol;
  }
  if (path.deep_depth > TreePath::KEPT) {
    update_watched<S>(s, s.PRNT[symbol + TREE_SIZE], top);
    return symbol;
  }
  // Counted in place while the count stays below the next position's: once
  // it would pass it, the node moves, and the rest is UPDATE's.
  const auto count_in_place = [&](const uint16_t* levels, unsigned depth) {
    for (unsigned i = depth; i-- > 0;) {
      const unsigned n = levels[i];
      if (s.FREQ[n] == s.FREQ[n + 1]) {
        update_watched<S>(s, static_cast<int>(n), top);
        return false;
      }
      ++s.FREQ[n];
    }
    return true;
  };
  if (count_in_place(path.deep, path.deep_depth) && count_in_place(path.top, path.top_depth))
    ++s.FREQ[ROOT_NODE];  // the root has the sentinel after it: it never moves
  return symbol;
}

// DECODEPOSITION on the reservoir: the upper 6 bits from the first 8, then
// the 1 to 6 lower bits that the first 8 did not hold.
QUELP_HOT int16_t decode_position(BitReservoir& in) {
  in.ensure(14);
  unsigned v = in.take(8);
  const unsigned upper = static_cast<unsigned>(D_CODE[v]) << 6;
  const unsigned n = D_LEN[v] - 2u;
  v = (v << n) | in.take(n);
  return static_cast<int16_t>(upper | (v & 0x3F));
}

// The decoder's ring, unrolled: the output is written into a straight buffer
// after the RING_SIZE bytes that precede it, so that a match is copied with
// no wrap-around and the output goes out in blocks.
class WindowBytes {
 public:
  void literal(uint8_t c) { *at_++ = c; }
  // Copies `length` bytes from `distance` back, each byte after the one
  // before it (a match may overlap itself).
  void match(unsigned distance, unsigned length) {
    // A distance of at most the ring's size reaches only the history kept
    // before the output; a step writes at most MAX_MATCH bytes.
    QUELP_ASSERT(distance >= 1 && distance <= static_cast<unsigned>(RING_SIZE) && length <= MAX_MATCH);
    const uint8_t* from = at_ - distance;
    if (distance >= 8) {
      // Whole words: every word read lies before the one written. Up to 7
      // bytes beyond the match are written too, and overwritten later.
      for (unsigned k = 0; k < length; k += 8) std::memcpy(at_ + k, from + k, 8);
    } else if (distance == 1) {
      std::memset(at_, *from, length);
    } else {
      for (unsigned k = 0; k < length; ++k) at_[k] = from[k];
    }
    at_ += length;
  }

 protected:
  // Room after a block for the last step's match and its overrun.
  static constexpr size_t STEP_ROOM = MAX_MATCH + 8;
  // The history before ring position RING_START: positions RING_START to
  // 2047 (what the ring holds there), then 0 to RING_START - 1.
  void start(uint8_t* buffer, const uint8_t* ring) {
    for (int i = 0; i < RING_SIZE; ++i) buffer[i] = ring[(RING_START + i) & (RING_SIZE - 1)];
    at_ = buffer + RING_SIZE;
  }
  // Keeps the last RING_SIZE bytes as the history of what comes next.
  void slide(uint8_t* buffer) {
    std::memmove(buffer, at_ - RING_SIZE, RING_SIZE);
    at_ = buffer + RING_SIZE;
  }
  uint8_t* at_ = nullptr;  // where the next byte goes
};

// The ring starts as spaces; the positions that no byte has reached yet
// hold what a fresh process holds there, zeros, whatever an earlier run
// left: a damaged stream may copy from them, and must read nothing of
// another stream.
inline void start_ring(CodecState& s) {
  std::memset(s.TEXT_BUF, ' ', RING_START);
  std::memset(s.TEXT_BUF + RING_START, 0, MAX_MATCH);
}

// One coding step: a literal or a match into the window. A step that needs
// bits past the end of the stream, or a match past the announced size, is
// a failure (the window keeps the bytes up to it).
template <class Window, BlockScan S = BlockScan::plain>
QUELP_HOT void decode_step(CodecState& s, BitReservoir& in, TopOfTree& top, Window& window, uint32_t& count) {
  const int16_t c = decode_symbol<S>(s, in, top);
  if (c < 256) {
    if (in.ended()) {
      if (in.read_error_reached(false)) fail(s, Failure::read_error);
      if (in.used_bits_past_end()) fail(s, Failure::truncated);
    }
    window.literal(static_cast<uint8_t>(c));
    ++count;
    return;
  }
  if (in.ended() && in.read_error_reached(true)) fail(s, Failure::read_error);
  const unsigned distance = (static_cast<unsigned>(decode_position(in)) & (RING_SIZE - 1)) + 1;
  unsigned j = static_cast<unsigned>(c - 253);
  if (in.ended() && in.used_bits_past_end()) fail(s, Failure::truncated);
  // A match that runs past the announced size is damage: the output stops
  // at that size.
  const bool overrun = j > s.TEXTSIZE - count;
  if (overrun) j = s.TEXTSIZE - count;
  window.match(distance, j);
  count += j;
  if (overrun) fail(s, Failure::damaged);
}

}  // namespace quelp_engine
