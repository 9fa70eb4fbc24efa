// The encoder that a context feeds chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quelp_engine {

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
