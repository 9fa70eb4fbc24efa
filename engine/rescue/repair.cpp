// Rescue of a stream with one flipped bit or one changed byte. See repair.h.
//
// One walk of the damaged stream keeps a copy of the decoder's model just
// before each candidate bit; each candidate is then walked from its copy
// with its bit flipped, until it fails or ends. A wrong candidate that
// falls out of step fails within a few hundred bits; one that stays in
// step walks on to the damage (or to the end), which makes the rescue's
// time grow as the square of the stream's size. Candidates after the point
// where the damaged stream breaks cannot mend it and are not walked. The
// third level runs from checkpoints of one encoding (repair_recode.h).

#include "repair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "../decode/bit_reservoir.h"
#include "../common/codec_state.h"
#include "../decode/decode_step.h"
#include "../decode/decoder.h"
#include "../common/huffman.h"
#include "on_threads.h"
#include "repair_recode.h"
#include "../common/stream.h"
#include "../encode/thread_policy.h"
#include "../decode/tree_top.h"

namespace quelp_repair {

namespace {

using Clock = std::chrono::steady_clock;

// x times r modulo G (0x11021), the CRC register's step.
uint16_t times_x(uint16_t r) { return static_cast<uint16_t>((r & 0x8000) != 0 ? (r << 1) ^ 0x1021 : r << 1); }
// r divided by x modulo G: the step undone (G's constant term is 1, so an
// odd r had the feedback).
uint16_t over_x(uint16_t r) { return static_cast<uint16_t>((r & 1) != 0 ? ((r ^ 0x1021) >> 1) | 0x8000 : r >> 1); }
constexpr uint64_t PERIOD = 32767;  // the order of x modulo G

// The first stream bit a candidate changes, counted from the first byte's
// highest bit (the bit stream's order).
uint64_t stream_bit(const Change& c) { return 8 * c.byte + 7 - c.first_bit(); }

// Where a walk starts: the model as it was, at a bit of the stream.
struct Start {
  const quelp_engine::CodecState* state = nullptr;  // null: a fresh model after the header
  uint64_t bit = 0;
  uint32_t count = 0;
  unsigned largest = 0;  // the largest position so far
};

// Called before each step with the bit it starts at; false stops the walk.
using StepWatch = std::function<bool(uint64_t bit, const quelp_engine::CodecState& s, uint32_t count,
                                     unsigned largest)>;

constexpr uint64_t STEPS_BETWEEN_LOOKS = 1u << 16;

// The symbols of the stream from `start` on, as the decoder takes them, to
// the end or to the first failure.
Walk walk_symbols(const uint8_t* data, size_t n, int form, const Start& start, Clock::time_point deadline,
                  const StepWatch& watch = {}) {
  using namespace quelp_engine;
  Walk w;
  const size_t header = form == 1 ? 6 : 4;
  if (n < header) return w;
  const uint32_t announced = size_field(data + header - 4);
  if (size_is_implausible(n, announced, form == 1)) {
    w.break_byte = header;
    return w;
  }
  if (announced == 0) {
    w.clean = w.positions_fit = n == header;
    w.break_byte = w.clean ? n : header;
    return w;
  }
  const auto s = std::make_unique<CodecState>();
  uint64_t bit = 8 * header;
  uint32_t count = 0;
  unsigned largest = 0;
  if (start.state != nullptr) {
    *s = *start.state;
    bit = start.bit;
    count = start.count;
    largest = start.largest;
  } else {
    start_huff(*s);
  }
  s->TEXTSIZE = announced;
  const auto first_byte = static_cast<size_t>(bit / 8);  // inside the buffer
  quelp_stream::Source source(data + first_byte, n - first_byte);
  uint16_t crc = 0;  // the word is checked by the caller
  BitReservoir in(source, crc);
  if (bit % 8 != 0) {
    in.ensure(8);
    in.drop(static_cast<unsigned>(bit % 8));
  }
  TopOfTree top(*s);
  const auto at = [&] { return 8 * first_byte + in.bits_used(); };
  const auto broken = [&] {
    w.break_byte = std::min<uint64_t>(n, first_byte + in.bytes_used());
    return w;
  };
  for (uint64_t steps = 0; count < s->TEXTSIZE; ++steps) {
    if (steps % STEPS_BETWEEN_LOOKS == STEPS_BETWEEN_LOOKS - 1 && Clock::now() > deadline) {
      w.out_of_time = true;
      return broken();
    }
    if (watch && !watch(at(), *s, count, largest)) return broken();
    const int16_t c = decode_symbol<BlockScan::plain>(*s, in, top);
    if (c < 256) {
      if (in.ended() && in.used_bits_past_end()) return broken();
      ++count;
      continue;
    }
    const unsigned position = static_cast<unsigned>(decode_position(in)) & (RING_SIZE - 1);
    largest = std::max(largest, position);
    if (in.ended() && in.used_bits_past_end()) return broken();
    const auto length = static_cast<uint32_t>(c - 253);
    if (length > s->TEXTSIZE - count) return broken();
    count += length;
  }
  w.break_byte = first_byte + in.bytes_used();
  w.clean = w.break_byte == n && in.padding_is_zero();
  w.positions_fit = w.clean && largest <= LARGEST_POSITION;
  if (!w.clean) w.break_byte = std::min<uint64_t>(w.break_byte, n);
  return w;
}

int level_of(const Walk& w) { return w.positions_fit ? 2 : w.clean ? 1 : 0; }

// The candidates of one batch walked from their checkpoints, on threads,
// each with a copy of the stream of its own in which it flips its bit.
// Those that pass keep their checkpoints for the third level.
void walk_batch(const uint8_t* data, size_t n, std::vector<DecoderCheckpoint>& batch,
                std::vector<Candidate>& candidates, unsigned threads, Clock::time_point deadline,
                std::atomic<bool>& out_of_time, std::vector<DecoderCheckpoint>& passed) {
  std::atomic<size_t> next{0};
  on_threads(threads, batch.size(), [&] {
    std::vector<uint8_t> copy(data, data + n);
    for (size_t k; (k = next++) < batch.size();) {
      const DecoderCheckpoint& from = batch[k];
      copy[static_cast<size_t>(from.byte)] ^= from.pattern;
      const Walk w =
          walk_symbols(copy.data(), n, 1, {from.model.get(), from.stream_bit, from.count, from.largest}, deadline);
      copy[static_cast<size_t>(from.byte)] ^= from.pattern;
      if (w.out_of_time) out_of_time = true;
      candidates[from.candidate].level = level_of(w);
    }
  });
  for (DecoderCheckpoint& from : batch)
    if (candidates[from.candidate].level >= 2) passed.push_back(std::move(from));
  batch.clear();
}

// Bytes of stream copies the threads may hold at once.
constexpr uint64_t COPIES_AT_MOST = 512u << 20;
constexpr size_t BATCH = 256;
// A step takes far fewer bits than this: a model kept this close before a
// candidate is still before it.
constexpr uint64_t SNAPSHOT_REACH = 512;

}  // namespace

std::vector<Bit> syndrome_candidates(uint64_t length, uint16_t syndrome) {
  std::vector<Bit> found;
  if (length < 3 || syndrome == 0) return found;
  const uint64_t data_bits = 8 * (length - 2);
  // d counts from the last byte's lowest bit; its change is x^(d+16) mod G.
  uint16_t change = 0x1021;  // x^16 mod G
  uint64_t first = UINT64_MAX;
  for (uint64_t d = 0; d < std::min(data_bits, PERIOD); ++d, change = times_x(change))
    if (change == syndrome) {
      first = d;
      break;
    }
  for (uint64_t d = first; d < data_bits; d += PERIOD) {
    const uint64_t from_end = d / 8;
    found.push_back({length - 1 - from_end, static_cast<unsigned>(d % 8)});
  }
  std::reverse(found.begin(), found.end());
  return found;
}

std::vector<Change> changed_byte_candidates(uint64_t length, uint16_t syndrome) {
  std::vector<Change> found;
  if (length < 3 || syndrome == 0) return found;
  // A pattern e at the byte with k bytes after it changes the CRC by
  // e x^(16+8k) mod G: the byte's pattern is the syndrome times x^-(16+8k),
  // a candidate when that fits in 8 bits.
  uint16_t r = syndrome;
  for (int i = 0; i < 16; ++i) r = over_x(r);
  for (uint64_t k = 0; k < length - 2; ++k) {
    if (r < 256) found.push_back({length - 1 - k, static_cast<uint8_t>(r)});
    for (int i = 0; i < 8; ++i) r = over_x(r);
  }
  std::reverse(found.begin(), found.end());
  return found;
}

Walk walk_stream(const uint8_t* data, size_t n, int form) {
  return walk_symbols(data, n, form, {}, Clock::time_point::max());
}

uint64_t candidates_expected(uint64_t n) { return n > 2 ? (n - 2) / 256 + 1 : 0; }

double rescue_seconds_forecast(uint64_t n, uint64_t announced, unsigned threads) {
  // Rates measured on one CPU of the development machine: a walk takes the
  // model's symbols at about 110 MB of data a second, the encoding for the
  // third level about 10 MB a second. About half the candidates of a
  // compressible stream decode in step to the damage, or to the end: each
  // of those is a walk of most of the stream.
  const double data = static_cast<double>(std::min<uint64_t>(announced, n * quelp_engine::MAX_BYTES_PER_CODE_BYTE));
  const double walk = data / 110e6;
  const double candidates = static_cast<double>(candidates_expected(n));
  return 2 * walk + data / 10e6 + candidates * 0.5 * walk / std::max(1u, threads);
}

Rescue rescue_one_change(const uint8_t* data, size_t n, const Limits& limits) {
  Rescue r;
  if (n < 6) {
    r.outcome = Rescue::Outcome::not_crc_form;
    return r;
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.seconds));
  uint16_t computed = 0;
  quelp_engine::crc_fold_block(computed, data + 2, n - 2);
  const uint16_t stored = crc_word(data);
  const auto syndrome = static_cast<uint16_t>(stored ^ computed);
  const std::vector<Change> bits = changed_byte_candidates(n, syndrome);
  // A byte of the word itself, first, when the word differs in one of its
  // two bytes only.
  const bool word_candidate = syndrome != 0 && ((syndrome & 0xFF00) == 0 || (syndrome & 0x00FF) == 0);
  if (word_candidate) {
    const bool low = (syndrome & 0xFF00) == 0;
    r.candidates.push_back({{low ? 0u : 1u, static_cast<uint8_t>(low ? syndrome : syndrome >> 8)}, true, 0});
  }
  const size_t first_data = r.candidates.size();
  for (const Change& b : bits) r.candidates.push_back({b, false, 0});
  r.candidates_total = r.candidates.size();
  unsigned threads = limits.threads != 0 ? limits.threads : quelp_threads::usable_cpus();
  threads = static_cast<unsigned>(std::clamp<uint64_t>(COPIES_AT_MOST / std::max<uint64_t>(n, 1), 1, threads));

  // The damaged stream walked once, a model kept before each candidate.
  std::vector<DecoderCheckpoint> batch;
  std::vector<DecoderCheckpoint> passed;
  std::atomic<bool> out_of_time{false};
  size_t next = 0;
  uint64_t checked = 0;
  const auto run_batch = [&] {
    checked += batch.size();
    walk_batch(data, n, batch, r.candidates, threads, deadline, out_of_time, passed);
    if (limits.progress) limits.progress(checked, r.candidates_total);
  };
  const auto checkpoint = [&](size_t k) {
    return DecoderCheckpoint{first_data + k, bits[k].byte, bits[k].pattern, nullptr, 0, 0, 0, false};
  };
  // Candidates in the header start from a fresh model.
  for (; next < bits.size() && bits[next].byte < 6; ++next) batch.push_back(checkpoint(next));
  const StepWatch keep = [&](uint64_t bit, const quelp_engine::CodecState& s, uint32_t count, unsigned largest) {
    for (; next < bits.size() && stream_bit(bits[next]) < bit + SNAPSHOT_REACH; ++next) {
      DecoderCheckpoint from = checkpoint(next);
      if (stream_bit(bits[next]) >= bit) {
        from.model = std::make_unique<quelp_engine::CodecState>(s);
        from.stream_bit = bit;
        from.count = count;
        from.largest = largest;
      }
      batch.push_back(std::move(from));
    }
    if (batch.size() >= BATCH) run_batch();
    return !out_of_time;
  };
  const Walk as_it_is = walk_symbols(data, n, 1, {}, deadline, keep);
  if (!batch.empty()) run_batch();
  r.candidates_walked = checked;
  r.break_byte = as_it_is.break_byte;
  if (as_it_is.out_of_time || out_of_time) {
    r.outcome = Rescue::Outcome::out_of_time;
    return r;
  }
  // The word's own bit passes as far as the data as they are walk, and is
  // encoded from the start (its data are the stream's own).
  if (word_candidate) {
    Candidate& word = r.candidates[0];
    word.level = level_of(as_it_is);
    if (word.level >= 2)
      passed.insert(passed.begin(),
                    DecoderCheckpoint{0, word.change.byte, word.change.pattern, nullptr, 0, 0, 0, false});
  }
  if (syndrome == 0) {
    r.outcome = as_it_is.clean ? Rescue::Outcome::intact : Rescue::Outcome::none;
    return r;
  }
  // Level 3 for those that passed the others, from checkpoints of one
  // encoding.
  if (!recode_candidates(data, n, passed, threads, deadline)) out_of_time = true;
  for (const DecoderCheckpoint& c : passed)
    if (c.encodes_to_itself) r.candidates[c.candidate].level = 3;
  if (out_of_time) {
    r.outcome = Rescue::Outcome::out_of_time;
    return r;
  }
  size_t survivors = 0;
  for (const Candidate& c : r.candidates)
    if (c.level == 3) {
      ++survivors;
      r.repair = c;
    }
  r.outcome = survivors == 1 ? Rescue::Outcome::repaired
              : survivors > 1 ? Rescue::Outcome::several
                              : Rescue::Outcome::none;
  return r;
}

}  // namespace quelp_repair
