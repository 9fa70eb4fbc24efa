// The streaming decoder, a machine of named stages. See stream_decoder.h.

#include "stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "decode_step.h"

namespace quelp_engine {

using quelp_stream::Source;

// The stream's bytes are staged; the loop runs a coding step only when its
// bits are surely there: when 16 bytes are staged (a step's refills take at
// most that many), when the whole stream is staged (then the end is the real
// end, and a cut is found exactly as in one run), or when the walk of the
// code tree, read without taking its bits, shows that they are. Otherwise
// every staged byte belongs to the next step and is kept (consumed) until
// more come. When a call stops, the reservoir gives its whole bytes back to
// the stage, and staged bytes of this call's input that the decoding has
// not reached are given back to the caller (not consumed): so no byte after
// the stream's end is ever consumed.

struct StreamDecoder::Impl {
  static constexpr size_t SAFE_BYTES = 16;  // a step's refills take at most this many
  static constexpr size_t KEPT_BEHIND = 8;  // the bytes that the reservoir may give back
  static constexpr size_t STAGE = 4 * 1024;

  // The window of a streaming run: the caller takes the bytes out as far as
  // it has room; a coding step runs only while the block has room for it.
  class StreamWindow : public WindowBytes {
   public:
    static constexpr size_t BLOCK = 16 * 1024;
    void start(const uint8_t* ring) {
      WindowBytes::start(buffer_, ring);
      handed_ = at_;
    }
    size_t pending() const { return static_cast<size_t>(at_ - handed_); }
    // Room for one more step (sliding when everything is out).
    bool ready() {
      QUELP_ASSERT(handed_ <= at_ && at_ <= buffer_ + RING_SIZE + BLOCK + STEP_ROOM);
      if (at_ < buffer_ + RING_SIZE + BLOCK) return true;
      if (handed_ != at_) return false;
      slide(buffer_);
      handed_ = at_;
      return true;
    }
    size_t hand_out(uint8_t* to, size_t room) {
      const size_t n = std::min(room, pending());
      if (n != 0) std::memcpy(to, handed_, n);
      handed_ += n;
      return n;
    }

   private:
    uint8_t buffer_[RING_SIZE + BLOCK + STEP_ROOM];
    uint8_t* handed_ = nullptr;  // the first byte the caller has not taken
  };

  // The stages of a stream, in order.
  enum class Stage {
    header,  // the header's bytes are gathered
    steps,   // coding steps run as their bits arrive and the window has room
    drain,   // every step is decoded, or one failed: the window empties
    told,    // the end, or the failure, is reported: nothing more is done
  };

  Impl() : source(stage_bytes, 0), reservoir(source, s.CRC), top(s) {}

  // Moves the unread staged bytes (and the few behind them that the
  // reservoir may give back) to the front and adds what fits of `in`.
  size_t take_in(const uint8_t* in, size_t n) {
    reservoir.before_move();
    const size_t behind = std::min(KEPT_BEHIND, static_cast<size_t>(source.buffered() - stage_bytes));
    const size_t unread = source.buffered_size();
    std::memmove(stage_bytes, source.buffered() - behind, behind + unread);
    QUELP_ASSERT(behind + unread <= STAGE);
    const size_t take = std::min(n, STAGE - behind - unread);
    if (take != 0) std::memcpy(stage_bytes + behind + unread, in, take);
    source.feed(stage_bytes, behind + unread + take);
    source.skip(behind);
    reservoir.after_move();
    return take;
  }

  // Reads the header from `in`; true once it is whole.
  bool read_header(const uint8_t* in, size_t in_size, size_t& in_used) {
    const size_t need = s.VERSION_1 ? 6 : 4;
    const size_t take = std::min(need - header_have, in_size);
    if (take != 0) std::memcpy(header + header_have, in, take);
    header_have += take;
    in_used += take;
    if (header_have < need) return false;
    const uint8_t* size_field = header + need - 4;
    crc_read = s.VERSION_1 ? crc_word(header) : 0;
    s.CRC = 0;
    s.TEXTSIZE = 0;
    for (int i = 0; i < 4; ++i) {
      crc_fold(s.CRC, size_field[i]);
      s.TEXTSIZE |= static_cast<uint32_t>(size_field[i]) << (8 * i);
    }
    return true;
  }

  // The header read: the steps begin (none for an empty stream).
  void begin_steps() {
    start_huff(s);
    start_ring(s);
    window.start(s.TEXT_BUF);
    stage = Stage::steps;
    if (s.TEXTSIZE == 0) finish_steps();
  }

  // Every step decoded: the bytes read ahead go back, and the CRC form's
  // word is compared once every byte is out.
  void finish_steps() {
    reservoir.give_back();
    if (s.VERSION_1 && s.CRC != crc_read) failure = Failure::crc_mismatch;
    whole = true;
    stage = Stage::drain;
  }

  // What one call was given and has done so far.
  struct Call {
    const uint8_t* in;
    size_t in_size;
    size_t& in_used;
    uint8_t* out;
    size_t capacity;
    size_t& out_made;
    bool last;
    size_t staged = 0;  // bytes of this call's input in the stage
    bool offered_all() const { return in_used == in_size; }
  };

  void hand_out(Call& c) { c.out_made += window.hand_out(c.out + c.out_made, c.capacity - c.out_made); }
  // Tops the stage up when the next step might need more than it holds.
  void stage_input(Call& c) {
    if (source.buffered_size() >= SAFE_BYTES || c.offered_all()) return;
    const size_t took = take_in(c.in + c.in_used, c.in_size - c.in_used);
    c.in_used += took;
    c.staged += took;
  }
  // Staged bytes of this call that the decoding has not reached go back to
  // the caller (they may lie after the stream's end).
  void give_back_unread(Call& c) {
    const size_t unread = source.buffered_size();
    const size_t back = std::min(unread, c.staged);
    QUELP_ASSERT(back <= c.in_used);
    reservoir.before_move();
    source.feed(source.buffered(), unread - back);
    reservoir.after_move();
    c.in_used -= back;
    c.staged -= back;
  }
  // The call stops before the stream is decoded: the reservoir's bytes go
  // back to the stage, and, unless the next step needs all of them, the
  // call's unread bytes to the caller.
  Progress pause(Call& c, Progress progress) {
    hand_out(c);
    reservoir.give_back();
    if (progress != Progress::needs_input) give_back_unread(c);
    return progress;
  }

  // Runs coding steps while their bits are there and the window has room;
  // the progress to stop the call with, or nothing once every step is
  // decoded or one failed (the stage is then drain).
  std::optional<Progress> run_steps(Call& c) {
    try {
      for (;;) {
        stage_input(c);
        if (count >= s.TEXTSIZE) {
          finish_steps();
          return std::nullopt;
        }
        const bool whole_stream_staged = c.last && c.offered_all();
        reservoir.more_may_come(!whole_stream_staged);
        if (!window.ready()) {
          // The block is full: its bytes go out in one copy, not a step's few.
          hand_out(c);
          if (c.out_made == c.capacity) return pause(c, Progress::output_full);
          continue;
        }
        if (!whole_stream_staged && source.buffered_size() < SAFE_BYTES && !reservoir.next_step_fits(s)) {
          if (!c.offered_all()) continue;
          return pause(c, Progress::needs_input);
        }
        decode_step(s, reservoir, top, window, count);
      }
    } catch (const EngineFailure& f) {
      failure = f.kind;
      stage = Stage::drain;
      return std::nullopt;
    }
  }

  // Every decoded byte goes out before the end or the failure is told.
  Progress drain(Call& c) {
    hand_out(c);
    if (whole && c.staged != 0) give_back_unread(c);
    if (window.pending() != 0) return Progress::output_full;
    stage = Stage::told;
    if (failure) fail(s, *failure);
    trailing = c.in_size - c.in_used;
    return Progress::done;
  }

  CodecState s{};
  uint8_t stage_bytes[STAGE];
  Source source;
  BitReservoir reservoir;
  TopOfTree top;
  StreamWindow window;
  uint8_t header[6] = {};
  size_t header_have = 0;
  uint16_t crc_read = 0;
  uint32_t count = 0;
  uint64_t trailing = 0;
  uint64_t consumed = 0;           // the stream's bytes taken, over all calls
  bool whole = false;              // every step decoded (its CRC may still differ)
  std::optional<Failure> failure;  // to report once the bytes before it are out
  Stage stage = Stage::header;
};

StreamDecoder::StreamDecoder() : impl_(std::make_unique<Impl>()) { start(0); }
StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::start(int16_t version_1) {
  Impl& m = *impl_;
  reset(m.s, RingReset::clear);
  m.s.VERSION_1 = version_1 != 0 ? 1 : 0;
  m.s.texts = false;
  m.source.feed(m.stage_bytes, 0);
  m.reservoir.~BitReservoir();
  new (&m.reservoir) BitReservoir(m.source, m.s.CRC);
  m.top.~TopOfTree();
  new (&m.top) TopOfTree(m.s);
  m.header_have = 0;
  m.crc_read = 0;
  m.count = 0;
  m.trailing = 0;
  m.consumed = 0;
  m.whole = false;
  m.failure.reset();
  m.stage = Impl::Stage::header;
}

bool StreamDecoder::header_known() const { return impl_->stage != Impl::Stage::header; }
uint32_t StreamDecoder::announced_size() const { return header_known() ? impl_->s.TEXTSIZE : 0; }
uint64_t StreamDecoder::trailing() const { return impl_->trailing; }
uint64_t StreamDecoder::consumed() const { return impl_->consumed; }
bool StreamDecoder::padding_is_zero() const { return impl_->reservoir.pending_bits_are_zero(); }

StreamDecoder::Progress StreamDecoder::run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out,
                                           size_t capacity, size_t& out_made, bool last) {
  Impl& m = *impl_;
  using Stage = Impl::Stage;
  in_used = 0;
  out_made = 0;
  // What this call took counts, however it ends.
  struct Count {
    uint64_t& total;
    const size_t& used;
    ~Count() { total += used; }
  } count{m.consumed, in_used};
  Impl::Call call{in, in_size, in_used, out, capacity, out_made, last};
  for (;;) {
    switch (m.stage) {
      case Stage::header:
        if (!m.read_header(in, in_size, in_used)) {
          if (!last) return Progress::needs_input;
          m.stage = Stage::told;
          m.failure = Failure::truncated;
          fail(m.s, Failure::truncated);
        }
        m.begin_steps();
        return Progress::header_read;
      case Stage::steps:
        if (const auto progress = m.run_steps(call)) return *progress;
        break;  // on to drain
      case Stage::drain:
        return m.drain(call);
      case Stage::told:
        return m.failure ? Progress::stopped : Progress::done;
    }
  }
}

}  // namespace quelp_engine
