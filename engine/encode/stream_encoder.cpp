// The streaming encoder. See stream_encoder.h.

#include "stream_encoder.h"

#include <algorithm>
#include <cstring>

#include "encode_loop.h"

namespace quelp_engine {

// The loop runs on the sequential dictionary between two steps at a time: a
// step reads at most MAX_MATCH bytes, so it runs only while that many are
// staged, or once every byte is, and writes at most a few bytes, so it runs
// only while the output stage has room for them. The loop then never meets
// an end of input that is not the real one, nor a full sink.

struct StreamEncoder::Impl {
  static constexpr size_t IN_STAGE = 16 * 1024;
  static constexpr size_t OUT_STAGE = 4 * 1024;
  static constexpr size_t STEP_ROOM = 64;  // more than one step can write

  Impl() : source(in_stage, 0), sink(out_stage, OUT_STAGE) {}

  // Stops the loop between two steps when the next one might need what
  // is not there yet.
  struct Coder : CodeAtOnce {
    Impl& impl;
    bool stop_here() const { return impl.must_wait(); }
  };

  bool must_wait() const {
    return (!all_in() && source.buffered_size() < static_cast<size_t>(MAX_MATCH)) ||
           sink.stored() > OUT_STAGE - STEP_ROOM;
  }
  bool all_in() const { return received == size; }

  // Moves the unread staged bytes to the front and adds what fits of `in`.
  size_t stage(const uint8_t* in, size_t n) {
    const size_t unread = source.buffered_size();
    std::memmove(in_stage, source.buffered(), unread);
    const size_t take = std::min<size_t>(n, IN_STAGE - unread);
    if (take != 0) std::memcpy(in_stage + unread, in, take);
    source.feed(in_stage, unread + take);
    received += static_cast<uint32_t>(take);
    return take;
  }

  CodecState s{};
  uint8_t in_stage[IN_STAGE];
  uint8_t out_stage[OUT_STAGE];
  Source source;
  Sink sink;
  LoopPosition at;
  uint32_t size = 0;
  uint32_t received = 0;
  enum class Phase { filling, steps, ending, done, stopped } phase = Phase::filling;
};

StreamEncoder::StreamEncoder() : impl_(std::make_unique<Impl>()) {}
StreamEncoder::~StreamEncoder() = default;

void StreamEncoder::start(int16_t version_1, uint32_t size) {
  Impl& m = *impl_;
  reset(m.s, RingReset::clear);
  m.s.VERSION_1 = version_1 != 0 ? 1 : 0;
  m.s.texts = false;
  m.source.feed(m.in_stage, 0);
  m.sink.restart();
  m.at = {};
  m.size = size;
  m.received = 0;
  m.phase = size == 0 ? Impl::Phase::ending : Impl::Phase::filling;
  crc_ = 0;
  write_header(m.s, m.sink, size);
}

void StreamEncoder::stop() {
  impl_->phase = Impl::Phase::stopped;
  crc_ = 0;
}

StreamEncoder::Progress StreamEncoder::run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out,
                                           size_t capacity, size_t& out_made, bool last) {
  Impl& m = *impl_;
  in_used = 0;
  out_made = 0;
  using Phase = Impl::Phase;
  const ToSink put{m.s, m.sink};
  Impl::Coder coder{{m.s, put}, m};
  SequentialDictionary dictionary{{m.s}, m.source};
  const auto wrong_size = [&] {
    stop();
    return WrongSize{};
  };
  if (m.phase == Phase::stopped) return Progress::stopped;
  for (;;) {
    out_made += m.sink.hand_out(out + out_made, capacity - out_made);
    if (in_size - in_used > m.size - m.received) throw wrong_size();
    in_used += m.stage(in + in_used, in_size - in_used);
    if (last && in_used == in_size && !m.all_in()) throw wrong_size();
    if (m.phase == Phase::done) return m.sink.stored() == 0 ? Progress::done : Progress::output_full;
    if (m.must_wait()) {
      if (m.sink.stored() > Impl::OUT_STAGE - Impl::STEP_ROOM) {
        if (out_made == capacity) return Progress::output_full;
        continue;
      }
      if (in_used == in_size) return Progress::needs_input;
      continue;
    }
    if (m.phase == Phase::filling) {
      start_loop(m.s, dictionary, coder, m.at);
      m.phase = Phase::steps;
    }
    if (m.phase == Phase::steps && run_steps(m.s, dictionary, coder, m.at)) m.phase = Phase::ending;
    if (m.phase == Phase::ending) {
      encode_end(m.s, put);
      m.sink.settle();
      crc_ = m.s.VERSION_1 ? m.s.CRC : 0;
      m.phase = Phase::done;
    }
  }
}

}  // namespace quelp_engine
