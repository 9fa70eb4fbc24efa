// The top of the code tree as a table, for DECODECHAR's walk: the first
// levels of the walk in one look-up.
#pragma once

#include <bit>
#include <cstdint>

#include "bit_reservoir.h"
#include "../common/codec_state.h"

namespace quelp_engine {

// The positions that a symbol's walk passed, from the root's child down to
// the leaf: the update climbs them again without following PRNT (one load
// waiting on the other), as long as nothing moves.
struct TreePath {
  static constexpr unsigned KEPT = 32;  // deeper paths (none the tree can hold) climb by PRNT
  const uint16_t* top = nullptr;        // the first levels, as the table keeps them
  unsigned top_depth = 0;
  uint16_t deep[KEPT];  // the levels below them
  unsigned deep_depth = 0;
};

// The top of the code tree as a table: for the next TOP_BITS bits of the
// stream, the position that DECODECHAR's walk reaches after them, or the
// leaf where it ends first, and how many bits that took; the walk goes on
// from there with whatever stands at that position now. The table follows
// only the child links of internal nodes fewer than TOP_BITS levels below
// the root; when the update's exchange changes such a link, the entries
// whose bits lead through that node are marked, and worked out again before
// the next symbol (the rebuild marks them all). Measured on the corpus x 3: 6 bits paid best
// (with 7 and 8 bits, more entries went stale than the table saved).
class TopOfTree {
 public:
  static constexpr unsigned TOP_BITS = 6;
  static constexpr unsigned ENTRIES = 1u << TOP_BITS;

  explicit TopOfTree(const CodecState& s) : s_(s) { mark_all_stale(); }

  void mark_all_stale() { mark_range(0, ENTRIES); }
  // DECODECHAR's walk through the table and on from there: the symbol's
  // leaf, and the positions on the way to it.
  unsigned walk(BitReservoir& in, TreePath& path) {
    if (any_stale_) refresh();
    const unsigned b = in.peek(TOP_BITS);
    in.drop(bits_[b]);
    path.top = path_[b];
    path.top_depth = bits_[b];
    unsigned deep = 0;
    unsigned node = end_[b];
    unsigned n = static_cast<uint16_t>(s_.SON[node]);
    while (n < TREE_SIZE) {
      node = n + in.bit();
      if (deep < TreePath::KEPT) path.deep[deep] = static_cast<uint16_t>(node);
      ++deep;
      n = static_cast<uint16_t>(s_.SON[node]);
    }
    path.deep_depth = deep;
    return n;
  }
  // The update's exchange of the subtrees at positions n and l, before it
  // happens: their child links change. The table never follows a leaf's
  // link (walk() reads whatever stands at the position it ends at), so the
  // exchange of two leaves, the most common one, marks nothing; when an
  // internal node is involved, both positions are marked (a leaf's position
  // that becomes internal lets the table reach further again).
  void exchanged(int n, int l) {
    if (s_.SON[n] < TREE_SIZE || s_.SON[l] < TREE_SIZE) {
      mark_through(n);
      mark_through(l);
    }
  }

 private:
  // Marks the entries whose bits lead through the position, when it is
  // fewer than TOP_BITS levels down: its parity and its ancestors' are the
  // first bits of every such entry.
  void mark_through(int position) {
    unsigned prefix = 0;
    for (unsigned depth = 0; depth < TOP_BITS; ++depth) {
      if (position == ROOT_NODE) {
        const unsigned span = ENTRIES >> depth;  // entries under the node
        mark_range(prefix * span, span);
        return;
      }
      prefix |= static_cast<unsigned>(position & 1) << depth;
      position = s_.PRNT[position];
    }
  }
  // Entries first to first + count - 1: a power of two, aligned to itself.
  void mark_range(unsigned first, unsigned count) {
    any_stale_ = true;
    if (count >= 64) {
      for (unsigned w = first / 64; w < (first + count) / 64; ++w) stale_[w] = ~uint64_t{0};
      return;
    }
    stale_[first / 64] |= ((uint64_t{1} << count) - 1) << (first % 64);
  }
  void refresh() {
    for (unsigned w = 0; w < WORDS; ++w) {
      for (uint64_t stale = stale_[w]; stale != 0; stale &= stale - 1) {
        const auto b = 64 * w + static_cast<unsigned>(std::countr_zero(stale));
        refresh_entry(b);
      }
      stale_[w] = 0;
    }
    any_stale_ = false;
  }
  void refresh_entry(unsigned b) {
    unsigned node = ROOT_NODE;
    unsigned used = 0;
    while (used < TOP_BITS && s_.SON[node] < TREE_SIZE) {
      node = static_cast<unsigned>(s_.SON[node]) + ((b >> (TOP_BITS - 1 - used)) & 1);
      path_[b][used] = static_cast<uint16_t>(node);
      ++used;
    }
    end_[b] = static_cast<uint16_t>(node);
    bits_[b] = static_cast<uint8_t>(used);
  }

  const CodecState& s_;
  uint16_t end_[ENTRIES] = {};             // a leaf, or a node TOP_BITS levels down
  uint16_t path_[ENTRIES][TOP_BITS] = {};  // the positions on the way there
  uint8_t bits_[ENTRIES] = {};
  static constexpr unsigned WORDS = (ENTRIES + 63) / 64;
  uint64_t stale_[WORDS] = {};  // entry b is stale when its bit is set
  bool any_stale_ = false;
};

}  // namespace quelp_engine
