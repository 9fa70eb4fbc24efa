// The sliding-window dictionary on a codec state's own tables (LSON, RSON,
// DAD over TEXT_BUF): the walk of dictionary_walk.h, and the start of a run.
#pragma once

#include <cstdint>

#include "../common/codec_state.h"
#include "dictionary_walk.h"

namespace quelp_engine {

// A codec state's tree tables and ring, as the walk sees them.
struct CodecTrees {
  int16_t (&lson)[RING_SIZE + 1];
  int16_t (&rson)[RING_SIZE + 257];
  int16_t (&dad)[RING_SIZE + 1];
  uint8_t (&ring)[RING_SIZE + MAX_MATCH - 1];
};

inline CodecTrees trees_of(CodecState& s) { return {s.LSON, s.RSON, s.DAD, s.TEXT_BUF}; }

// INITTREE: every tree empty, every position outside them.
inline void init_tree(CodecState& s) {
  for (int i = RING_SIZE + 1; i <= RING_SIZE + 256; ++i) s.RSON[i] = TREE_NIL;
  for (int i = 0; i < RING_SIZE; ++i) s.DAD[i] = TREE_NIL;
}

// INSERTNODE, inlined into the encoding loop. An insertion whose match is
// not read (Report false) leaves MATCH_LENGTH and MATCH_POSITION as they were.
template <bool Report>
QUELP_HOT void insert_node(CodecState& s, int16_t r) {
  CodecTrees trees = trees_of(s);
  const quelp_dictionary::Match found = quelp_dictionary::insert_string<Report>(trees, r, s.MATCH_POSITION);
  if constexpr (Report) {
    s.MATCH_LENGTH = found.length;
    s.MATCH_POSITION = found.position;
  }
}

// DELETENODE.
QUELP_HOT void delete_node(CodecState& s, int16_t p) {
  CodecTrees trees = trees_of(s);
  quelp_dictionary::delete_string(trees, p);
}

}  // namespace quelp_engine
