// The encoder's bit writer and ENCODECHAR: codes packed most significant bit
// first, and a symbol's code sent with the model's update, which the
// encoding runs inline into their loops.
#pragma once

#include <cstdint>

#include "../common/codec_state.h"
#include "../common/huffman.h"

namespace quelp_engine {

// ---- Bit writer ------------------------------------------------------------
// Codes go out most significant bit first through a 16-bit accumulator; the
// writer makes at most two byte writes per code. `put` stores one byte (the
// low 8 bits of its argument) and raises the failure itself.

template <class Output>
QUELP_HOT void put_code(CodecState& s, const Output& put, int16_t l, uint16_t c) {
  s.PUTBUF = static_cast<uint16_t>(s.PUTBUF | (c >> s.PUTLEN));
  s.PUTLEN = static_cast<uint8_t>(s.PUTLEN + l);
  if (s.PUTLEN < 8) return;
  put(static_cast<uint16_t>(s.PUTBUF >> 8));
  s.PUTLEN = static_cast<uint8_t>(s.PUTLEN - 8);
  if (s.PUTLEN < 8) {
    s.PUTBUF = static_cast<uint16_t>(s.PUTBUF << 8);
    ++s.CODESIZE;
    return;
  }
  put(s.PUTBUF);
  s.CODESIZE += 2;
  s.PUTLEN = static_cast<uint8_t>(s.PUTLEN - 8);
  // The bits of c that did not fit the two bytes just written; a shift by
  // 16 leaves nothing.
  const int shift = l - s.PUTLEN;
  s.PUTBUF = shift >= 16 ? uint16_t{0} : static_cast<uint16_t>(c << shift);
}

// The last, zero-padded byte.
template <class Output>
void encode_end(CodecState& s, const Output& put) {
  if (s.PUTLEN == 0) return;
  put(static_cast<uint16_t>(s.PUTBUF >> 8));
  ++s.CODESIZE;
}

// ENCODECHAR: sends symbol c's code and counts it.
template <class Output>
QUELP_HOT void encode_char(CodecState& s, const Output& put, uint16_t c) {
  // The path is gathered from the leaf up, each bit entering at bit 15. A tree
  // can grow deeper than 16 levels; every full word of the leaf end is kept
  // and sent after the root end.
  //
  // The same walk does the update's first part: as long as a node's new
  // count keeps the order, it is counted in place, and the update proper
  // starts at the first node that has to move (or not at all). The code is
  // the path before any move; counts alone do not change it. The coder's
  // share of encoding lcet10.txt: 23.3M instructions before, 21.4M after
  // (cachegrind).
  uint16_t tail[TREE_SIZE / 16 + 1];
  int tails = 0;
  uint16_t code = 0;
  int16_t count = 0;
  constexpr Links L = Links::zero_extended;
  int k = link<L>(s.PRNT[c + TREE_SIZE]);
  const bool rebuild = s.FREQ[ROOT_NODE] == FREQ_LIMIT;  // the update rebuilds first: nothing is counted here
  bool counting = !rebuild;                               // every node so far was counted in place
  int update_at = 0;                                      // when not: the node where the update goes on
  do {
    if (count == 16) {
      tail[tails++] = code;
      code = 0;
      count = 0;
    }
    code = static_cast<uint16_t>(code >> 1);
    if (k & 1) code = static_cast<uint16_t>(code | 0x8000);
    ++count;
    if (counting) {
      if (s.FREQ[k] < s.FREQ[k + 1]) {
        ++s.FREQ[k];
      } else {
        counting = false;
        update_at = k;
      }
    }
    k = link<L>(s.PRNT[k]);
  } while (k != ROOT_NODE);
  put_code(s, put, count, code);
  while (tails > 0) put_code(s, put, 16, tail[--tails]);
  if (rebuild) {
    rebuild_tree(s);
    update_from<NoWatch, L, BlockScan::wide>(s, link<L>(s.PRNT[c + TREE_SIZE]));
  } else if (!counting) {
    update_from<NoWatch, L, BlockScan::wide>(s, update_at);
  } else {
    ++s.FREQ[ROOT_NODE];  // the root has the sentinel after it: it never moves
  }
}

}  // namespace quelp_engine
