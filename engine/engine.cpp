// The format's procedures on the one shared codec state, and the runs of the
// command line and the file calls on it. See engine.h.

#include "engine.h"

#include <cstring>

#include "encode/codec_dictionary.h"
#include "encode/code_writer.h"
#include "common/huffman.h"
#include "common/invariant.h"

using quelp_engine::shared_state;
using quelp_stream::Sink;
using quelp_stream::Source;

namespace {
// Zero, as a fresh process has it; the runs print their texts.
constexpr quelp_engine::CodecState printing_state() {
  quelp_engine::CodecState s{};
  s.texts = true;
  return s;
}
}  // namespace

constinit quelp_engine::CodecState quelp_engine::shared_state = printing_state();

// ---- Failures and CRC byte I/O ---------------------------------------------

namespace {
// ERROR is given the format's texts (WTERR, RDERR): each is one kind's message.
Failure failure_named(const char* message) {
  for (const Failure f : EVERY_FAILURE)
    if (std::strcmp(message_of(f), message) == 0) return f;
  QUELP_ASSERT(!"ERROR is given the message of a failure");
  return Failure::write_error;
}
}  // namespace

void ERROR(const char* message) { quelp_engine::fail(shared_state, failure_named(message)); }

int16_t crc_fputc(int16_t c, FILE* outfile) {
  const unsigned byte = static_cast<uint16_t>(c) & 0xFF;
  quelp_engine::crc_fold(CRC, byte);  // folded whether or not the write succeeds
  return quelp_stream::putc_unlocked_stream(static_cast<int>(byte), outfile) == EOF ? int16_t{EOF}
                                                                                     : static_cast<int16_t>(byte);
}

int16_t crc_fgetc(FILE* infile) {
  const int retour = quelp_stream::getc_unlocked_stream(infile);
  if (retour != EOF) quelp_engine::crc_fold(CRC, static_cast<unsigned>(retour));
  return static_cast<int16_t>(retour);
}

// ---- Bit I/O ---------------------------------------------------------------

namespace {

// OUTFILE through crc_fputc.
struct ToOutfile {
  void operator()(uint16_t c) const {
    if (crc_fputc(static_cast<int16_t>(c), OUTFILE) == EOF) ERROR(WTERR);
  }
};

// Keeps 9 to 16 bits in GETBUF. Past the end of the input the reader supplies
// zero bytes and counts them in GETPAD; a read error is never taken for the end.
void refill() {
  while (GETLEN <= 8) {
    const uint16_t crc_before = CRC;
    int byte = crc_fgetc(INFILE);
    if (byte == EOF) {
      if (std::ferror(INFILE)) ERROR(RDERR);
      byte = 0;
      ++GETPAD;
    } else {
      CRC_BEFORE_LAST = crc_before;
    }
    GETBUF = static_cast<uint16_t>(GETBUF | (byte << (8 - GETLEN)));
    GETLEN = static_cast<uint8_t>(GETLEN + 8);
  }
}

}  // namespace

void PUTCODE(int16_t l, uint16_t c) { quelp_engine::put_code(shared_state, ToOutfile{}, l, c); }
void ENCODEEND() { quelp_engine::encode_end(shared_state, ToOutfile{}); }

int16_t GETBIT() {
  refill();
  const int16_t bit = static_cast<int16_t>(GETBUF >> 15);
  GETBUF = static_cast<uint16_t>(GETBUF << 1);
  --GETLEN;
  return bit;
}

int16_t GETBYTE() {
  refill();
  const int16_t byte = static_cast<int16_t>(GETBUF >> 8);
  GETBUF = static_cast<uint16_t>(GETBUF << 8);
  GETLEN = static_cast<uint8_t>(GETLEN - 8);
  return byte;
}

// ---- Sliding-window dictionary ---------------------------------------------

void INITTREE() { quelp_engine::init_tree(shared_state); }
void INSERTNODE(int16_t r) { quelp_engine::insert_node<true>(shared_state, r); }
void DELETENODE(int16_t p) { quelp_engine::delete_node(shared_state, p); }

// ---- Adaptive Huffman coder ------------------------------------------------

void STARTHUFF() { quelp_engine::start_huff(shared_state); }
void RECONST() { quelp_engine::reconst(shared_state); }
void rebuild_tree() { quelp_engine::rebuild_tree(shared_state); }
void UPDATE(int16_t c) { quelp_engine::update(shared_state, c); }
void ENCODECHAR(uint16_t c) { quelp_engine::encode_char(shared_state, ToOutfile{}, c); }

int16_t DECODECHAR() {
  unsigned n = static_cast<uint16_t>(SON[ROOT_NODE]);
  while (n < TREE_SIZE) n = static_cast<uint16_t>(SON[n + static_cast<unsigned>(GETBIT())]);
  const auto symbol = static_cast<int16_t>(n - TREE_SIZE);
  UPDATE(symbol);
  return symbol;
}

// ---- Match position code ---------------------------------------------------

void ENCODEPOSITION(uint16_t c) {
  const unsigned upper = c >> 6;
  PUTCODE(P_LEN[upper], static_cast<uint16_t>(P_CODE[upper] << 8));
  PUTCODE(6, static_cast<uint16_t>((c & 0x3F) << 10));
}

int16_t DECODEPOSITION() {
  unsigned v = static_cast<uint16_t>(GETBYTE());
  const unsigned upper = static_cast<unsigned>(D_CODE[v]) << 6;
  // The first 8 bits hold the whole code and the first lower bits; the other
  // 1 to 6 lower bits are taken in one step (a refill leaves at least 9).
  const unsigned n = D_LEN[v] - 2u;
  refill();
  v = (v << n) | (static_cast<unsigned>(GETBUF) >> (16 - n));
  GETBUF = static_cast<uint16_t>(GETBUF << n);
  GETLEN = static_cast<uint8_t>(GETLEN - n);
  return static_cast<int16_t>(upper | (v & 0x3F));
}

// ---- Whole files and the runs on the shared state ----------------------------

namespace quelp_engine {

void encode_stream(Source& in, Sink& out, const RunOptions& options) {
  encode_stream(shared_state, in, out, options);
}

void decode_stream(Source& in, Sink& out, const RunOptions& options) {
  decode_stream(shared_state, in, out, options.texts);
}

const RunRecord& last_run() { return shared_state.last_record; }

void reset_codec_state(RingReset ring) { reset(shared_state, ring); }

}  // namespace quelp_engine

void ENCODE() {
  Source in(INFILE);
  Sink out(OUTFILE);
  quelp_engine::encode_stream(in, out);
}

void DECODE() {
  Source in(INFILE);
  Sink out(OUTFILE);
  quelp_engine::decode_stream(in, out);
}
