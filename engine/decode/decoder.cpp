// The decoding of a whole stream from a source into a sink: its window
// written a block at a time, its loop, its header and its CRC. See
// decoder.h.

#include "decoder.h"

#include <cinttypes>
#include <cstring>
#include <memory>

#include "decode_step.h"

namespace quelp_engine {

using quelp_stream::InputEnd;
using quelp_stream::Sink;
using quelp_stream::Source;

namespace {

// The window of a whole run, written to a sink a block at a time. On the
// way out the last RING_SIZE bytes go back into the ring, as the ring would
// hold them.
class OutputWindow : public WindowBytes {
 public:
  static constexpr size_t BLOCK = 64 * 1024;

  OutputWindow(CodecState& s, Sink& out)
      : s_(s), out_(out), buffer_(new uint8_t[SIZE]) {
    start(buffer_.get(), s.TEXT_BUF);
    unwritten_ = at_;
  }
  // A run that stops keeps every byte it produced, in the output and the ring.
  ~OutputWindow() {
    if (!finished_) {
      flush();
      give_back_ring();
    }
  }
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;

  // Before each coding step: a full block goes out.
  bool ready() {
    QUELP_ASSERT(at_ <= buffer_.get() + SIZE);
    if (at_ >= buffer_.get() + RING_SIZE + BLOCK) {
      if (!flush()) raise_output_failure(s_, out_);
      slide(buffer_.get());
      unwritten_ = at_;
    }
    return true;
  }
  // All written and the ring given back; false when a write failed.
  bool finish() {
    finished_ = true;
    const bool written = flush();
    give_back_ring();
    return written;
  }

 private:
  static constexpr size_t SIZE = RING_SIZE + BLOCK + STEP_ROOM;

  bool flush() {
    const auto n = static_cast<size_t>(at_ - unwritten_);
    unwritten_ = at_;
    total_ += n;
    return out_.write(at_ - n, n);
  }
  // The byte written last stands at ring position RING_START + total - 1.
  void give_back_ring() {
    const auto r = static_cast<size_t>((RING_START + total_) & (RING_SIZE - 1));
    const uint8_t* const last = at_ - RING_SIZE;
    for (size_t i = 0; i < RING_SIZE; ++i) s_.TEXT_BUF[(r + i) & (RING_SIZE - 1)] = last[i];
  }

  CodecState& s_;
  Sink& out_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* unwritten_;  // the first byte not yet handed to the sink
  uint64_t total_ = 0;  // bytes handed to the sink
  bool finished_ = false;
};

// Returns the number of bytes written; leaves in the CRC the CRC of the
// bytes the decoding used.
uint32_t decode_loop(CodecState& s, Source& source, Sink& out) {
  start_huff(s);
  start_ring(s);
  BitReservoir in(source, s.CRC);
  TopOfTree top(s);
  OutputWindow window(s, out);
  uint32_t count = 0;
  // The young tree's steps first, with the wide scan (update_watched).
  while (count < s.TEXTSIZE && s.FREQ[ROOT_NODE] < YOUNG_TREE) {
    window.ready();
    decode_step<OutputWindow, BlockScan::wide>(s, in, top, window, count);
    if (count > s.PRINTCOUNT) print_progress(s, count);
  }
  while (count < s.TEXTSIZE) {
    window.ready();
    decode_step(s, in, top, window, count);
    if (count > s.PRINTCOUNT) print_progress(s, count);
  }
  if (!window.finish()) raise_output_failure(s, out);
  in.finish_crc();
  s.last_record.stream_length = in.bytes_used();
  s.last_record.padding_zero = in.padding_is_zero();
  return count;
}

}  // namespace

bool size_is_implausible(uint64_t stream_length, uint32_t announced, bool version_1) {
  const uint64_t header = version_1 ? 6 : 4;
  if (stream_length < header) return false;
  return uint64_t{announced} > (stream_length - header) * MAX_BYTES_PER_CODE_BYTE;
}

void decode_stream(CodecState& s, Source& in, Sink& out, bool texts_on) {
  const TextsFor texts(s, texts_on);
  s.last_record = {};
  s.GETPAD = 0;
  s.CRC_BEFORE_LAST = 0;
  uint16_t crc_read = 0;
  if (s.VERSION_1) {
    uint8_t word[2];
    if (in.read(word, 2) != 2) fail(s, Failure::read_error);
    crc_read = crc_word(word);
    if (s.texts) std::printf("File CRC  = %04x\n", crc_read);
  }
  s.CRC = 0;
  s.TEXTSIZE = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = in.next_byte();
    if (c == EOF) fail(s, in.end() == InputEnd::read_error ? Failure::read_error : Failure::truncated);
    crc_fold(s.CRC, static_cast<unsigned>(c));
    s.TEXTSIZE |= static_cast<uint32_t>(c) << (8 * i);
  }
  if (s.texts) std::printf("File Size = %" PRIu32 "\n", s.TEXTSIZE);
  // An empty stream is its header; the loop records a longer one.
  s.last_record.stream_length = in.bytes_delivered();
  s.last_record.padding_zero = true;
  if (s.TEXTSIZE != 0) {
    const uint32_t count = decode_loop(s, in, out);
    // The closing count says all was written: a full disk must show first.
    if (!out.flush()) raise_output_failure(s, out);
    if (s.texts) std::printf("%12" PRIu32 "\n", count);
  } else if (!s.VERSION_1 || s.CRC == crc_read) {
    return;
  }
  if (s.VERSION_1) {
    if (s.texts) std::printf("Computed CRC = %04x\n", s.CRC);
    if (s.CRC != crc_read) fail(s, Failure::crc_mismatch);
  }
}

}  // namespace quelp_engine
