// The encoding of one whole input, from a source into a sink, on a codec
// state: sequential, on the threaded dictionary, or in two stages (the
// streaming encoder is in stream_encoder.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/codec_state.h"
#include "../common/stream.h"

namespace quelp_engine {

struct RunOptions {
  bool texts = true;  // false: nothing is printed, a failure's message neither
  // The encoder's dictionary: -1 lets the thread rules decide (thread_policy.h);
  // 0 the sequential one; n > 0 the parallel one with n workers, whatever the
  // input (tests).
  int workers = -1;
  // Tests: workers give their trees to the coder at the start of this chunk
  // of input (of ParallelDictionary::CHUNK bytes), as they do when other
  // processes take their CPUs: this many of them (0: all), and as many again
  // once those are gone, until none is left.
  uint64_t hand_over_at_chunk = UINT64_MAX;
  unsigned hand_over_workers = 0;
  // Tests: each worker's ring of matches holds this many chunks' worth (0:
  // the rule), so that a small one makes the workers wait for room.
  size_t match_ring_chunks = 0;
  // The encoder on threads: -1 lets the thread rules decide; 1 codes the
  // steps on the thread that parses them; 2 codes them on a thread of their own.
  int stages = -1;
};

// ENCODE on a source and a sink; s.VERSION_1 selects the form. Failures
// throw EngineFailure (after the message, when the run prints).
void encode_stream(CodecState& s, quelp_stream::Source& in, quelp_stream::Sink& out, const RunOptions& options = {});

}  // namespace quelp_engine
