// The encoding loop on the parallel dictionary: the adaptor that makes it a
// dictionary of the loop, and the run in two stages (the parse on one
// thread, the coding on this one).
#pragma once

#include <cstdint>

#include "encode_loop.h"
#include "parallel_dictionary.h"
#include "thread_policy.h"

namespace quelp_engine {

// A failure of the input met on the parse thread, handed on to the coding.
struct InputFailure {
  InputEnd end;
};

// The parallel dictionary reads the input ahead in chunks and works the
// insertions of the workers' trees on its threads; the loop counts the
// advances off and takes the matches it needs into the codec state. Trees
// that the plan gives to the coder it walks itself, on the codec state's
// tables, as the sequential dictionary does (no other position is ever
// inserted there, so a deletion finds every other position outside them).
struct ThreadedDictionary {
  CodecState& s;
  quelp_dictionary::ParallelDictionary& parallel;
  Source& in;
  const quelp_threads::TreePlan* plan;
  bool on_parse_thread = false;  // failures are handed on to the coding, which reports them
  uint64_t advance = 0;

  int read() {
    const int c = parallel.next_byte();
    if (c != EOF) return c;
    if (on_parse_thread && in.end() != InputEnd::end) throw InputFailure{in.end()};
    return input_ended(s, in);
  }
  void prime(int16_t r, int16_t filled) {
    parallel.begin(s.TEXT_BUF, filled, plan);
    for (int16_t i = 1; i <= MAX_MATCH; ++i) {
      const auto p = static_cast<int16_t>(r - i);
      if (parallel.coder_owns(s.TEXT_BUF[p])) insert_node<false>(s, p);
    }
    insert<true>(r);
  }
  void remove(int16_t p) {
    // Once the coder has taken every tree, the loop runs as the sequential
    // one does, and the advances need no counting.
    if (!parallel.handed_over() && ++advance == parallel.hand_over_advance())
      parallel.hand_over({take_worker_trees, &s});
    delete_node(s, p);
  }
  // A worker's trees, as it left them at the start of a chunk, into the
  // codec state's tables, where no position of theirs stands yet.
  static void take_worker_trees(void* state, const int16_t* lson, const int16_t* rson, const int16_t* dad,
                                const bool* owns) {
    CodecState& s = *static_cast<CodecState*>(state);
    for (int p = 0; p < RING_SIZE; ++p) {
      if (dad[p] == TREE_NIL) continue;
      s.LSON[p] = lson[p];
      s.RSON[p] = rson[p];
      s.DAD[p] = dad[p];
    }
    for (int b = 0; b < 256; ++b)
      if (owns[b]) s.RSON[RING_SIZE + 1 + b] = rson[RING_SIZE + 1 + b];
  }
  template <bool Report>
  void insert(int16_t r) {
    if (parallel.handed_over()) {
      insert_node<Report>(s, r);
    } else if (parallel.coder_owns(s.TEXT_BUF[r])) {
      parallel.pass(advance);
      insert_node<Report>(s, r);
    } else if constexpr (Report) {
      const quelp_dictionary::Match m = parallel.match_at(advance, s.TEXT_BUF[r]);
      s.MATCH_LENGTH = m.length;
      if (m.length != 0) s.MATCH_POSITION = m.position;  // kept when nothing is found
    } else {
      parallel.skip(advance, s.TEXT_BUF[r]);
    }
  }
};

// Runs the loop on a parse thread and codes its steps on this one; the
// run's record says so.
void encode_in_two_stages(CodecState& s, ThreadedDictionary& dictionary, const ToSink& put);

}  // namespace quelp_engine
