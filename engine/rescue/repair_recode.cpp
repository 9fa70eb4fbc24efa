// The rescue's third level from checkpoints. See repair_recode.h.

#include "on_threads.h"
#include "repair_recode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "../decode/bit_reservoir.h"
#include "../decode/decode_step.h"
#include "../decode/decoder.h"
#include "../encode/encode_loop.h"
#include "../encode/code_writer.h"
#include "../common/huffman.h"
#include "../decode/stream_decoder.h"
#include "../common/failure.h"
#include "../common/stream.h"
#include "../decode/tree_top.h"
#include "repair.h"

namespace quelp_repair {

namespace {

using namespace quelp_engine;

// The data are kept after the bytes a match may reach before them: as the
// decoder's ring holds them, zeros where positions 1988 to 2047 start, then
// the spaces of positions 0 to 1987.
constexpr size_t BEFORE = RING_SIZE;
void start_before(std::vector<uint8_t>& v) {
  v.assign(BEFORE, ' ');
  std::fill(v.begin(), v.begin() + MAX_MATCH, uint8_t{0});
}

// v: the BEFORE bytes before data byte `base` (the ring as it starts where
// the data have none), then data[base, upto).
void window_before(std::vector<uint8_t>& v, const std::vector<uint8_t>& data, size_t base, size_t upto) {
  if (base >= BEFORE) {
    v.assign(data.begin() + static_cast<std::ptrdiff_t>(base - BEFORE), data.begin() + static_cast<std::ptrdiff_t>(upto));
    return;
  }
  start_before(v);
  v.insert(v.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(upto));
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(base));
}

// The encoder's output compared with the stream it should give (the
// damaged stream with the candidate's bit flipped back), byte by byte.
struct Compared {
  const uint8_t* expected = nullptr;
  size_t n = 0;
  uint64_t at = 6;  // the header is the candidate's own
  uint64_t flip_byte = UINT64_MAX;
  uint8_t flip_mask = 0;
  uint64_t first_difference = UINT64_MAX;
  void put(uint8_t byte) {
    const bool same = at < n && static_cast<uint8_t>(expected[at] ^ (at == flip_byte ? flip_mask : 0)) == byte;
    if (!same && first_difference == UINT64_MAX) first_difference = at;
    ++at;
  }
  bool differs() const { return first_difference != UINT64_MAX; }
};
struct CompareOut {
  Compared* c;
  void operator()(uint16_t byte) const { c->put(static_cast<uint8_t>(byte)); }
};

// The coding steps of the encoding loop, written through the comparison;
// `stop` says when to pause (a checkpoint is due, or the output differs).
// One type for every encoding here, so that the loop is compiled once.
struct CheckingCoder {
  CodecState& s;
  const CompareOut& put;
  std::function<bool()> stop;
  void start(int16_t filled) { s.TEXTSIZE = static_cast<uint32_t>(filled); }
  void literal(uint8_t c) { encode_char(s, put, c); }
  void match(int16_t length, int16_t position) {
    encode_char(s, put, static_cast<uint16_t>(length + 253));
    encode_position(s, put, static_cast<uint16_t>(position));
  }
  void read(int16_t bytes) { s.TEXTSIZE += static_cast<uint32_t>(bytes); }
  bool stop_here() { return stop(); }
};


// A candidate's data from data byte `base` on: the part it shares with the
// damaged stream, then decoded from its checkpoint as the encoder reads
// them. The window before `base` is all that a match can reach.
struct LazyData {
  std::vector<uint8_t>& v;  // the BEFORE bytes before data byte `base`, then the data from it
  size_t base;
  size_t at;                // the next data byte the encoder reads
  uint32_t total;           // the size the candidate announces
  quelp_stream::Source source;
  uint16_t crc = 0;
  CodecState& model;
  BitReservoir in;
  TopOfTree top;
  std::vector<size_t>* literals = nullptr;  // when given, the data bytes that come as literals
  LazyData(std::vector<uint8_t>& data, size_t first, size_t from, uint32_t size, const uint8_t* stream, size_t n,
           uint64_t bit, CodecState& m)
      : v(data), base(first), at(from), total(size), source(stream + bit / 8, n - static_cast<size_t>(bit / 8)), model(m), in(source, crc), top(m) {
    if (bit % 8 != 0) {
      in.ensure(8);
      in.drop(static_cast<unsigned>(bit % 8));
    }
  }
  size_t made() const { return base + v.size() - BEFORE; }
  int next() {
    if (at >= total) return EOF;
    while (at >= made()) step();
    return v[BEFORE + at++ - base];
  }
  // One coding step of the decoder onto the data (the walk found them sound).
  void step() {
    const int16_t c = decode_symbol<BlockScan::plain>(model, in, top);
    if (c < 256) {
      if (literals != nullptr) literals->push_back(made());
      v.push_back(static_cast<uint8_t>(c));
      return;
    }
    const size_t distance = (static_cast<unsigned>(decode_position(in)) & (RING_SIZE - 1)) + 1u;
    const size_t length = std::min<size_t>(static_cast<size_t>(c - 253), total - made());
    for (size_t i = 0; i < length; ++i) v.push_back(v[v.size() - distance]);
  }
};

// The state's trees, reading a candidate's data (or, made whole in advance,
// the damaged stream's).
struct ReadingDictionary : StateTrees {
  LazyData& bytes;
  int read() { return bytes.next(); }
};

// The encoder's state just before a candidate's step, from the reference.
struct EncoderCheckpoint {
  std::unique_ptr<CodecState> state;  // null: encode from the start
  LoopPosition at;
  uint64_t read = 0;
  uint64_t written = 6;
  bool prefix_differs = false;  // what it wrote so far is not the stream's
};

// The encoding of the damaged stream's data: the encoder's state just
// before each candidate's step, and where its output first differs from the
// damaged stream.
struct Reference {
  std::vector<EncoderCheckpoint> kept;  // for each candidate
  uint64_t first_difference = UINT64_MAX;
  uint64_t first_difference_data = UINT64_MAX;  // the data read by then
  bool whole = false;  // it gave the damaged stream itself, to its last byte
};

// One encoding of the damaged stream's data, pausing just before each
// candidate's step to keep the encoder's state: the next step reads at most
// MAX_MATCH bytes and writes a few, so a pause is due once that much more
// could pass the candidate's data or its byte.
//
// With `to_first_difference`, it stops where its output first differs.
Reference reference_checkpoints(const uint8_t* data, size_t n, const std::vector<uint8_t>& decoded,
                                const std::vector<DecoderCheckpoint>& candidates, bool to_first_difference = false) {
  Reference ref;
  std::vector<EncoderCheckpoint>& kept = ref.kept;
  kept.resize(candidates.size());
  const auto s = std::make_unique<CodecState>();
  const auto unused_model = std::make_unique<CodecState>();
  std::vector<uint8_t> whole;
  window_before(whole, decoded, 0, decoded.size());
  LazyData bytes(whole, 0, 0, static_cast<uint32_t>(decoded.size()), data, n, 8 * 6, *unused_model);
  ReadingDictionary dictionary{{*s}, bytes};
  Compared compared{data, n};
  const CompareOut put{&compared};
  size_t next = 0;
  while (next < candidates.size() && candidates[next].model == nullptr) ++next;
  const auto due = [&] {
    if (next >= candidates.size()) return false;
    const DecoderCheckpoint& c = candidates[next];
    return bytes.at + MAX_MATCH > c.count || compared.at + 8 > c.byte;
  };
  CheckingCoder coder{*s, put, [&] { return due() || (to_first_difference && compared.differs()); }};
  LoopPosition at;
  start_loop(*s, dictionary, coder, at);
  for (;;) {
    while (due()) {
      const DecoderCheckpoint& c = candidates[next];
      // Kept only while the reference has read no byte past the
      // candidate's step and not reached the end of its data: a candidate's
      // data may go on where the damaged stream's stop.
      if (bytes.at <= c.count && compared.at <= c.byte && bytes.at < decoded.size())
        kept[next] = {std::make_unique<CodecState>(*s), at, bytes.at, compared.at,
                      compared.first_difference < compared.at};
      do ++next;
      while (next < candidates.size() && candidates[next].model == nullptr);
    }
    if (run_steps(*s, dictionary, coder, at)) break;
    if (to_first_difference && compared.differs()) {
      ref.first_difference = compared.first_difference;
      ref.first_difference_data = bytes.at;
      return ref;
    }
  }
  if (!decoded.empty()) encode_end(*s, put);
  ref.first_difference = compared.first_difference;
  if (compared.differs()) ref.first_difference_data = bytes.at;
  ref.whole = !compared.differs() && compared.at == n && bytes.at == size_field(data + 2);
  return ref;
}

// Whether two encoders' states give the same steps from here on, their data
// alike: the ring, the trees, the model, the match in hand and the bits not
// yet written.
bool same_encoder(const CodecState& a, const CodecState& b) {
  return a.MATCH_POSITION == b.MATCH_POSITION && a.MATCH_LENGTH == b.MATCH_LENGTH && a.PUTBUF == b.PUTBUF &&
         a.PUTLEN == b.PUTLEN && std::memcmp(a.TEXT_BUF, b.TEXT_BUF, sizeof a.TEXT_BUF) == 0 &&
         std::memcmp(a.LSON, b.LSON, sizeof a.LSON) == 0 && std::memcmp(a.RSON, b.RSON, sizeof a.RSON) == 0 &&
         std::memcmp(a.DAD, b.DAD, sizeof a.DAD) == 0 && std::memcmp(a.FREQ, b.FREQ, sizeof a.FREQ) == 0 &&
         std::memcmp(a.PRNT, b.PRNT, sizeof a.PRNT) == 0 && std::memcmp(a.SON, b.SON, sizeof a.SON) == 0;
}

constexpr uint64_t STEPS_BETWEEN_LOOKS = 4096;

// Whether the candidate's data encode to its stream, from the checkpoint.
// `copy` is the damaged stream with the candidate's bit flipped; `data` a
// buffer of this thread's.
//
// A candidate whose walk went on as the damaged stream's decodes the same
// symbols from the same bits after its byte; once its encoder's state and
// its last RING_SIZE data bytes are those of the reference at a later
// candidate's checkpoint, everything after is the reference's too, and it
// ends as the reference ends.
bool encodes_to_itself(const uint8_t* copy, size_t n, const DecoderCheckpoint& c, const Reference& ref, size_t k,
                       const std::vector<uint8_t>& decoded, std::vector<uint8_t>& v, Clock::time_point deadline,
                       bool& late) {
  const EncoderCheckpoint& from = ref.kept[k];
  if (from.prefix_differs) return false;
  const auto model = std::make_unique<CodecState>();
  const auto s = std::make_unique<CodecState>();
  const uint32_t total = size_field(copy + 2);
  uint64_t stream_bit = 8 * 6;
  size_t base = 0;
  if (c.model != nullptr && from.state != nullptr) {
    *model = *c.model;
    stream_bit = c.stream_bit;
    base = std::min<size_t>(static_cast<size_t>(from.read), c.count);
    window_before(v, decoded, base, c.count);
    *s = *from.state;
  } else {
    start_before(v);
    start_huff(*model);
  }
  model->TEXTSIZE = total;
  LazyData bytes(v, base, from.state != nullptr ? static_cast<size_t>(from.read) : 0, total, copy, n, stream_bit,
                 *model);
  ReadingDictionary dictionary{{*s}, bytes};
  Compared compared{copy, n, from.state != nullptr ? from.written : 6};
  const CompareOut put{&compared};
  uint64_t steps = 0;
  // The next checkpoint of the reference where the two may meet.
  size_t meet = k + 1;
  const auto meeting = [&] {
    while (meet < ref.kept.size() &&
           (ref.kept[meet].state == nullptr || ref.kept[meet].read < bytes.at || ref.kept[meet].prefix_differs))
      ++meet;
    return c.walked_in_step && meet < ref.kept.size() && ref.kept[meet].read == bytes.at &&
           ref.kept[meet].written == compared.at && compared.at > c.byte;
  };
  CheckingCoder coder{*s, put, [&] {
                         if (++steps % STEPS_BETWEEN_LOOKS == 0 && Clock::now() > deadline) late = true;
                         return compared.differs() || late || meeting();
                       }};
  LoopPosition at = from.at;
  if (from.state == nullptr) start_loop(*s, dictionary, coder, at);
  while (total != 0 && !run_steps(*s, dictionary, coder, at)) {
    if (compared.differs() || late) return false;
    const EncoderCheckpoint& there = ref.kept[meet++];
    const size_t made = bytes.made();
    if (at.s == there.at.s && at.r == there.at.r && at.len == there.at.len && same_encoder(*s, *there.state) &&
        made <= decoded.size() && made >= bytes.base + RING_SIZE &&
        std::equal(v.end() - RING_SIZE, v.end(), decoded.begin() + static_cast<std::ptrdiff_t>(made - RING_SIZE))) {
      return ref.whole;
    }
  }
  if (total != 0) encode_end(*s, put);
  return !compared.differs() && compared.at == n && bytes.at == total;
}

}  // namespace

FirstDifference first_difference(const uint8_t* data, size_t n, const std::vector<uint8_t>& decoded) {
  const Reference ref = reference_checkpoints(data, n, decoded, {}, true);
  return {ref.first_difference, ref.first_difference_data};
}

namespace {

constexpr uint64_t NEAR = 1024;  // bytes a candidate encodes before it differs, mostly

// The reach from the candidate's data alone (see encoding_reach).
uint64_t reach_of_data(const uint8_t* copy, size_t n, const DecoderCheckpoint& c, const std::vector<uint8_t>& decoded) {
  if (c.model == nullptr || c.count > decoded.size()) return decoded.size();
  const uint32_t total = size_field(copy + 2);
  if (c.count >= total) return 0;
  std::vector<uint8_t> v;
  window_before(v, decoded, c.count, c.count);
  CodecState model = *c.model;
  model.TEXTSIZE = total;
  std::vector<size_t> literals;
  LazyData data(v, c.count, c.count, total, copy, n, c.stream_bit, model);
  data.literals = &literals;
  while (data.made() < total) data.step();
  // Each literal's three bytes looked for among the window's, by a hash of
  // them; the window here stays well inside the encoder's.
  constexpr size_t REACH = LARGEST_POSITION - 2 * MAX_MATCH;
  std::vector<uint32_t> last(1 << 16, UINT32_MAX);
  const auto at = [&](size_t i) { return v[BEFORE + i - c.count]; };
  // Data that are mostly the damaged stream's, or those data moved by a
  // few bytes (a changed literal or match length, the rest in step), are
  // encoded as the damaged stream's are, to the end.
  const size_t probe = std::min<size_t>(total - c.count, 256);
  for (int shift = -MAX_MATCH; shift <= MAX_MATCH; ++shift) {
    size_t same = 0;
    for (size_t i = total - probe; i < total; ++i) {
      const auto j = static_cast<ptrdiff_t>(i) + shift;
      same += j >= 0 && static_cast<size_t>(j) < decoded.size() && at(i) == decoded[static_cast<size_t>(j)];
    }
    if (2 * same > probe) return total - c.count;
  }
  const auto byte = [&](size_t k) -> uint32_t { return k >= c.count ? at(k) : decoded[k]; };
  size_t next_literal = 0;
  for (size_t i = c.count >= REACH ? c.count - REACH : 0; i + 2 < total; ++i) {
    const uint32_t h = ((byte(i) * 506832829u) ^ (byte(i + 1) << 8) ^ byte(i + 2)) & 0xFFFF;
    while (next_literal < literals.size() && literals[next_literal] < i) ++next_literal;
    if (next_literal < literals.size() && literals[next_literal] == i && last[h] != UINT32_MAX && i - last[h] <= REACH) {
      const size_t j = last[h];
      if (byte(j) == byte(i) && byte(j + 1) == byte(i + 1) && byte(j + 2) == byte(i + 2)) return i - c.count;
    }
    last[h] = static_cast<uint32_t>(i);
  }
  return total - c.count;
}

}  // namespace

uint64_t encoding_reach(const uint8_t* copy, size_t n, const DecoderCheckpoint& c, const std::vector<uint8_t>& decoded,
                        const FirstDifference& first) {
  // Where the damaged stream stops being what the encoder writes, any
  // other candidate's encoding differs from its stream too (it writes the
  // damage there): those after it stop at once, and those before it, on
  // data of that kind (compressible, the damage visible to the encoder),
  // mostly at their own change.
  if (first.byte != UINT64_MAX) return c.count >= first.data ? 0 : std::min<uint64_t>(first.data - c.count, NEAR);
  return reach_of_data(copy, n, c, decoded);
}

std::vector<uint8_t> decoded_as_far_as_it_goes(const uint8_t* data, size_t n) {
  if (n < 6) return {};
  std::vector<uint8_t> decoded(static_cast<size_t>(
      std::min<uint64_t>(size_field(data + 2), (n - 6) * MAX_BYTES_PER_CODE_BYTE)));
  // The decoder fed the whole stream: its data up to a failure, whatever
  // the failure (a mismatched word among them).
  const auto decoder = std::make_unique<StreamDecoder>();
  decoder->start(1);
  size_t taken = 0, made = 0;
  for (;;) {
    size_t used = 0, wrote = 0;
    try {
      const auto progress =
          decoder->run(data + taken, n - taken, used, decoded.data() + made, decoded.size() - made, wrote, true);
      taken += used;
      made += wrote;
      if (progress == StreamDecoder::Progress::done || progress == StreamDecoder::Progress::stopped ||
          (used == 0 && wrote == 0 && progress != StreamDecoder::Progress::header_read))
        break;
    } catch (const EngineFailure&) {
      made += wrote;  // the bytes before the failure are out
      break;
    }
  }
  decoded.resize(made);
  return decoded;
}

double encoding_seconds_per_byte(const std::vector<uint8_t>& decoded, size_t slice) {
  slice = std::min(slice, decoded.size());
  if (slice == 0) return 0;
  const std::vector<uint8_t> part(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(slice));
  std::vector<uint8_t> nothing(6);
  const auto began = Clock::now();
  // Compared with a stream of nothing, it never stops for a difference.
  reference_checkpoints(nothing.data(), nothing.size(), part, {});
  return std::chrono::duration<double>(Clock::now() - began).count() / static_cast<double>(slice);
}

bool recode_candidates(const uint8_t* data, size_t n, const std::vector<uint8_t>& decoded,
                       std::vector<DecoderCheckpoint>& candidates, unsigned threads, Clock::time_point deadline) {
  if (candidates.empty()) return true;
  const Reference ref = reference_checkpoints(data, n, decoded, candidates);
  std::atomic<size_t> next{0};
  std::atomic<bool> late{false};
  const auto work = [&] {
    std::vector<uint8_t> copy(data, data + n), v;
    bool too_late = false;
    for (size_t k; (k = next++) < candidates.size() && !too_late;) {
      DecoderCheckpoint& c = candidates[k];
      copy[static_cast<size_t>(c.byte)] ^= c.pattern;
      // A checkpoint past what the damaged stream decoded to has no data.
      const bool usable = c.model == nullptr || c.count <= decoded.size();
      c.encodes_to_itself = usable && encodes_to_itself(copy.data(), n, c, ref, k, decoded, v, deadline, too_late);
      copy[static_cast<size_t>(c.byte)] ^= c.pattern;
    }
    if (too_late) late = true;
  };
  on_threads(threads, candidates.size(), work);
  return !late;
}


}  // namespace quelp_repair
