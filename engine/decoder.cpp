// The decoding runs: the bit reservoir, the table of the code tree's top,
// the output windows, the loop on a whole stream and the streaming decoder.
// See decoder.h.

#include "decoder.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <optional>

#include "dictionary_walk.h"
#include "huffman.h"

namespace quelp_engine {

using quelp_stream::InputEnd;
using quelp_stream::Sink;
using quelp_stream::Source;

namespace {

inline uint64_t load_big_endian(const uint8_t* p) {
  return quelp_dictionary::big_endian(quelp_dictionary::native_word(p));
}

// The decoding loop's reader: up to 64 bits ahead of the decoding, where
// GETBIT and GETBYTE keep at most 16. It takes up to 8 bytes at a time from
// the source's buffer, folds every byte it takes into the CRC, as crc_fgetc
// does (in blocks), and, like GETBIT and GETBYTE, supplies zero bytes past
// the end and counts them.
//
// Reading ahead must not change what the decoder reports:
//  - The CRC covers exactly the bytes of which a bit was used: the bytes
//    read ahead but wholly unused are taken out of it at the end.
//  - A read error is held back until the point where a reader that keeps 9
//    to 16 bits would have tried that byte: when a step leaves fewer real
//    bits than that reader's refill needs (see read_error_reached).
//
// Fed in chunks (more_may_come), it never asks the source for a byte that
// is not buffered, so that the end of a chunk is not taken for the end of
// the stream, and gives back the whole bytes it read ahead when a run stops.
class BitReservoir {
 public:
  BitReservoir(Source& in, uint16_t& crc) : in_(in), crc_(crc) {}
  // At least `need` bits pending (need <= 57), zeros past the end.
  void ensure(unsigned need) {
    if (count_ < need) refill();
  }
  unsigned bit() {
    if (count_ == 0) refill();
    const auto b = static_cast<unsigned>(bits_ >> 63);
    bits_ <<= 1;
    --count_;
    return b;
  }
  // The next n bits (1 <= n <= 32, and at least n pending), left in place.
  unsigned peek(unsigned n) const { return static_cast<unsigned>(bits_ >> (64 - n)); }
  void drop(unsigned n) {
    bits_ <<= n;
    count_ -= n;
  }
  unsigned take(unsigned n) {
    const unsigned v = peek(n);
    drop(n);
    return v;
  }
  // True once the input gave its end (or failed): only then can the two
  // tests below be true.
  bool ended() const { return ended_; }
  // True once the decoder has used a bit that is not in the input.
  bool used_bits_past_end() const { return pad_ != 0 && count_ < 8u * pad_; }
  // True when a read failed and a reader that refills to 9..16 bits would
  // have tried the failing byte by now: after a literal, when fewer than 8
  // real bits are left (its last bit needed 9); after a length symbol whose
  // position is still to come, when fewer than 17 are (the position's two
  // refills need 9 before and 9 after its first 8 bits).
  bool read_error_reached(bool position_follows) const {
    return read_failed_ && real_pending() < (position_follows ? 17 : 8);
  }
  // Leaves in the CRC the CRC of the bytes used: every byte taken, less the
  // ones read ahead but wholly unused (at most 8, the last ones taken).
  void finish_crc() {
    fold_taken();
    for (int64_t unused = real_pending() / 8, i = 0; i < unused; ++i)
      crc_unfold(crc_, static_cast<unsigned>(recent_ >> (8 * i)) & 0xFF);
  }

  // ---- Fed in chunks ----
  void more_may_come(bool more) { more_may_come_ = more; }
  // The source's buffer is about to move, and has moved.
  void before_move() { fold_taken(); }
  void after_move() { fold_from_ = in_.buffered(); }
  // The whole bytes read ahead and not used go back to the source, and out
  // of the CRC; the zero bytes supplied past the end go, and the end with
  // them: what is given back is read again, and more may follow it. Only
  // the bits of the last byte partly used stay pending. (A decoder that
  // has used a bit past the end has failed and gives nothing back.)
  void give_back() {
    fold_taken();
    const int64_t real = real_pending();
    if (real < 0) return;
    const auto k = static_cast<unsigned>(real / 8);
    for (unsigned i = 0; i < k; ++i) crc_unfold(crc_, static_cast<unsigned>(recent_ >> (8 * i)) & 0xFF);
    recent_ = k == 8 ? 0 : recent_ >> (8 * k);
    count_ = static_cast<unsigned>(real) - 8 * k;
    bits_ = count_ == 0 ? 0 : bits_ & (~uint64_t{0} << (64 - count_));
    pad_ = 0;
    if (!read_failed_) ended_ = false;
    in_.unskip(k);
    fold_from_ = in_.buffered();
  }
  // No bit pending is 1 (after give_back: the unused bits of the last byte).
  bool pending_bits_are_zero() const { return bits_ == 0; }
  // True when the bits of the next coding step (its symbol, and for a match
  // its position) are all pending or buffered: DECODECHAR's walk and the
  // position's first 8 bits, read without taking them.
  bool next_step_fits(const CodecState& s) const {
    const uint64_t available = count_ + 8 * uint64_t{in_.buffered_size()};
    uint64_t used = 0;
    unsigned n = static_cast<uint16_t>(s.SON[ROOT_NODE]);
    while (n < TREE_SIZE) {
      if (used >= available) return false;
      n = static_cast<uint16_t>(s.SON[n + bit_at(used++)]);
    }
    if (n - TREE_SIZE < 256) return true;
    if (used + 8 > available) return false;
    unsigned v = 0;
    for (unsigned i = 0; i < 8; ++i) v = v << 1 | bit_at(used + i);
    return used + D_LEN[v] + 6 <= available;
  }

 private:
  int64_t real_pending() const { return static_cast<int64_t>(count_) - 8 * static_cast<int64_t>(pad_); }
  unsigned bit_at(uint64_t i) const {
    if (i < count_) return static_cast<unsigned>(bits_ >> (63 - i)) & 1;
    const uint64_t j = i - count_;
    return static_cast<unsigned>(in_.buffered()[j / 8] >> (7 - j % 8)) & 1;
  }

  // Bytes are folded into the CRC in blocks, from the source's buffer,
  // before that buffer can be refilled.
  void fold_taken() {
    const uint8_t* const at = in_.buffered();
    crc_fold_block(crc_, fold_from_, static_cast<size_t>(at - fold_from_));
    fold_from_ = at;
  }
  void remember(uint64_t bytes, unsigned n) { recent_ = n == 8 ? bytes : (recent_ << (8 * n)) | bytes; }

  // Whole bytes up to 57..64 pending bits. From the source's buffer, 8 bytes
  // are loaded at once: the bits below the bytes taken are the top bits of
  // the next byte, which the next refill puts in the very same places.
  void refill() {
    if (!ended_ && in_.buffered_size() >= 8) {
      const uint64_t word = load_big_endian(in_.buffered());
      const unsigned bytes = (64 - count_) / 8;
      bits_ |= word >> count_;
      remember(word >> (64 - 8 * bytes), bytes);
      in_.skip(bytes);
      count_ += 8 * bytes;
      return;
    }
    while (count_ <= 56) {
      unsigned byte = 0;
      if (!ended_) {
        if (more_may_come_ && in_.buffered_size() == 0) return;
        fold_taken();  // the source may refill its buffer now
        const int c = in_.next_byte();
        if (c == EOF) {
          ended_ = true;
          read_failed_ = in_.end() == InputEnd::read_error;
        } else {
          byte = static_cast<unsigned>(c);
          crc_fold(crc_, byte);
          remember(byte, 1);
        }
        fold_from_ = in_.buffered();
      }
      if (ended_) ++pad_;
      bits_ |= static_cast<uint64_t>(byte) << (56 - count_);
      count_ += 8;
    }
  }

  Source& in_;
  uint16_t& crc_;
  uint64_t bits_ = 0;    // pending bits, the next one in bit 63
  unsigned count_ = 0;   // how many
  uint32_t pad_ = 0;     // zero bytes supplied past the end
  bool ended_ = false;   // the input gave EOF (or failed)
  bool read_failed_ = false;
  bool more_may_come_ = false;
  uint64_t recent_ = 0;                       // the last 8 of them, the last one lowest
  const uint8_t* fold_from_ = in_.buffered();  // the first byte taken but not folded
};

// The positions that a symbol's walk passed, from the root's child down to
// the leaf: the update climbs them again without following PRNT (one load
// waiting on the other), as long as nothing moves.
struct TreePath {
  static constexpr unsigned KEPT = 32;  // deeper paths (none the tree can hold) climb by PRNT
  const uint16_t* top = nullptr;        // the first levels, as the table keeps them
  unsigned top_depth = 0;
  uint16_t deep[KEPT];  // the levels below them
  unsigned deep_depth = 0;
};

// The top of the code tree as a table: for the next TOP_BITS bits of the
// stream, the position that DECODECHAR's walk reaches after them, or the
// leaf where it ends first, and how many bits that took; the walk goes on
// from there with whatever stands at that position now. The table follows
// only the child links of internal nodes fewer than TOP_BITS levels below
// the root; when the update's exchange changes such a link, the entries
// whose bits lead through that node are marked, and worked out again before
// the next symbol (the rebuild marks them all). Measured on the corpus x 3: 6 bits paid best
// (with 7 and 8 bits, more entries went stale than the table saved).
class TopOfTree {
 public:
  static constexpr unsigned TOP_BITS = 6;
  static constexpr unsigned ENTRIES = 1u << TOP_BITS;

  explicit TopOfTree(const CodecState& s) : s_(s) { mark_all_stale(); }

  void mark_all_stale() { mark_range(0, ENTRIES); }
  // DECODECHAR's walk through the table and on from there: the symbol's
  // leaf, and the positions on the way to it.
  unsigned walk(BitReservoir& in, TreePath& path) {
    if (any_stale_) refresh();
    const unsigned b = in.peek(TOP_BITS);
    in.drop(bits_[b]);
    path.top = path_[b];
    path.top_depth = bits_[b];
    unsigned deep = 0;
    unsigned node = end_[b];
    unsigned n = static_cast<uint16_t>(s_.SON[node]);
    while (n < TREE_SIZE) {
      node = n + in.bit();
      if (deep < TreePath::KEPT) path.deep[deep] = static_cast<uint16_t>(node);
      ++deep;
      n = static_cast<uint16_t>(s_.SON[node]);
    }
    path.deep_depth = deep;
    return n;
  }
  // The update's exchange of the subtrees at positions n and l, before it
  // happens: their child links change. The table never follows a leaf's
  // link (walk() reads whatever stands at the position it ends at), so the
  // exchange of two leaves, the most common one, marks nothing; when an
  // internal node is involved, both positions are marked (a leaf's position
  // that becomes internal lets the table reach further again).
  void exchanged(int n, int l) {
    if (s_.SON[n] < TREE_SIZE || s_.SON[l] < TREE_SIZE) {
      mark_through(n);
      mark_through(l);
    }
  }

 private:
  // Marks the entries whose bits lead through the position, when it is
  // fewer than TOP_BITS levels down: its parity and its ancestors' are the
  // first bits of every such entry.
  void mark_through(int position) {
    unsigned prefix = 0;
    for (unsigned depth = 0; depth < TOP_BITS; ++depth) {
      if (position == ROOT_NODE) {
        const unsigned span = ENTRIES >> depth;  // entries under the node
        mark_range(prefix * span, span);
        return;
      }
      prefix |= static_cast<unsigned>(position & 1) << depth;
      position = s_.PRNT[position];
    }
  }
  // Entries first to first + count - 1: a power of two, aligned to itself.
  void mark_range(unsigned first, unsigned count) {
    any_stale_ = true;
    if (count >= 64) {
      for (unsigned w = first / 64; w < (first + count) / 64; ++w) stale_[w] = ~uint64_t{0};
      return;
    }
    stale_[first / 64] |= ((uint64_t{1} << count) - 1) << (first % 64);
  }
  void refresh() {
    for (unsigned w = 0; w < WORDS; ++w) {
      for (uint64_t stale = stale_[w]; stale != 0; stale &= stale - 1) {
        const auto b = 64 * w + static_cast<unsigned>(std::countr_zero(stale));
        refresh_entry(b);
      }
      stale_[w] = 0;
    }
    any_stale_ = false;
  }
  void refresh_entry(unsigned b) {
    unsigned node = ROOT_NODE;
    unsigned used = 0;
    while (used < TOP_BITS && s_.SON[node] < TREE_SIZE) {
      node = static_cast<unsigned>(s_.SON[node]) + ((b >> (TOP_BITS - 1 - used)) & 1);
      path_[b][used] = static_cast<uint16_t>(node);
      ++used;
    }
    end_[b] = static_cast<uint16_t>(node);
    bits_[b] = static_cast<uint8_t>(used);
  }

  const CodecState& s_;
  uint16_t end_[ENTRIES] = {};             // a leaf, or a node TOP_BITS levels down
  uint16_t path_[ENTRIES][TOP_BITS] = {};  // the positions on the way there
  uint8_t bits_[ENTRIES] = {};
  static constexpr unsigned WORDS = (ENTRIES + 63) / 64;
  uint64_t stale_[WORDS] = {};  // entry b is stale when its bit is set
  bool any_stale_ = false;
};

// The update from a node that has to move, kept out of the loop: most
// symbols are counted in place, and the loop stays small (with it inlined,
// decoding the corpus once took 248M instructions, against 225M). A young
// tree's blocks of equal counts are long, and its update scans them eight
// at a time (a 1 KB decode 22% fewer instructions); an old tree's are short,
// and the loop for it calls the plain update only (with both in one
// function, the corpus decoded 4% slower).
template <BlockScan S>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void update_watched(CodecState& s, int n, TopOfTree& top) {
  const auto watch = [&top](int a, int b) { top.exchanged(a, b); };
  update_from<decltype(watch), Links::sign_extended, S>(s, n, watch);
}

// DECODECHAR on the reservoir, its first bits through the table. A tree
// deeper than the bits ensured refills inside the walk. The update counts
// the path in place up to the first node that has to move, and goes on
// from there as UPDATE does.
template <BlockScan S>
QUELP_HOT int16_t decode_symbol(CodecState& s, BitReservoir& in, TopOfTree& top) {
  in.ensure(40);
  TreePath path;
  const auto symbol = static_cast<int16_t>(top.walk(in, path) - TREE_SIZE);
  if (s.FREQ[ROOT_NODE] == FREQ_LIMIT) {
    rebuild_tree(s);
    top.mark_all_stale();
    update_watched<S>(s, s.PRNT[symbol + TREE_SIZE], top);
    return symbol;
  }
  if (path.deep_depth > TreePath::KEPT) {
    update_watched<S>(s, s.PRNT[symbol + TREE_SIZE], top);
    return symbol;
  }
  // Counted in place while the count stays below the next position's: once
  // it would pass it, the node moves, and the rest is UPDATE's.
  const auto count_in_place = [&](const uint16_t* levels, unsigned depth) {
    for (unsigned i = depth; i-- > 0;) {
      const unsigned n = levels[i];
      if (s.FREQ[n] == s.FREQ[n + 1]) {
        update_watched<S>(s, static_cast<int>(n), top);
        return false;
      }
      ++s.FREQ[n];
    }
    return true;
  };
  if (count_in_place(path.deep, path.deep_depth) && count_in_place(path.top, path.top_depth))
    ++s.FREQ[ROOT_NODE];  // the root has the sentinel after it: it never moves
  return symbol;
}

// DECODEPOSITION on the reservoir: the upper 6 bits from the first 8, then
// the 1 to 6 lower bits that the first 8 did not hold.
QUELP_HOT int16_t decode_position(BitReservoir& in) {
  in.ensure(14);
  unsigned v = in.take(8);
  const unsigned upper = static_cast<unsigned>(D_CODE[v]) << 6;
  const unsigned n = D_LEN[v] - 2u;
  v = (v << n) | in.take(n);
  return static_cast<int16_t>(upper | (v & 0x3F));
}

// The decoder's ring, unrolled: the output is written into a straight buffer
// after the RING_SIZE bytes that precede it, so that a match is copied with
// no wrap-around and the output goes out in blocks.
class WindowBytes {
 public:
  void literal(uint8_t c) { *at_++ = c; }
  // Copies `length` bytes from `distance` back, each byte after the one
  // before it (a match may overlap itself).
  void match(unsigned distance, unsigned length) {
    const uint8_t* from = at_ - distance;
    if (distance >= 8) {
      // Whole words: every word read lies before the one written. Up to 7
      // bytes beyond the match are written too, and overwritten later.
      for (unsigned k = 0; k < length; k += 8) std::memcpy(at_ + k, from + k, 8);
    } else if (distance == 1) {
      std::memset(at_, *from, length);
    } else {
      for (unsigned k = 0; k < length; ++k) at_[k] = from[k];
    }
    at_ += length;
  }

 protected:
  // Room after a block for the last step's match and its overrun.
  static constexpr size_t STEP_ROOM = MAX_MATCH + 8;
  // The history before ring position RING_START: positions RING_START to
  // 2047 (what the ring holds there), then 0 to RING_START - 1.
  void start(uint8_t* buffer, const uint8_t* ring) {
    for (int i = 0; i < RING_SIZE; ++i) buffer[i] = ring[(RING_START + i) & (RING_SIZE - 1)];
    at_ = buffer + RING_SIZE;
  }
  // Keeps the last RING_SIZE bytes as the history of what comes next.
  void slide(uint8_t* buffer) {
    std::memmove(buffer, at_ - RING_SIZE, RING_SIZE);
    at_ = buffer + RING_SIZE;
  }
  uint8_t* at_ = nullptr;  // where the next byte goes
};

// The window of a whole run, written to a sink a block at a time. On the
// way out the last RING_SIZE bytes go back into the ring, as the ring would
// hold them.
class OutputWindow : public WindowBytes {
 public:
  static constexpr size_t BLOCK = 64 * 1024;

  OutputWindow(CodecState& s, Sink& out)
      : s_(s), out_(out), buffer_(std::make_unique_for_overwrite<uint8_t[]>(SIZE)) {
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

// The ring starts as spaces; the positions that no byte has reached yet
// hold what a fresh process holds there, zeros, whatever an earlier run
// left: a damaged stream may copy from them, and must read nothing of
// another stream.
void start_ring(CodecState& s) {
  std::memset(s.TEXT_BUF, ' ', RING_START);
  std::memset(s.TEXT_BUF + RING_START, 0, MAX_MATCH);
}

// One coding step: a literal or a match into the window. A step that needs
// bits past the end of the stream, or a match past the announced size, is
// a failure (the window keeps the bytes up to it).
template <class Window, BlockScan S = BlockScan::plain>
QUELP_HOT void decode_step(CodecState& s, BitReservoir& in, TopOfTree& top, Window& window, uint32_t& count) {
  const int16_t c = decode_symbol<S>(s, in, top);
  if (c < 256) {
    if (in.ended()) {
      if (in.read_error_reached(false)) fail(s, Failure::read_error);
      if (in.used_bits_past_end()) fail(s, Failure::truncated);
    }
    window.literal(static_cast<uint8_t>(c));
    ++count;
    return;
  }
  if (in.ended() && in.read_error_reached(true)) fail(s, Failure::read_error);
  const unsigned distance = (static_cast<unsigned>(decode_position(in)) & (RING_SIZE - 1)) + 1;
  unsigned j = static_cast<unsigned>(c - 253);
  if (in.ended() && in.used_bits_past_end()) fail(s, Failure::truncated);
  // A match that runs past the announced size is damage: the output stops
  // at that size.
  const bool overrun = j > s.TEXTSIZE - count;
  if (overrun) j = s.TEXTSIZE - count;
  window.match(distance, j);
  count += j;
  if (overrun) fail(s, Failure::damaged);
}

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
    crc_read = static_cast<uint16_t>(word[0] | (word[1] << 8));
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

// ---- The streaming decoder --------------------------------------------------
//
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

  Impl() : source(stage, 0), reservoir(source, s.CRC), top(s) {}

  // Moves the unread staged bytes (and the few behind them that the
  // reservoir may give back) to the front and adds what fits of `in`.
  size_t take_in(const uint8_t* in, size_t n) {
    reservoir.before_move();
    const size_t behind = std::min(KEPT_BEHIND, static_cast<size_t>(source.buffered() - stage));
    const size_t unread = source.buffered_size();
    std::memmove(stage, source.buffered() - behind, behind + unread);
    const size_t take = std::min(n, STAGE - behind - unread);
    if (take != 0) std::memcpy(stage + behind + unread, in, take);
    source.feed(stage, behind + unread + take);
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
    crc_read = s.VERSION_1 ? static_cast<uint16_t>(header[0] | header[1] << 8) : 0;
    s.CRC = 0;
    s.TEXTSIZE = 0;
    for (int i = 0; i < 4; ++i) {
      crc_fold(s.CRC, size_field[i]);
      s.TEXTSIZE |= static_cast<uint32_t>(size_field[i]) << (8 * i);
    }
    return true;
  }

  // The whole stream decoded: the bytes read ahead go back, and the CRC
  // form's word is compared once every byte is out.
  void finish() {
    reservoir.give_back();
    if (s.VERSION_1 && s.CRC != crc_read) failure = Failure::crc_mismatch;
    whole = true;
    phase = Phase::done;
  }

  CodecState s{};
  uint8_t stage[STAGE];
  Source source;
  BitReservoir reservoir;
  TopOfTree top;
  StreamWindow window;
  uint8_t header[6] = {};
  size_t header_have = 0;
  uint16_t crc_read = 0;
  uint32_t count = 0;
  uint64_t trailing = 0;
  uint64_t consumed = 0;          // the stream's bytes taken, over all calls
  bool whole = false;             // every step decoded (its CRC may still differ)
  std::optional<Failure> failure;  // to report once the bytes before it are out
  // done: decoded, or failed, with bytes still to hand out; told: the end
  // or the failure has been reported.
  enum class Phase { header, data, done, told } phase = Phase::header;
};

StreamDecoder::StreamDecoder() : impl_(std::make_unique<Impl>()) { start(0); }
StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::start(int16_t version_1) {
  Impl& m = *impl_;
  reset(m.s, RingReset::clear);
  m.s.VERSION_1 = version_1 != 0 ? 1 : 0;
  m.s.texts = false;
  m.source.feed(m.stage, 0);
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
  m.phase = Impl::Phase::header;
}

bool StreamDecoder::header_known() const { return impl_->phase != Impl::Phase::header; }
uint32_t StreamDecoder::announced_size() const { return header_known() ? impl_->s.TEXTSIZE : 0; }
uint64_t StreamDecoder::trailing() const { return impl_->trailing; }
uint64_t StreamDecoder::consumed() const { return impl_->consumed; }
bool StreamDecoder::padding_is_zero() const { return impl_->reservoir.pending_bits_are_zero(); }

StreamDecoder::Progress StreamDecoder::run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out,
                                           size_t capacity, size_t& out_made, bool last) {
  Impl& m = *impl_;
  using Phase = Impl::Phase;
  in_used = 0;
  out_made = 0;
  // What this call took counts, however it ends.
  struct Count {
    uint64_t& total;
    const size_t& used;
    ~Count() { total += used; }
  } count{m.consumed, in_used};
  if (m.phase == Phase::told) return m.failure ? Progress::stopped : Progress::done;
  if (m.phase == Phase::header) {
    if (!m.read_header(in, in_size, in_used)) {
      if (last) {
        m.failure = Failure::truncated;
        m.phase = Phase::told;
        fail(m.s, Failure::truncated);
      }
      return Progress::needs_input;
    }
    start_huff(m.s);
    start_ring(m.s);
    m.window.start(m.s.TEXT_BUF);
    m.phase = Phase::data;
    if (m.s.TEXTSIZE == 0) m.finish();
    return Progress::header_read;
  }
  size_t staged = 0;  // bytes of this call's input in the stage
  const auto stop = [&](Progress progress) {
    // The bytes read ahead go back to the stage; those of this call that
    // the decoding has not reached go back to the caller, unless the next
    // step needs every one of them.
    m.reservoir.give_back();
    if (progress == Progress::needs_input) return progress;
    const size_t unread = m.source.buffered_size();
    const size_t back = std::min(unread, staged);
    m.reservoir.before_move();
    m.source.feed(m.source.buffered(), unread - back);
    m.reservoir.after_move();
    in_used -= back;
    return progress;
  };
  try {
    while (m.phase == Phase::data) {
      out_made += m.window.hand_out(out + out_made, capacity - out_made);
      if (m.source.buffered_size() < Impl::SAFE_BYTES && in_used < in_size) {
        const size_t took = m.take_in(in + in_used, in_size - in_used);
        in_used += took;
        staged += took;
      }
      if (m.count >= m.s.TEXTSIZE) {
        m.finish();
        break;
      }
      const bool whole = last && in_used == in_size;
      m.reservoir.more_may_come(!whole);
      if (!m.window.ready()) {
        if (out_made == capacity) return stop(Progress::output_full);
        continue;
      }
      if (!whole && m.source.buffered_size() < Impl::SAFE_BYTES && !m.reservoir.next_step_fits(m.s)) {
        if (in_used < in_size) continue;
        return stop(Progress::needs_input);
      }
      decode_step(m.s, m.reservoir, m.top, m.window, m.count);
    }
  } catch (const EngineFailure& failure) {
    m.failure = failure.kind;
    m.phase = Phase::done;
  }
  // Done, or failed: every decoded byte goes out before the end is told.
  out_made += m.window.hand_out(out + out_made, capacity - out_made);
  if (m.whole && staged != 0) {
    const size_t back = std::min(m.source.buffered_size(), staged);
    m.source.feed(m.source.buffered(), m.source.buffered_size() - back);
    in_used -= back;
  }
  if (m.window.pending() != 0) return Progress::output_full;
  m.phase = Phase::told;
  if (m.failure) fail(m.s, *m.failure);
  m.trailing = in_size - in_used;
  return Progress::done;
}

}  // namespace quelp_engine
