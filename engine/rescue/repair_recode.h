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
#include <functional>
#include <memory>
#include <vector>

#include "../common/codec_state.h"
#include "clock.h"

namespace quelp_repair {

// A candidate as the walk of the damaged stream left it: the decoder's model
// just before the candidate's step, which the candidate's own walk and its
// encoding start from.
struct DecoderCheckpoint {
  size_t candidate = 0;  // its place among the rescue's candidates
  uint64_t byte = 0;     // its byte, and the bits of it changed
  uint8_t pattern = 0;
  std::unique_ptr<quelp_engine::CodecState> model;  // null: from the header on (a bit of the header)
  uint64_t stream_bit = 0;  // where the step starts
  uint32_t count = 0;       // the data bytes before it
  unsigned largest = 0;     // the largest match position before it
  bool walked_in_step = false;     // its walk went on as the damaged stream's (its encoding differs soon, mostly)
  bool encodes_to_itself = false;  // the third level's answer
};

// What encoding costs a byte of these data: the first `slice` of them
// encoded as the third level encodes.
double encoding_seconds_per_byte(const std::vector<uint8_t>& decoded, size_t slice);

// Where the encoding of the damaged stream's data first differs from the
// damaged stream: its byte, and the data bytes read by then (UINT64_MAX
// both when it never does). A candidate whose data and byte lie beyond
// them cannot encode to itself.
struct FirstDifference {
  uint64_t byte = UINT64_MAX;
  uint64_t data = UINT64_MAX;
};
FirstDifference first_difference(const uint8_t* data, size_t n, const std::vector<uint8_t>& decoded);

// About how far the encoding of a candidate's data, from its checkpoint,
// goes before it differs from its stream (for the forecast of the rescue's
// time): never past where the damaged stream's encoding first differs,
// `first` (another candidate's stream holds the damage there), and mostly
// not far from its own change before it; when the damaged stream is what
// the encoder writes throughout, all the way if its data are mostly the
// damaged stream's, else to the first literal whose three bytes came
// before within the window, where the encoder would have written a match,
// or to the end of its data when none does (data with few matches, where
// decoding other data goes on).
uint64_t encoding_reach(const uint8_t* copy, size_t n, const DecoderCheckpoint& c, const std::vector<uint8_t>& decoded,
                        const FirstDifference& first);

// Answers encodes_to_itself for each candidate (in stream order) of the
// damaged stream data[0..n), whose data as far as it decodes are `decoded`,
// on `threads` threads; false when the deadline came first.
bool recode_candidates(const uint8_t* data, size_t n, const std::vector<uint8_t>& decoded,
                       std::vector<DecoderCheckpoint>& candidates, unsigned threads,
                       Clock::time_point deadline);


}  // namespace quelp_repair
