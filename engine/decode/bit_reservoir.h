// The decoding loop's bit reader: a 64-bit reservoir over a source, which
// folds the bytes it takes into the CRC and, fed in chunks, gives back what
// it read ahead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../common/codec_state.h"
#include "../common/invariant.h"
#include "../common/stream.h"
#include "../common/words.h"

namespace quelp_engine {

inline uint64_t load_big_endian(const uint8_t* p) {
  return big_endian(native_word(p));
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
  BitReservoir(quelp_stream::Source& in, uint16_t& crc) : in_(in), crc_(crc) {}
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
    QUELP_ASSERT(n <= count_);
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

  // The bytes of which a bit was used, of all the source delivered.
  uint64_t bytes_used() const {
    const int64_t real = real_pending();
    return in_.bytes_delivered() - static_cast<uint64_t>(real > 0 ? real / 8 : 0);
  }
  // The bits taken so far (before the stream's end): where the next step
  // starts, counted from the source's first byte.
  uint64_t bits_used() const {
    return 8 * in_.bytes_delivered() - static_cast<uint64_t>(std::max<int64_t>(real_pending(), 0));
  }
  // The bits after the last one used, in its byte, are zero, as the encoder
  // pads them.
  bool padding_is_zero() const {
    const int64_t real = real_pending();
    const auto rest = static_cast<unsigned>(real > 0 ? real % 8 : 0);
    return rest == 0 || (bits_ >> (64 - rest)) == 0;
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
    QUELP_ASSERT(k <= 8 && count_ < 8 && pending_bits_below_count_are_zero());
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
  // The bits below the pending ones are zero (checks only).
  bool pending_bits_below_count_are_zero() const { return count_ == 64 || (bits_ << count_) == 0; }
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
      QUELP_ASSERT(count_ >= 57 && count_ <= 64);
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
          read_failed_ = in_.end() == quelp_stream::InputEnd::read_error;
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
    QUELP_ASSERT(count_ <= 64);
  }

  quelp_stream::Source& in_;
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

}  // namespace quelp_engine
