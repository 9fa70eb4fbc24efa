// The rescue's third level, from checkpoints: whether a candidate's data,
// encoded again, give the candidate's stream. The data of every candidate
// equal the damaged stream's data up to the candidate's step, so one
// encoding of those data keeps the encoder's state just before each
// candidate; each candidate then encodes from there, its data decoded as the
// encoder reads them, and stops at its first byte that differs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec_state.h"

namespace quelp_repair {

// A candidate as the decoder walk left it: the model just before its step.
struct DecoderCheckpoint {
  uint64_t byte = 0;  // the candidate's bit
  unsigned bit = 0;
  std::unique_ptr<quelp_engine::CodecState> model;  // null: no checkpoint (a bit in the header)
  uint64_t stream_bit = 0;  // where the step starts
  uint32_t count = 0;       // the data bytes before it
  bool encodes_to_itself = false;  // the answer
};

// Answers encodes_to_itself for each candidate (in stream order) of the
// damaged stream data[0..n), on `threads` threads; false when the deadline
// came first.
bool recode_candidates(const uint8_t* data, size_t n, std::vector<DecoderCheckpoint>& candidates, unsigned threads,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace quelp_repair
