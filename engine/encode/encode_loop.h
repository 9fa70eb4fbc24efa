// The encoding loop on any dictionary, and the coder of its steps: shared
// by the whole-input encoder (sequential, on threads, in two stages) and the
// streaming encoder.
//
// The bit stream is fixed to the bit: the order in which the dictionary walks
// its trees, the tie-breaks of the Huffman update and the unsigned compares
// all decide which bytes come out.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec_dictionary.h"
#include "../common/codec_state.h"
#include "code_writer.h"
#include "../common/huffman.h"
#include "../common/stream.h"

namespace quelp_engine {

using quelp_stream::InputEnd;
using quelp_stream::Sink;
using quelp_stream::Source;

// Each code byte goes to the run's sink, which folds it into the CRC itself,
// in blocks (Sink::observe).
struct ToSink {
  CodecState& s;
  Sink& out;
  QUELP_HOT void operator()(uint16_t c) const {
    if (!out.put(static_cast<uint8_t>(c))) raise_output_failure(s, out);
  }
};

inline void fold_into_crc(void* state, const uint8_t* bytes, size_t n) {
  crc_fold_block(static_cast<CodecState*>(state)->CRC, bytes, n);
}

// ENCODEPOSITION: the upper 6 bits in the prefix code, the lower 6 as they are.
template <class Output>
QUELP_HOT void encode_position(CodecState& s, const Output& put, uint16_t c) {
  const unsigned upper = c >> 6;
  put_code(s, put, P_LEN[upper], static_cast<uint16_t>(P_CODE[upper] << 8));
  put_code(s, put, 6, static_cast<uint16_t>((c & 0x3F) << 10));
}

// Where the loop meets the end of the input: EOF, or the failure that the
// source found there (a read error; more bytes than were measured, which
// would make the size field wrong).
inline int input_ended(const CodecState& s, const Source& in) {
  if (in.end() == InputEnd::read_error) fail(s, Failure::read_error);
  if (in.end() == InputEnd::changed) fail(s, Failure::changed);
  return EOF;
}

inline void write_block(CodecState& s, Sink& out, const uint8_t* bytes, size_t n) {
  if (!out.write(bytes, n)) raise_output_failure(s, out);
}

// The CRC word's placeholder (CRC form) and the size field, folded into the
// CRC; from here on the sink folds every code byte.
inline void write_header(CodecState& s, Sink& out, uint32_t size) {
  s.CRC = 0;
  if (s.VERSION_1) {
    const uint8_t placeholder[2] = {0, 0};
    write_block(s, out, placeholder, 2);
  }
  uint8_t size_field[4];
  for (int i = 0; i < 4; ++i) {
    size_field[i] = static_cast<uint8_t>(size >> (8 * i));
    crc_fold(s.CRC, size_field[i]);
  }
  write_block(s, out, size_field, 4);
  out.observe(fold_into_crc, &s);
}

// What the loop does with its steps: each one is a literal or a match,
// followed by the count of input bytes the step read.
struct CodeAtOnce {
  CodecState& s;
  const ToSink& put;
  void start(int16_t filled) { s.TEXTSIZE = static_cast<uint32_t>(filled); }
  void literal(uint8_t c) { encode_char(s, put, c); }
  void match(int16_t length, int16_t position) {
    encode_char(s, put, static_cast<uint16_t>(length + 253));
    encode_position(s, put, static_cast<uint16_t>(position));
  }
  void read(int16_t bytes) {
    s.TEXTSIZE += static_cast<uint32_t>(bytes);
    if (s.TEXTSIZE > s.PRINTCOUNT) print_progress(s, s.TEXTSIZE);
  }
  static bool stop_here() { return false; }
};

// The loop's position between two steps: where it may stop and go on again
// (the two-stage encoder hands the rest of a run back to one thread, the
// streaming encoder waits for input or output room).
struct LoopPosition {
  int16_t s = 0;
  int16_t r = RING_START;
  int16_t len = 0;  // bytes of look-ahead left
};

// The ring's history, the first look-ahead and the first insertions.
template <class Dictionary, class Coder>
void start_loop(CodecState& state, Dictionary& dictionary, Coder& coder, LoopPosition& at) {
  start_huff(state);
  init_tree(state);
  // The history starts as spaces; the mirror bytes are left as they are.
  std::memset(state.TEXT_BUF, ' ', static_cast<size_t>(at.r - at.s));
  int c = 0;
  while (at.len < MAX_MATCH && (c = dictionary.read()) != EOF) {
    state.TEXT_BUF[at.r + at.len] = static_cast<uint8_t>(c);
    ++at.len;
  }
  coder.start(at.len);
  dictionary.prime(at.r, at.len);
}

// The steps, up to the end of the input; false when the coder asks to stop
// between two steps first (Coder::stop_here). A step reads at most MAX_MATCH
// bytes.
template <class Dictionary, class Coder>
bool run_steps(CodecState& state, Dictionary& dictionary, Coder& coder, LoopPosition& at) {
  int16_t s = at.s;
  int16_t r = at.r;
  int16_t len = at.len;
  int c = 0;
  do {
    if (coder.stop_here()) {
      at = {s, r, len};
      return false;
    }
    if (state.MATCH_LENGTH > len) state.MATCH_LENGTH = len;
    if (state.MATCH_LENGTH <= MATCH_THRESHOLD) {
      state.MATCH_LENGTH = 1;
      coder.literal(state.TEXT_BUF[r]);
    } else {
      coder.match(state.MATCH_LENGTH, state.MATCH_POSITION);
    }
    const int16_t last_match_length = state.MATCH_LENGTH;
    int16_t i = 0;
    while (i < last_match_length && (c = dictionary.read()) != EOF) {
      dictionary.remove(s);
      state.TEXT_BUF[s] = static_cast<uint8_t>(c);
      if (s < MAX_MATCH - 1) state.TEXT_BUF[s + RING_SIZE] = static_cast<uint8_t>(c);
      s = static_cast<int16_t>((s + 1) & (RING_SIZE - 1));
      r = static_cast<int16_t>((r + 1) & (RING_SIZE - 1));
      ++i;
      // The last insertion of the step is the one whose match is read next.
      if (i == last_match_length)
        dictionary.template insert<true>(r);
      else
        dictionary.template insert<false>(r);
    }
    coder.read(i);
    while (i++ < last_match_length) {
      dictionary.remove(s);
      s = static_cast<int16_t>((s + 1) & (RING_SIZE - 1));
      r = static_cast<int16_t>((r + 1) & (RING_SIZE - 1));
      if (--len == 0) continue;
      if (i == last_match_length)
        dictionary.template insert<true>(r);
      else
        dictionary.template insert<false>(r);
    }
  } while (len > 0);
  at = {s, r, len};
  return true;
}

template <class Dictionary, class Coder>
void encode_loop(CodecState& state, Dictionary& dictionary, Coder& coder) {
  LoopPosition at;
  start_loop(state, dictionary, coder, at);
  run_steps(state, dictionary, coder, at);
}

// The dictionary as the encoding loop drives it, in two forms that give the
// same matches: the codec state's own trees, and the parallel dictionary.
// read() gives the next input byte or EOF, prime() makes the first
// insertions once the look-ahead is filled, and each advance of the ring is
// a remove() at s followed, unless the input is done, by an insert() at r;
// insert<true> leaves its match in MATCH_LENGTH and MATCH_POSITION.
//
// The codec state's own trees: all of the sequential dictionary but its
// reading, which each dictionary on them adds.
struct StateTrees {
  CodecState& s;
  void prime(int16_t r, int16_t /*filled*/) {
    for (int16_t i = 1; i <= MAX_MATCH; ++i) insert_node<false>(s, static_cast<int16_t>(r - i));
    insert_node<true>(s, r);
  }
  void remove(int16_t p) { delete_node(s, p); }
  template <bool Report>
  void insert(int16_t r) {
    insert_node<Report>(s, r);
  }
};

// The trees, reading the run's input.
struct SequentialDictionary : StateTrees {
  Source& in;
  int read() {
    const int c = in.next_byte();
    return c != EOF ? c : input_ended(s, in);
  }
};

}  // namespace quelp_engine
