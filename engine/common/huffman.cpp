// The adaptive Huffman model's start and rebuilds. See huffman.h.

#include "huffman.h"

#include <cstring>

namespace quelp_engine {

void start_huff(CodecState& s) {
  for (int i = 0; i < SYMBOL_COUNT; ++i) {
    s.FREQ[i] = 1;
    s.SON[i] = static_cast<int16_t>(i + TREE_SIZE);
    s.PRNT[i + TREE_SIZE] = static_cast<int16_t>(i);
  }
  for (int i = 0, j = SYMBOL_COUNT; j <= ROOT_NODE; i += 2, ++j) {
    s.FREQ[j] = static_cast<uint16_t>(s.FREQ[i] + s.FREQ[i + 1]);
    s.SON[j] = static_cast<int16_t>(i);
    s.PRNT[i] = s.PRNT[i + 1] = static_cast<int16_t>(j);
  }
  s.FREQ[TREE_SIZE] = 0xFFFF;  // sentinel: ends the update's scan at the root
  s.PRNT[ROOT_NODE] = 0;
}

namespace {

// PRNT from SON, for every node and leaf of a rebuilt table.
void relink_parents(CodecState& s) {
  for (int n = 0; n < TREE_SIZE; ++n) {
    const int m = s.SON[n];
    if (m >= TREE_SIZE)
      s.PRNT[m] = static_cast<int16_t>(n);
    else
      s.PRNT[m] = s.PRNT[m + 1] = static_cast<int16_t>(n);
  }
}

}  // namespace

void reconst(CodecState& s) {
  // Gather the leaves at 0..313 in their order, halving their counts
  // (rounded up, so none drops to 0).
  int dst = 0;
  for (int src = 0; src < TREE_SIZE; ++src) {
    if (s.SON[src] >= TREE_SIZE) {
      s.FREQ[dst] = static_cast<uint16_t>(static_cast<uint16_t>(s.FREQ[src] + 1) / 2);
      s.SON[dst] = s.SON[src];
      ++dst;
    }
  }
  // Pair them again; each new node goes after every node of equal frequency.
  for (int i = 0, j = SYMBOL_COUNT; j < TREE_SIZE; i += 2, ++j) {
    const auto f = static_cast<uint16_t>(s.FREQ[i] + s.FREQ[i + 1]);
    int k = j - 1;
    while (f < s.FREQ[k]) --k;
    ++k;
    std::memmove(&s.FREQ[k + 1], &s.FREQ[k], sizeof s.FREQ[0] * static_cast<size_t>(j - k));
    s.FREQ[k] = f;
    std::memmove(&s.SON[k + 1], &s.SON[k], sizeof s.SON[0] * static_cast<size_t>(j - k));
    s.SON[k] = static_cast<int16_t>(i);
  }
  relink_parents(s);
}

// reconst in one pass: the same tables. reconst's insertion places each new
// node after every node of its frequency, and new nodes come out in order of
// frequency (each pairs the next two of a sorted table), so the table it
// builds is the merge of the halved leaves, in their order, with the new
// nodes, in theirs, a leaf first where the two are equal. A new node's two
// children are the next pair of what is merged so far, which is always
// there before the node is due. Measured: reconst was 3.3% of decoding the
// corpus x 3, this about a tenth of it.
void rebuild_tree(CodecState& s) {
  uint16_t leaf_freq[SYMBOL_COUNT];
  int16_t leaf_son[SYMBOL_COUNT];
  int leaves = 0;
  for (int src = 0; src < TREE_SIZE; ++src) {
    if (s.SON[src] >= TREE_SIZE) {
      leaf_freq[leaves] = static_cast<uint16_t>(static_cast<uint16_t>(s.FREQ[src] + 1) / 2);
      leaf_son[leaves] = s.SON[src];
      ++leaves;
    }
  }
  int next_leaf = 0;
  int next_pair = 0;  // the first child of the next new node
  for (int p = 0; p < TREE_SIZE; ++p) {
    const bool pair_ready = next_pair + 1 < p;
    const auto f = pair_ready ? static_cast<uint16_t>(s.FREQ[next_pair] + s.FREQ[next_pair + 1]) : uint16_t{0};
    if (next_leaf < SYMBOL_COUNT && (!pair_ready || leaf_freq[next_leaf] <= f)) {
      s.FREQ[p] = leaf_freq[next_leaf];
      s.SON[p] = leaf_son[next_leaf];
      ++next_leaf;
    } else {
      s.FREQ[p] = f;
      s.SON[p] = static_cast<int16_t>(next_pair);
      next_pair += 2;
    }
  }
  relink_parents(s);
}

}  // namespace quelp_engine
