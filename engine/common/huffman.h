// The adaptive Huffman model on one codec state, which both directions
// keep in lock step: the tree's start, its update and rebuild. Sending a
// symbol's code is the encoder's (code_writer.h).
//
// The tree is a table of 627 positions kept sorted by frequency (FREQ[0] is
// the smallest, the root stands at 626); siblings stand at an even position
// and the odd one after it, and the parity of a position is the code bit that
// leads to it. PRNT[TREE_SIZE + s] is the position of symbol s's leaf.
#pragma once

#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_state.h"

namespace quelp_engine {

// ---- The model -------------------------------------------------------------

void start_huff(CodecState& s);
// The rebuild from halved leaf counts, by insertions, as the format
// describes it.
void reconst(CodecState& s);
// What reconst builds, in one pass instead of insertions (the coding loops
// use it).
void rebuild_tree(CodecState& s);

// The update from node n on: n and every node above it count one more, and
// a node whose count passes the next node's moves past the block of nodes
// that shared its old count. Each such exchange of the subtrees at n and l
// is told to `exchanged` first (the decoder keeps a table of the tree's top).
struct NoWatch {
  void operator()(int, int) const {}
};

// A link of the tree (PRNT, SON) as an index. Every link is in 0..940, so
// it reads the same whether its 16 bits are taken as signed or unsigned;
// the encoder's climbs run faster zero-extended, the decoder's do not
// (measured side by side, bench/README.md).
enum class Links { sign_extended, zero_extended };
template <Links L>
QUELP_HOT int link(int16_t v) {
  if constexpr (L == Links::zero_extended)
    return static_cast<uint16_t>(v);
  else
    return v;
}

// How the update finds the end of a block of equal counts. Blocks are
// short in real data, and a plain scan is the fastest there; a young tree's
// (all its counts began at 1) run to hundreds of equal counts, which the
// wide scan takes eight at a time.
enum class BlockScan { plain, wide };
// The root's count below which a tree is young: its first 3,800 symbols.
inline constexpr uint16_t YOUNG_TREE = 4096;

// The last position of the block of counts below k that starts at `from`
// (whose count is below k): the node that moves takes its place. Two plain
// steps, then eight counts at a time where the processor has SSE2.
QUELP_HOT int end_of_block_below_wide(const uint16_t* freq, int from, uint16_t k) {
  int l = from;
#if defined(__SSE2__)
  for (int plain = 0; plain < 2; ++plain, ++l)
    if (k <= freq[l + 1]) return l;
  const __m128i key = _mm_set1_epi16(static_cast<short>(k));
  // Eight counts at a time while all eight are in the table; the sentinel
  // at the end stops the plain scan after.
  for (; l + 8 <= TREE_SIZE; l += 8) {
    const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(freq + l + 1));
    // k - count, saturated: 0 where the count is k or more.
    const __m128i short_of_k = _mm_subs_epu16(key, counts);
    const auto reached = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(short_of_k, _mm_setzero_si128())));
    if (reached != 0) return l + std::countr_zero(reached) / 2;
  }
#endif
  while (k > freq[l + 1]) ++l;
  return l;
}

template <class Watch = NoWatch, Links L = Links::sign_extended, BlockScan S = BlockScan::plain>
QUELP_HOT void update_from(CodecState& s, int n, const Watch& exchanged = {}) {
  do {
    const uint16_t k = ++s.FREQ[n];
    // If the order is broken, move n past the block of nodes that shared its
    // old frequency; the sentinel at 627 stops the scan.
    if (k > s.FREQ[n + 1]) {
      // A doubling search cost more than a scan (12.5M against 11.9M
      // instructions, and more mispredicted branches, decoding lcet10.txt).
      int l = n + 1;
      if constexpr (S == BlockScan::wide)
        l = end_of_block_below_wide(s.FREQ, l, k);
      else
        while (k > s.FREQ[l + 1]) ++l;
      exchanged(n, l);
      s.FREQ[n] = s.FREQ[l];
      s.FREQ[l] = k;
      const int i = link<L>(s.SON[n]);
      s.PRNT[i] = static_cast<int16_t>(l);
      if (i < TREE_SIZE) s.PRNT[i + 1] = static_cast<int16_t>(l);
      const int j = link<L>(s.SON[l]);
      s.SON[l] = static_cast<int16_t>(i);
      s.PRNT[j] = static_cast<int16_t>(n);
      if (j < TREE_SIZE) s.PRNT[j + 1] = static_cast<int16_t>(n);
      s.SON[n] = static_cast<int16_t>(j);
      n = l;
    }
  } while ((n = link<L>(s.PRNT[n])) != 0);
}

// UPDATE: counts one occurrence of symbol c, rebuilding first at the limit.
inline void update(CodecState& s, int16_t c) {
  if (s.FREQ[ROOT_NODE] == FREQ_LIMIT) reconst(s);
  update_from(s, s.PRNT[c + TREE_SIZE]);
}

}  // namespace quelp_engine
