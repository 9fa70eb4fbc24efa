// Rescue of a stream with one flipped bit or one changed byte. See repair.h.
//
// One walk of the damaged stream keeps a copy of the decoder's model just
// before each candidate; each candidate is then walked from its copy with
// its change undone, until it fails or ends. A wrong candidate whose
// symbols change decodes garbage until a position the encoder never writes
// ends it (some thousands of bits on text; on data with few matches, such
// as random bytes, often the rest of the stream, so the time grows there as
// the square of the size). One whose symbols stay as they were walks on as
// the damaged stream does, which a walk beside it tells at once. Candidates
// after the point where the damaged stream breaks cannot mend it and are
// not walked. The third level runs from checkpoints of one encoding
// (repair_recode.h).

#include "repair.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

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

// The symbols of a stream whose header is sound, from `start` on, a step
// at a time, as the decoder takes them.
class Walker {
 public:
  enum class Step { on, broke, done };

  // From `start`, or from the first code bit after a header of
  // `header` bytes.
  Walker(const uint8_t* data, size_t n, size_t header, const Start& start, uint32_t announced)
      : n_(n),
        s_(std::make_unique<quelp_engine::CodecState>()),
        first_byte_(start.state != nullptr ? static_cast<size_t>(start.bit / 8) : header),
        source_(data + first_byte_, n - first_byte_),
        in_(source_, crc_),
        top_(*s_),
        count_(start.count),
        largest_(start.largest) {
    if (start.state != nullptr) {
      *s_ = *start.state;
      if (start.bit % 8 != 0) {
        in_.ensure(8);
        in_.drop(static_cast<unsigned>(start.bit % 8));
      }
    } else {
      quelp_engine::start_huff(*s_);
    }
    s_->TEXTSIZE = announced;
  }

  Step step() {
    using namespace quelp_engine;
    const uint64_t from = at();
    symbol_ = decode_symbol<BlockScan::plain>(*s_, in_, top_);
    if (symbol_ < 256) {
      if (in_.ended() && in_.used_bits_past_end()) return Step::broke;
      ++count_;
    } else {
      const unsigned position = static_cast<unsigned>(decode_position(in_)) & (RING_SIZE - 1);
      largest_ = std::max(largest_, position);
      if (position > LARGEST_POSITION) last_wide_step_ = from;
      if (in_.ended() && in_.used_bits_past_end()) return Step::broke;
      const auto length = static_cast<uint32_t>(symbol_ - 253);
      if (length > s_->TEXTSIZE - count_) return Step::broke;
      count_ += length;
    }
    return count_ < s_->TEXTSIZE ? Step::on : Step::done;
  }

  // The stream bit the next step starts at.
  uint64_t at() const { return 8 * first_byte_ + in_.bits_used(); }
  int16_t symbol() const { return symbol_; }
  uint32_t count() const { return count_; }
  unsigned largest() const { return largest_; }
  const quelp_engine::CodecState& model() const { return *s_; }
  bool done() const { return count_ >= s_->TEXTSIZE; }
  // The start of the last step whose position the encoder never writes.
  uint64_t last_wide_step() const { return last_wide_step_; }

  // The walk as it stands: broken, or, after the last step, ended.
  Walk broken() const {
    Walk w;
    w.break_byte = std::min<uint64_t>(n_, first_byte_ + in_.bytes_used());
    return w;
  }
  Walk ended() const {
    Walk w;
    w.break_byte = first_byte_ + in_.bytes_used();
    w.clean = w.break_byte == n_ && in_.padding_is_zero();
    w.positions_fit = w.clean && largest_ <= LARGEST_POSITION;
    if (!w.clean) w.break_byte = std::min<uint64_t>(w.break_byte, n_);
    return w;
  }

 private:
  size_t n_;
  std::unique_ptr<quelp_engine::CodecState> s_;
  size_t first_byte_;  // inside the buffer
  quelp_stream::Source source_;
  uint16_t crc_ = 0;  // the word is checked by the caller
  quelp_engine::BitReservoir in_;
  quelp_engine::TopOfTree top_;
  uint32_t count_;
  unsigned largest_;
  int16_t symbol_ = 0;
  uint64_t last_wide_step_ = 0;
};

// A walk that cannot start: no header, a size the stream cannot hold, or
// an empty stream (whole when the header is all). Null when it can.
std::optional<Walk> header_walk(const uint8_t* data, size_t n, int form, uint32_t& announced) {
  const size_t header = form == 1 ? 6 : 4;
  if (n < header) return Walk{};
  announced = size_field(data + header - 4);
  Walk w;
  if (quelp_engine::size_is_implausible(n, announced, form == 1)) {
    w.break_byte = header;
    return w;
  }
  if (announced != 0) return std::nullopt;
  w.clean = w.positions_fit = n == header;
  w.break_byte = w.clean ? n : header;
  return w;
}

// The damaged stream as it is, walked once before the candidates: each of
// them walks from its checkpoint beside it, and one that decodes the same
// symbols to the same bit past its change walks on as it does.
struct AsItIs {
  Walk walk;
  uint64_t last_wide_step = 0;  // see Walker
  bool any_wide = false;
};

// The symbols of the stream from `start` on, as the decoder takes them, to
// the end or to the first failure; the walk of the stream as it is, from
// its start, fills in `as_it_is` too.
Walk walk_symbols(const uint8_t* data, size_t n, int form, const Start& start, Clock::time_point deadline,
                  const StepWatch& watch = {}, AsItIs* as_it_is = nullptr) {
  uint32_t announced = 0;
  if (const auto cannot = header_walk(data, n, form, announced)) {
    if (as_it_is != nullptr) as_it_is->walk = *cannot;
    return *cannot;
  }
  Walker walker(data, n, form == 1 ? 6 : 4, start, announced);
  const auto walked = [&](Walk w) {
    if (as_it_is != nullptr) *as_it_is = {w, walker.last_wide_step(), walker.largest() > LARGEST_POSITION};
    return w;
  };
  for (uint64_t steps = 0; !walker.done(); ++steps) {
    if (steps % STEPS_BETWEEN_LOOKS == STEPS_BETWEEN_LOOKS - 1 && Clock::now() > deadline) {
      Walk w = walker.broken();
      w.out_of_time = true;
      return walked(w);
    }
    if (watch && !watch(walker.at(), walker.model(), walker.count(), walker.largest())) return walked(walker.broken());
    if (walker.step() == Walker::Step::broke) return walked(walker.broken());
  }
  return walked(walker.ended());
}

// The levels a walk passes: 0 when it meets a position the encoder never
// writes, 1 when it breaks or does not end at its last byte before that, 2
// when it decodes whole with every position the encoder's.
int level_of(bool clean, bool wide) { return wide ? 0 : clean ? 2 : 1; }

struct CandidateWalk {
  int level = 0;
  bool in_step = false;  // it walked on as the stream as it is does
  bool out_of_time = false;
};

// A candidate's walk from its checkpoint (`copy`: the stream with its change
// undone, of the CRC form), to its first position the encoder never writes
// at most: a wrong candidate decodes garbage, whose positions soon go past
// the encoder's. The stream as it is (`data`) walks beside it from the same
// checkpoint: a change that leaves every symbol as it was, and the walk at
// the same bit once past its byte (a bit of a match position's low bits,
// say), leaves the rest of the walk as it was too, and the candidate then
// ends as the stream as it is ends, with its own positions so far.
CandidateWalk walk_candidate(const uint8_t* copy, const uint8_t* data, size_t n, const Start& start,
                             uint64_t changed_byte, const AsItIs& as_it_is, Clock::time_point deadline) {
  CandidateWalk result;
  uint32_t announced = 0;
  if (const auto cannot = header_walk(copy, n, 1, announced)) {
    result.level = level_of(cannot->clean, false);
    return result;
  }
  Walker walker(copy, n, 6, start, announced);
  // The size field is the same for both, so the stream as it is walks
  // beside it; not once the change is in the header.
  std::optional<Walker> beside;
  if (changed_byte >= 6) beside.emplace(data, n, 6, start, announced);
  const uint64_t past_change = 8 * (changed_byte + 1);
  for (uint64_t steps = 0; !walker.done(); ++steps) {
    if (steps % STEPS_BETWEEN_LOOKS == STEPS_BETWEEN_LOOKS - 1 && Clock::now() > deadline) {
      result.out_of_time = true;
      return result;
    }
    const Walker::Step step = walker.step();
    if (walker.largest() > LARGEST_POSITION) return result;
    if (beside) {
      if (beside->step() != step || beside->symbol() != walker.symbol()) {
        beside.reset();
      } else if (walker.at() >= past_change) {
        if (walker.at() != beside->at()) {
          beside.reset();
        } else {
          result.level = level_of(as_it_is.walk.clean, as_it_is.any_wide && as_it_is.last_wide_step >= walker.at());
          result.in_step = true;
          return result;
        }
      }
    }
    if (step == Walker::Step::broke) {
      result.level = level_of(false, false);
      return result;
    }
  }
  result.level = level_of(walker.ended().clean, false);
  return result;
}

// The candidates of one batch walked from their checkpoints, on threads,
// each with a copy of the stream of its own in which it undoes its change.
// Those that pass keep their checkpoints for the third level.
void walk_batch(const uint8_t* data, size_t n, const AsItIs& as_it_is, std::vector<DecoderCheckpoint>& batch,
                std::vector<Candidate>& candidates, unsigned threads, Clock::time_point deadline,
                std::atomic<bool>& out_of_time, std::vector<DecoderCheckpoint>& passed) {
  std::atomic<size_t> next{0};
  on_threads(threads, batch.size(), [&] {
    std::vector<uint8_t> copy(data, data + n);
    for (size_t k; (k = next++) < batch.size();) {
      DecoderCheckpoint& from = batch[k];
      copy[static_cast<size_t>(from.byte)] ^= from.pattern;
      const CandidateWalk w = walk_candidate(copy.data(), data, n,
                                             {from.model.get(), from.stream_bit, from.count, from.largest}, from.byte,
                                             as_it_is, deadline);
      copy[static_cast<size_t>(from.byte)] ^= from.pattern;
      if (w.out_of_time) out_of_time = true;
      candidates[from.candidate].level = w.level;
      from.walked_in_step = w.in_step;
    }
  });
  for (DecoderCheckpoint& from : batch)
    if (candidates[from.candidate].level >= 2) passed.push_back(std::move(from));
  batch.clear();
}

// What the rescue measured once its sample was walked, and the time it
// forecasts from that.
struct Forecast {
  unsigned threads = 1;
  double elapsed = 0;     // so far
  double first_walk = 0;  // the walk of the stream as it is
  double sample_wall = 0; // the sample's walks, on the threads
  size_t sample_walked = 0, rest_walked = 0;  // candidates that walk, in the sample and not
  double data = 0;        // bytes of those data
  double data_before_difference = 0;  // of them, those before the stream stops being what the encoder writes
  double encode_per_byte = 0;
  size_t sample_in_step_passed = 0;  // sampled candidates that passed the walk in step
  double sample_reach = 0;           // the data each other one that passed it may encode, summed
  double sample_reach_most = 0;      // and the most of them
  // The second walk takes as long as the first; the rest's walks as long
  // as the sample's, batch for batch. The third level encodes the data of
  // the stream as it is, and the right candidate's on from its own to the
  // end; a candidate in step meets the first encoding within a kilobyte or
  // so; others encode as far as their reach, shared among the threads.
  double total() const {
    const double scale = sample_walked == 0 ? 0 : static_cast<double>(rest_walked) / static_cast<double>(sample_walked);
    const double second_walk = rest_walked == 0 ? 0 : first_walk;
    const double in_step = static_cast<double>(sample_in_step_passed) * (1 + scale) * IN_STEP_ENCODING;
    const double others = (sample_reach - sample_reach_most) * (1 + scale);
    // The right candidate lies before where the stream stops being what the
    // encoder writes, near it, and encodes from there to the end.
    const double right = data_before_difference < data ? data - data_before_difference : data / 2;
    const double recode =
        encode_per_byte * (data + std::max(right, sample_reach_most) + (in_step + others) / threads);
    return elapsed + second_walk + sample_wall * scale + recode;
  }
  static constexpr double IN_STEP_ENCODING = 1024;  // bytes a candidate in step encodes, about
};

// Two lists of candidates, each in stream order, as one.
std::vector<DecoderCheckpoint> in_stream_order(std::vector<DecoderCheckpoint> a, std::vector<DecoderCheckpoint> b) {
  std::vector<DecoderCheckpoint> all;
  all.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size())
    all.push_back(std::move(j == b.size() || (i < a.size() && a[i].candidate < b[j].candidate) ? a[i++] : b[j++]));
  return all;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr size_t SLICE = 32 << 10;

// Bytes of stream copies the threads may hold at once.
constexpr uint64_t COPIES_AT_MOST = 512u << 20;
constexpr size_t BATCH = 256;
// Candidates walked first, for the forecast: a few walks are long (a wrong
// one that meets no position the encoder never writes for a while), and
// enough of them make the sample's time steady.
constexpr size_t SAMPLE = 1024;
// Of the sampled candidates that pass the walk out of step, those whose
// reach is measured.
constexpr size_t REACHES = 32;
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

Rescue rescue_one_change(const uint8_t* data, size_t n, const Limits& limits) {
  Rescue r;
  if (n < 6) {
    r.outcome = Rescue::Outcome::not_crc_form;
    return r;
  }
  const Clock::time_point began = Clock::now();
  const Clock::time_point deadline =
      began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.seconds));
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

  std::vector<DecoderCheckpoint> batch;
  std::vector<DecoderCheckpoint> passed;
  std::atomic<bool> out_of_time{false};
  uint64_t checked = 0;
  const auto checkpoint = [&](size_t k) {
    return DecoderCheckpoint{first_data + k, bits[k].byte, bits[k].pattern, nullptr, 0, 0, 0, false};
  };
  // The candidates the walk of the stream as it is reaches, each taken into
  // the batch when `take` says so, with the model just before it (those in
  // the header start from a fresh model); the batch is walked whenever full.
  const auto walk_as_it_is = [&](const std::function<bool(size_t)>& take, AsItIs* as_it_is,
                                 const std::function<void()>& when_full) {
    size_t next = 0;
    for (; next < bits.size() && bits[next].byte < 6; ++next)
      if (take(next)) batch.push_back(checkpoint(next));
    const StepWatch keep = [&](uint64_t bit, const quelp_engine::CodecState& s, uint32_t count, unsigned largest) {
      for (; next < bits.size() && stream_bit(bits[next]) < bit + SNAPSHOT_REACH; ++next) {
        if (!take(next)) continue;
        DecoderCheckpoint from = checkpoint(next);
        if (stream_bit(bits[next]) >= bit) {
          from.model = std::make_unique<quelp_engine::CodecState>(s);
          from.stream_bit = bit;
          from.count = count;
          from.largest = largest;
        }
        batch.push_back(std::move(from));
      }
      if (batch.size() >= BATCH && when_full) when_full();
      return !out_of_time;
    };
    const Walk w = walk_symbols(data, n, 1, {}, deadline, keep, as_it_is);
    if (w.out_of_time) out_of_time = true;
    return next;  // the candidates reached
  };

  // First a sample of the candidates, spread over the stream, on the walk
  // that finds where the stream as it is breaks: their time forecasts the
  // rest's.
  const size_t stride = std::max<size_t>(1, (bits.size() + SAMPLE - 1) / SAMPLE);
  const auto sampled = [&](size_t k) { return k % stride == stride / 2 % stride; };
  AsItIs damaged;
  Forecast f;
  f.threads = threads;
  const size_t reached = walk_as_it_is(sampled, &damaged, {});
  f.first_walk = seconds_since(began);
  r.break_byte = damaged.walk.break_byte;
  for (size_t k = 0; k < reached; ++k) (sampled(k) ? f.sample_walked : f.rest_walked) += 1;
  // A word that matches names no candidate: the stream as it is decodes
  // whole, or it does not.
  if (syndrome == 0 || damaged.walk.out_of_time) {
    r.outcome = damaged.walk.out_of_time ? Rescue::Outcome::out_of_time
                : damaged.walk.clean     ? Rescue::Outcome::intact
                                         : Rescue::Outcome::none;
    return r;
  }
  // The sample walked; meanwhile the data of the stream as it is, for the
  // third level, are decoded and encoded again to where they first differ
  // from the stream, which is what the encoding costs and where candidates
  // stop passing.
  std::vector<uint8_t> decoded;
  FirstDifference first;
  double encoding = 0;
  const auto decode_and_encode = [&] {
    decoded = decoded_as_far_as_it_goes(data, n);
    const Clock::time_point encode_began = Clock::now();
    first = first_difference(data, n, decoded);
    encoding = seconds_since(encode_began);
  };
  const Clock::time_point sample_began = Clock::now();
  std::vector<DecoderCheckpoint> sample_passed;
  beside(threads > 1, decode_and_encode, [&] {
    if (!batch.empty()) {
      checked += batch.size();
      walk_batch(data, n, damaged, batch, r.candidates, std::max(1u, threads - (threads > 1)), deadline, out_of_time,
                 sample_passed);
    }
    f.sample_wall = seconds_since(sample_began);
  });
  f.data = static_cast<double>(decoded.size());
  const double encoded = static_cast<double>(std::min<uint64_t>(first.data, decoded.size()));
  // Too short an encoding times its start more than its pace.
  f.encode_per_byte = encoded >= SLICE ? encoding / encoded : encoding_seconds_per_byte(decoded, SLICE);
  f.data_before_difference = encoded;
  // The reach of the others that passed, from a few of them.
  std::vector<const DecoderCheckpoint*> others;
  for (const DecoderCheckpoint& c : sample_passed) {
    if (c.walked_in_step)
      ++f.sample_in_step_passed;
    else
      others.push_back(&c);
  }
  const size_t reach_stride = std::max<size_t>(1, (others.size() + REACHES - 1) / REACHES);
  std::vector<const DecoderCheckpoint*> measured;
  for (size_t k = reach_stride / 2; k < others.size(); k += reach_stride) measured.push_back(others[k]);
  std::vector<double> reaches(measured.size());
  std::atomic<size_t> next_reach{0};
  on_threads(threads, measured.size(), [&] {
    std::vector<uint8_t> copy(data, data + n);
    for (size_t k; (k = next_reach++) < measured.size();) {
      const DecoderCheckpoint& c = *measured[k];
      copy[static_cast<size_t>(c.byte)] ^= c.pattern;
      reaches[k] = static_cast<double>(encoding_reach(copy.data(), n, c, decoded, first));
      copy[static_cast<size_t>(c.byte)] ^= c.pattern;
    }
  });
  for (const double reach : reaches) {
    f.sample_reach += reach * static_cast<double>(reach_stride);
    f.sample_reach_most = std::max(f.sample_reach_most, reach);
  }
  f.elapsed = seconds_since(began);
  r.seconds_forecast = f.total();
  if (limits.forecast) limits.forecast(r.seconds_forecast);
  if (limits.progress) limits.progress(checked, r.candidates_total);

  // Then the others, on a second walk.
  if (f.rest_walked != 0 && !out_of_time) {
    walk_as_it_is([&](size_t k) { return !sampled(k); }, nullptr, [&] {
      checked += batch.size();
      walk_batch(data, n, damaged, batch, r.candidates, threads, deadline, out_of_time, passed);
      if (limits.progress) limits.progress(checked, r.candidates_total);
    });
    if (!batch.empty() && !out_of_time) {
      checked += batch.size();
      walk_batch(data, n, damaged, batch, r.candidates, threads, deadline, out_of_time, passed);
    }
  }
  r.candidates_walked = checked;
  if (out_of_time) {
    r.outcome = Rescue::Outcome::out_of_time;
    return r;
  }
  // In stream order for the third level: the sample's and the rest's, each
  // in order, merged.
  passed = in_stream_order(std::move(sample_passed), std::move(passed));
  // The word's own change passes as far as the data as they are walk, and
  // is encoded from the start (its data are the stream's own).
  if (word_candidate) {
    Candidate& word = r.candidates[0];
    word.level = level_of(damaged.walk.clean, damaged.any_wide);
    if (word.level >= 2)
      passed.insert(passed.begin(),
                    DecoderCheckpoint{0, word.change.byte, word.change.pattern, nullptr, 0, 0, 0, false});
  }
  // Level 3 for those that passed the others, from checkpoints of one
  // encoding.
  if (!recode_candidates(data, n, decoded, passed, threads, deadline)) {
    r.outcome = Rescue::Outcome::out_of_time;
    return r;
  }
  for (const DecoderCheckpoint& c : passed)
    if (c.encodes_to_itself) r.candidates[c.candidate].level = 3;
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
