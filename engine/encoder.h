// The encoding runs on a codec state: one whole input from a source into a
// sink (sequential, on the threaded dictionary, or in two stages), and the
// streaming encoder that a context feeds chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec_state.h"
#include "stream.h"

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

// The encoder fed in chunks: the input's exact size is given first (the
// stream starts with it), then the bytes as they come, and the stream comes
// out as it is made, the same bytes as encode_stream writes for the whole
// input. In the CRC form the stream's first two bytes are a placeholder, 0;
// the CRC word to write there is known once the stream is done. Quiet, on
// the sequential dictionary; allocates nothing after it is made.
class StreamEncoder {
 public:
  enum class Progress {
    needs_input,
    output_full,
    done,     // every byte is out; later calls take nothing and say done again
    stopped,  // a wrong size, or stop(), ended the stream: only start() goes on
  };
  // Why the bytes fed do not make the input announced.
  struct WrongSize {};

  StreamEncoder();
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // A new stream of `size` bytes (below 4 GiB) in this form.
  void start(int16_t version_1, uint32_t size);
  // Takes what it can of in[0..in_size) (in_used) and writes what it can
  // into out[0..capacity) (out_made). `last`: no byte comes after these.
  // Throws WrongSize when more bytes come than announced, or `last` comes
  // with fewer (the stream is then stopped); EngineFailure never (the sink
  // is its own).
  Progress run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out, size_t capacity, size_t& out_made,
               bool last);
  // Ends the stream under way: later runs are stopped until start().
  void stop();
  // The CRC word, once done (0 in the plain form).
  uint16_t crc() const { return crc_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t crc_ = 0;
};

}  // namespace quelp_engine
