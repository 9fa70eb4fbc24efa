// The tree operations of the sliding-window dictionary, written once for any
// set of tree tables: the engine's own (LSON, RSON, DAD over TEXT_BUF), and
// the private copies that the workers of the parallel dictionary keep.
//
// Every ring position in the window is a node keyed by the 60 bytes that start
// there; the first byte picks one of 256 trees, ordered by bytes 1..59 read as
// unsigned values. rson[RING_SIZE + 1 + b] is the root slot of tree b, and a
// TREE_NIL child re-parented by a link update writes the scratch cell
// dad[RING_SIZE]. An operation on tree b reads and writes only the links of
// tree b's nodes, its root slot and the scratch cell, and reads only ring
// bytes: trees are independent of each other.
//
// Trees is any type with the members lson, rson, dad (int16_t, indexable as
// the engine's arrays are) and ring (uint8_t, RING_SIZE + MAX_MATCH - 1 bytes:
// the ring and the mirror of its first MAX_MATCH - 1 bytes).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "../common/format.h"
#include "../common/words.h"

namespace quelp_dictionary {

// Bytes 1..59 of a string are compared as eight 64-bit words (the last one,
// bytes 52..59, overlaps the one before it, so that no read passes byte 59
// and hence the end of the ring). Equal words need no byte order; at the
// first unequal pair, both read big-endian compare as unsigned numbers
// exactly as their bytes compare one by one, and the leading zero bits of
// their XOR count the bytes that they share.
inline constexpr int STRING_WORDS = 8;
inline constexpr int WORD_AT[STRING_WORDS] = {1, 9, 17, 25, 33, 41, 49, 52};

using quelp_engine::big_endian;
using quelp_engine::native_word;


// Inserts the string at ring position r into its tree and returns the
// longest, nearest match met on the way; when none reaches 3 bytes, the
// position is returned as it came in.
//
// Of the insertions of one coding step only the last has its match read, so
// the others (Report false) skip the match bookkeeping. They still walk to
// the same place and still replace an equal string, so the tree ends as it
// would; what they return is not meaningful.
template <bool Report, class Trees>
QUELP_HOT Match insert_string(Trees& t, int16_t r, int16_t position_in) {
  const uint8_t* const key = &t.ring[r];
  int16_t p = static_cast<int16_t>(RING_SIZE + 1 + key[0]);
  bool go_right = true;  // the sign of the last compare; a root slot has only a right side
  Match found{0, position_in};
  t.rson[r] = t.lson[r] = TREE_NIL;
  for (;;) {
    // An ordinary branch on the side: a selected pointer (a conditional
    // move) made text no faster and counters 1.7 to 3.4 times slower, whose
    // chains it turns into one long dependent sequence of loads.
    if (go_right) {
      if (t.rson[p] == TREE_NIL) {
        t.rson[p] = r;
        t.dad[r] = p;
        return found;
      }
      p = t.rson[p];
    } else {
      if (t.lson[p] == TREE_NIL) {
        t.lson[p] = r;
        t.dad[r] = p;
        return found;
      }
      p = t.lson[p];
    }
    const uint8_t* const node = &t.ring[p];
    int16_t i = MAX_MATCH;  // leading bytes shared with the key, byte 0 included
    for (int j = 0; j < STRING_WORDS; ++j) {
      const uint64_t key_word = native_word(key + WORD_AT[j]);
      const uint64_t node_word = native_word(node + WORD_AT[j]);
      if (key_word != node_word) {
        const uint64_t k = big_endian(key_word);
        const uint64_t n = big_endian(node_word);
        i = static_cast<int16_t>(WORD_AT[j] + std::countl_zero(k ^ n) / 8);
        go_right = k > n;
        break;
      }
    }
    if constexpr (!Report) {
      if (i == MAX_MATCH) break;
    } else if (i > MATCH_THRESHOLD) {
      const auto code = static_cast<int16_t>(((r - p) & (RING_SIZE - 1)) - 1);
      if (i > found.length) {
        found = {i, code};
        if (i >= MAX_MATCH) break;
      } else if (i == found.length && static_cast<uint16_t>(code) < static_cast<uint16_t>(found.position)) {
        found.position = code;  // equally long: the nearer string wins
      }
    }
  }
  // All 60 bytes equal: r takes p's place, so no tree holds two equal strings.
  t.dad[r] = t.dad[p];
  t.lson[r] = t.lson[p];
  t.rson[r] = t.rson[p];
  t.dad[t.lson[p]] = r;
  t.dad[t.rson[p]] = r;
  if (t.rson[t.dad[p]] == p)
    t.rson[t.dad[p]] = r;
  else
    t.lson[t.dad[p]] = r;
  t.dad[p] = TREE_NIL;
  return found;
}

// Removes the string at ring position p from its tree, if it is in one.
template <class Trees>
QUELP_HOT void delete_string(Trees& t, int16_t p) {
  if (t.dad[p] == TREE_NIL) return;
  int16_t q;
  if (t.rson[p] == TREE_NIL) {
    q = t.lson[p];
  } else if (t.lson[p] == TREE_NIL) {
    q = t.rson[p];
  } else {
    q = t.lson[p];
    if (t.rson[q] != TREE_NIL) {
      // p's predecessor, the greatest node of its left subtree, takes its place.
      do q = t.rson[q];
      while (t.rson[q] != TREE_NIL);
      t.rson[t.dad[q]] = t.lson[q];
      t.dad[t.lson[q]] = t.dad[q];
      t.lson[q] = t.lson[p];
      t.dad[t.lson[p]] = q;
    }
    t.rson[q] = t.rson[p];
    t.dad[t.rson[p]] = q;
  }
  t.dad[q] = t.dad[p];
  if (t.rson[t.dad[p]] == p)
    t.rson[t.dad[p]] = q;
  else
    t.lson[t.dad[p]] = q;
  t.dad[p] = TREE_NIL;
}

}  // namespace quelp_dictionary
