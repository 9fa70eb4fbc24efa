// Rescue of a stream of the CRC form with one flipped bit or one changed
// byte, and where the damage of any stream lies.
//
// The CRC word finds the candidates. Flipping bit d (counted from the end
// of the bytes after the word, 0 the last byte's lowest bit) changes the
// CRC by x^(d+16) mod G, which depends only on d: the bits whose change
// equals the observed one (the syndrome) are the candidates. x has order
// 32,767 modulo G = 0x11021, so they are one bit every 32,767 of the
// stream, and every change has odd weight: an even number of flipped bits
// has no candidate among the bits. A byte changed by the pattern e, with k
// bytes after it, changes the CRC by e(x) x^(16+8k) mod G: for each byte
// position the syndrome names the one pattern that would explain it, and
// it is a candidate when that pattern fits in a byte (about one position
// in 256). The flipped bits are the patterns of one bit among them.
//
// Each candidate is checked in three levels, the cheapest first, with its
// change undone and the symbols walked (not the bytes written):
//   1. every match position it meets is at most 1987, as the encoder writes
//      them (a wrong candidate decodes garbage, whose positions soon go past
//      that: its walk ends there);
//   2. it decodes whole: it ends exactly at its last byte, its padding is
//      zero, no match runs past the size;
//   3. its data, encoded again, is the repaired stream itself.
// A repair is certain only under the assumption that exactly one bit
// flipped: the checks tell candidates apart, they cannot tell a single flip
// from other damage that happens to look like one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quelp_repair {

// The largest match position the encoder writes.
inline constexpr unsigned LARGEST_POSITION = 1987;

// A bit of the stream: byte offset from the stream's start, bit 0 the
// lowest.
struct Bit {
  uint64_t byte = 0;
  unsigned bit = 0;
  bool operator==(const Bit&) const = default;
};

// A changed byte of the stream: the bits of `pattern` flipped. One bit set
// is a flipped bit.
struct Change {
  uint64_t byte = 0;
  uint8_t pattern = 0;
  bool operator==(const Change&) const = default;
  bool one_bit() const { return pattern != 0 && (pattern & (pattern - 1)) == 0; }
  // The changed bit that comes first in the bit stream: the highest.
  unsigned first_bit() const {
    unsigned b = 7;
    while (b > 0 && (pattern >> b) == 0) --b;
    return b;
  }
};

// The candidate bits whose flip explains the syndrome (the stored word XOR
// the CRC of the bytes after it), in the order of the stream, for a stream
// of `length` bytes (the word included). Bytes 0 and 1 (the word itself)
// are not among them.
std::vector<Bit> syndrome_candidates(uint64_t length, uint16_t syndrome);
// The candidate changes of one data byte (any pattern, one bit or more)
// that explain the syndrome, in the order of the stream: about one byte in
// 256. The flipped bits of syndrome_candidates are among them.
std::vector<Change> changed_byte_candidates(uint64_t length, uint16_t syndrome);

// How far a stream decodes, from its symbols alone.
struct Walk {
  bool clean = false;          // ends exactly, zero padding, no overrun
  bool positions_fit = false;  // clean, and no position above LARGEST_POSITION
  uint64_t break_byte = 0;     // where a failure showed (stream bytes taken); the length when clean
  bool out_of_time = false;    // the deadline came first
};
// The stream data[0..n) in that form (1: the CRC form; its word is not
// checked here), walked symbol by symbol.
Walk walk_stream(const uint8_t* data, size_t n, int form);

// What the rescue found.
struct Candidate {
  Change change;
  bool in_word = false;  // a byte of the CRC word itself: the data are intact
  int level = 0;         // the last level it passed (0: none; 2: the walk; 3: every one)
};
struct Rescue {
  enum class Outcome {
    intact,         // the stream decodes and its word matches: nothing to repair
    repaired,       // exactly one candidate passed every level
    several,        // more than one did: nothing is certain
    none,           // none did: not a single flipped bit or changed byte
    out_of_time,    // the time allowed ran out first
    not_crc_form,   // too short to be a stream of the CRC form
  } outcome = Outcome::none;
  std::vector<Candidate> candidates;  // every candidate, with its level
  Candidate repair;                   // the one, when repaired
  uint64_t break_byte = 0;            // where the stream as it is stops decoding
  uint64_t candidates_total = 0;
  uint64_t candidates_walked = 0;     // of them, those walked before the rescue ended
  double seconds_forecast = 0;        // the rescue's whole time, as forecast once a sample was walked
};
struct Limits {
  double seconds = 60;   // the time allowed
  unsigned threads = 0;  // 0: the CPUs the process may use
  // Called now and then from the rescuing thread: candidates checked, of all.
  std::function<void(uint64_t checked, uint64_t total)> progress;
  // Called once, early, with the time the whole rescue is forecast to take.
  std::function<void(double seconds)> forecast;
};
// Every single flipped bit and every single changed byte weighed together:
// repaired when exactly one of all of them passes every level.
Rescue rescue_one_change(const uint8_t* data, size_t n, const Limits& limits = {});

// The data of the damaged stream data[0..n) of the CRC form, up to where
// it breaks: never more than its bytes can hold, whatever a damaged size
// field announces.
std::vector<uint8_t> decoded_as_far_as_it_goes(const uint8_t* data, size_t n);

}  // namespace quelp_repair
