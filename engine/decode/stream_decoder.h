// The decoder that a context feeds chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quelp_engine {

// The decoder fed in chunks: the stream as it comes, the data out as far as
// the caller has room, exactly the bytes and the failures of decode_stream
// on the whole stream, whatever the chunks. It consumes no byte after the
// stream's end. Quiet; allocates nothing after it is made.
class StreamDecoder {
 public:
  enum class Progress {
    header_read,  // the size is known, nothing is decoded yet (once a stream)
    needs_input,  // every byte given was taken; more are needed
    output_full,  // decoded bytes wait for room
    done,         // every byte is out (and the CRC form's word matched);
                  // later calls take nothing and say done again
    stopped,      // a failure was reported: only start() goes on
  };

  StreamDecoder();
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  void start(int16_t version_1);
  // Takes what it can of in[0..in_size) (in_used) and writes what it can
  // into out[0..capacity) (out_made). `last`: no byte of the stream comes
  // after these, so that a cut stream is a failure, not a wait. A failure
  // (truncated, damaged, crc_mismatch) throws EngineFailure once every byte
  // decoded before it is out; every later call is then stopped.
  Progress run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out, size_t capacity, size_t& out_made,
               bool last);
  bool header_known() const;
  uint32_t announced_size() const;
  // Bytes offered after the stream's end in the call that completed it (not
  // consumed).
  uint64_t trailing() const;
  // Once done: the stream's bytes taken in all (header included), and
  // whether the bits after the last one used, in its last byte, are zero,
  // as the encoder pads them.
  uint64_t consumed() const;
  bool padding_is_zero() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelp_engine
