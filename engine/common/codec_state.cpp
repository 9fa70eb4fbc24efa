// The constant tables, the reset, and the failure and progress texts. See
// codec_state.h.

#include "codec_state.h"

#include <cinttypes>
#include <cstring>

#include "stream.h"

// ---- Constant tables -------------------------------------------------------
// Evaluated by the compiler: the tables are constant data in the binary,
// never computed at run time.


// The position code's upper 6 bits: one code of 3 bits, three of 4, eight of
// 5, twelve of 6, twenty-four of 7 and sixteen of 8.
constexpr std::array<uint8_t, 64> P_LEN = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Canonical: P_CODE[u] = P_CODE[u - 1] + 2^(8 - P_LEN[u - 1]), from 0.
constexpr std::array<uint8_t, 64> P_CODE = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90,
    0x94, 0x98, 0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2,
    0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC,
    0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE, 0xF0, 0xF1, 0xF2, 0xF3,
    0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

namespace {

constexpr bool position_code_is_canonical() {
  for (size_t u = 1; u < 64; ++u)
    if (P_CODE[u] != P_CODE[u - 1] + (1 << (8 - P_LEN[u - 1]))) return false;
  return P_CODE[0] == 0 && P_CODE[63] + (1 << (8 - P_LEN[63])) == 256;
}
static_assert(position_code_is_canonical());

// D_CODE and D_LEN invert the position code: the 2^(8 - P_LEN[u]) bytes from
// P_CODE[u] upwards begin with u's code.
template <bool Length>
constexpr std::array<uint8_t, 256> make_position_decode() {
  std::array<uint8_t, 256> t{};
  for (size_t u = 0; u < 64; ++u)
    for (int n = 0; n < (1 << (8 - P_LEN[u])); ++n)
      t[P_CODE[u] + static_cast<size_t>(n)] = Length ? P_LEN[u] : static_cast<uint8_t>(u);
  return t;
}

}  // namespace

constexpr std::array<uint8_t, 256> D_CODE = make_position_decode<false>();
constexpr std::array<uint8_t, 256> D_LEN = make_position_decode<true>();

const char WTERR[13] = "Can't write.";

namespace quelp_engine {

// ---- The reset -------------------------------------------------------------

void reset(CodecState& s, RingReset ring) {
  s.TEXTSIZE = 0;
  s.CODESIZE = 0;
  s.PRINTCOUNT = 0;
  s.MATCH_POSITION = 0;
  s.MATCH_LENGTH = 0;
  s.GETBUF = 0;
  s.GETLEN = 0;
  s.PUTBUF = 0;
  s.PUTLEN = 0;
  std::memset(s.LSON, 0, sizeof s.LSON);
  std::memset(s.RSON, 0, sizeof s.RSON);
  std::memset(s.DAD, 0, sizeof s.DAD);
  std::memset(s.FREQ, 0, sizeof s.FREQ);
  std::memset(s.PRNT, 0, sizeof s.PRNT);
  std::memset(s.SON, 0, sizeof s.SON);
  s.GETPAD = 0;
  s.CRC_BEFORE_LAST = 0;
  if (ring == RingReset::keep) return;
  // As a fresh process has it.
  std::memset(s.TEXT_BUF, 0, sizeof s.TEXT_BUF);
  s.INFILE = s.OUTFILE = nullptr;
  s.CRC = 0;
  s.VERSION_1 = 0;
}

// ---- Failures and texts ----------------------------------------------------

void fail(const CodecState& s, Failure failure) {
  if (s.texts) std::printf("\n%s\n", message_of(failure));
  throw EngineFailure{failure};
}

void raise_output_failure(const CodecState& s, const quelp_stream::Sink& out) {
  fail(s, out.failure() == quelp_stream::OutputFailure::full ? Failure::output_full : Failure::write_error);
}

void print_progress(CodecState& s, uint32_t count) {
  s.PRINTCOUNT += 1024;
  if (!s.texts) return;
  std::printf("%12" PRIu32 "\r", count);
  if (s.progress_to_terminal) std::fflush(stdout);
}

TextsFor::TextsFor(CodecState& s, bool on) : s_(s), saved_(s.texts) {
  s.texts = on;
  s.progress_to_terminal = on && quelp_stream::stdout_is_terminal();
}

}  // namespace quelp_engine
