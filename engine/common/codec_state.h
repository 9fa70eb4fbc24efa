// The codec state: everything that a run of the engine changes, as one type,
// and the constant tables that every run shares and none changes.
//
// A run is given the state it works on. The command line and the file calls
// of the library run on the one shared state that engine.h names by the
// format's own module-level names (TEXT_BUF, FREQ, CRC, ...); every context
// of the library, and every one-shot call on buffers, owns a state of its
// own, so that any number of them run at once on as many threads, each state
// used by one thread at a time.
//
// Also here (the CRC-16 is in crc.h): the failure messages and ERROR's way
// of failing (a throw of EngineFailure after the message, when the run
// prints), and the progress texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "failure.h"
#include "crc.h"
#include "format.h"
#include "stream.h"

// ---- Engine constants ------------------------------------------------------

// RING_SIZE, MAX_MATCH, MATCH_THRESHOLD, RING_START and TREE_NIL are in
// format.h, which the dictionary's own files share.
inline constexpr int SYMBOL_COUNT = 256 - MATCH_THRESHOLD + MAX_MATCH;  // 314
inline constexpr int TREE_SIZE = SYMBOL_COUNT * 2 - 1;                  // 627
inline constexpr int ROOT_NODE = TREE_SIZE - 1;                         // 626
inline constexpr unsigned FREQ_LIMIT = 0x8000;

// ---- Constant tables -------------------------------------------------------

extern const char WTERR[13];                    // "Can't write." (the other messages are under Failures)
extern const std::array<uint8_t, 64> P_LEN;     // position code: length for the upper 6 bits
extern const std::array<uint8_t, 64> P_CODE;    // position code: code, left-aligned in 8 bits
extern const std::array<uint8_t, 256> D_CODE;   // decoding: upper 6 bits by the next 8 bits
extern const std::array<uint8_t, 256> D_LEN;    // decoding: code length by the next 8 bits

// ---- Failures --------------------------------------------------------------
// The kinds, their messages and EngineFailure are in failure.h. The two
// texts that the format's ERROR is given:

inline constexpr char RDERR[] = "Can't read";

namespace quelp_engine {

// What the last run used, for the tests; never printed.
struct RunRecord {
  unsigned workers = 0;  // the parallel dictionary's workers; 0: the sequential path
  unsigned retired_workers = 0;  // those that gave their trees to the coder on the way
  uint64_t room_waits = 0;       // times a worker waited for room for its matches
  unsigned stages = 0;           // on threads: the parse and the coding on one thread (1) or two (2)
  // A decoding that ended: the stream's bytes (header included), and
  // whether the bits after its last one used, in its last byte, are zero.
  uint64_t stream_length = 0;
  bool padding_zero = false;
};

// ---- The codec state -------------------------------------------------------
// Widths are part of the format: CRC, GETBUF and PUTBUF drop what leaves
// bit 15; positions, links and symbols are 16-bit signed; sizes and counts are
// 32-bit unsigned. A value-initialised state is the state of a fresh process.

struct CodecState {
  uint32_t TEXTSIZE;            // encoder: bytes read; decoder: announced size
  uint32_t CODESIZE;            // code bytes written (header not counted)
  uint32_t PRINTCOUNT;          // next progress threshold, +1024 per text
  uint16_t GETBUF;              // bit reader: pending bits, left-aligned
  uint8_t GETLEN;               // bit reader: number of pending bits
  uint16_t PUTBUF;              // bit writer: pending bits, left-aligned
  uint8_t PUTLEN;               // bit writer: number of pending bits
  FILE* INFILE;
  FILE* OUTFILE;
  uint16_t CRC;                 // running CRC-16 of the stream bytes
  int16_t VERSION_1;            // nonzero: the stream starts with a CRC word
  uint8_t TEXT_BUF[RING_SIZE + MAX_MATCH - 1];  // ring + mirror of bytes 0..58
  int16_t MATCH_POSITION;       // distance - 1 of the best match found
  int16_t MATCH_LENGTH;         // its length: 0, or 3..60
  int16_t LSON[RING_SIZE + 1];
  int16_t RSON[RING_SIZE + 257];  // 2049..2304: roots of the 256 trees
  int16_t DAD[RING_SIZE + 1];     // 2048: scratch cell, written, never read
  uint16_t FREQ[TREE_SIZE + 1];   // 627: sentinel 0xFFFF
  int16_t PRNT[TREE_SIZE + SYMBOL_COUNT];
  int16_t SON[TREE_SIZE];
  // GETBIT and GETBYTE count the zero bytes that they make up past the end
  // of the input, so that a cut stream can be told from an intact one, and
  // keep the CRC as it stood before the last real byte.
  uint32_t GETPAD;              // zero bytes supplied past the end of input
  uint16_t CRC_BEFORE_LAST;     // CRC before the last byte that was folded

  // Not of the format: how the run under way prints, and what the last one
  // used.
  bool texts;                   // false: nothing is printed, a failure's message neither
  bool progress_to_terminal;    // progress texts end in '\r', which does not flush a terminal
  RunRecord last_record;
};

// Puts the state back as every run expects it: the counters, the match,
// the bit buffers and the tree and Huffman tables cleared. With `keep`,
// TEXT_BUF keeps what the last run left (the library between file calls);
// with `clear`, everything is as a fresh process has it.
enum class RingReset { keep, clear };
void reset(CodecState& s, RingReset ring);

// ---- Failures and texts ----------------------------------------------------

// Prints "\n<message>\n" when the run prints, and throws EngineFailure.
[[noreturn]] void fail(const CodecState& s, Failure failure);
// The failure of a sink that refused a byte: a full buffer, or a failed write.
[[noreturn]] void raise_output_failure(const CodecState& s, const quelp_stream::Sink& out);
// One progress text, when the run prints; PRINTCOUNT moves on either way.
void print_progress(CodecState& s, uint32_t count);

// The texts of one run are on or off, for as long as this lives.
class TextsFor {
 public:
  TextsFor(CodecState& s, bool on);
  ~TextsFor() { s_.texts = saved_; }
  TextsFor(const TextsFor&) = delete;
  TextsFor& operator=(const TextsFor&) = delete;

 private:
  CodecState& s_;
  bool saved_;
};

}  // namespace quelp_engine
