// The quelp compression engine: codec state, constant tables and every
// procedure of the codec. See engine.h for how the front ends call it.
//
// Everything here works on the one module-level codec state; no procedure
// takes a context argument, and links between tree nodes are array indices.
// The bit stream that ENCODE writes is fixed to the bit: the order in which
// the dictionary walks its trees, the tie-breaks of the Huffman update and the
// unsigned compares all decide which bytes come out.

#include "engine.h"

#include "dictionary_walk.h"
#include "parallel_dictionary.h"
#include "stream.h"
#include "thread_policy.h"
#include "token_pipe.h"

#include <array>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <memory>
#include <exception>
#include <optional>
#include <thread>

using quelp_stream::InputEnd;
using quelp_stream::OutputFailure;
using quelp_stream::Sink;
using quelp_stream::Source;

// ---- Constant tables -------------------------------------------------------
// Evaluated by the compiler: the tables are constant data in the binary,
// never computed at run time.

namespace {

// crctab[i]: the register i << 8 after eight steps of "shift left, XOR 0x1021
// when a 1 was shifted out" (CRC-16/XMODEM, most significant bit first).
constexpr std::array<uint16_t, 256> make_crctab() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    auto reg = static_cast<uint16_t>(i << 8);
    for (int step = 0; step < 8; ++step)
      reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    t[static_cast<size_t>(i)] = reg;
  }
  return t;
}

}  // namespace

constexpr std::array<uint16_t, 256> crctab = make_crctab();
static_assert(crctab[1] == 0x1021 && crctab[128] == 0x9188 && crctab[255] == 0x1EF0);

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

// ---- The codec state -------------------------------------------------------
// Zero at process start; the library's reset clears the counters, the bit
// buffers and the tree tables before every call.

uint32_t TEXTSIZE;
uint32_t CODESIZE;
uint32_t PRINTCOUNT;
uint16_t GETBUF;
uint8_t GETLEN;
uint16_t PUTBUF;
uint8_t PUTLEN;
FILE* INFILE;
FILE* OUTFILE;
uint16_t CRC;
int16_t VERSION_1;
uint8_t TEXT_BUF[RING_SIZE + MAX_MATCH - 1];
int16_t MATCH_POSITION;
int16_t MATCH_LENGTH;
int16_t LSON[RING_SIZE + 1];
int16_t RSON[RING_SIZE + 257];
int16_t DAD[RING_SIZE + 1];
uint16_t FREQ[TREE_SIZE + 1];
int16_t PRNT[TREE_SIZE + SYMBOL_COUNT];
int16_t SON[TREE_SIZE];
uint32_t GETPAD;
uint16_t CRC_BEFORE_LAST;

// ---- The run ---------------------------------------------------------------
// Not codec state: how the current run prints, and what the last one used.

namespace {

bool texts_on = true;             // off for the in-memory calls: nothing is printed
bool progress_to_terminal = false;  // progress texts end in '\r', which does not flush a terminal
quelp_engine::RunRecord last_record;

inline void crc_fold(unsigned b) {
  CRC = static_cast<uint16_t>((CRC << 8) ^ crctab[((CRC >> 8) ^ b) & 0xFF]);
}

// Eight bytes at a time: the CRC is linear, so folding bytes x0..x7 into a
// zero register is the XOR of each byte's own share, crc_shift[7 - k][xk]
// (byte xk followed by 7 - k zero bytes), and the register's old value
// enters as an XOR into the first two bytes. The eight look-ups do not wait
// on each other, where byte-by-byte folding waits on every one.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crc_shift() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  t[0] = crctab;
  for (size_t j = 1; j < 8; ++j)
    for (size_t v = 0; v < 256; ++v)
      t[j][v] = static_cast<uint16_t>((t[j - 1][v] << 8) ^ crctab[t[j - 1][v] >> 8]);
  return t;
}
constexpr auto crc_shift = make_crc_shift();

void crc_fold_block(const uint8_t* p, size_t n) {
  uint16_t crc = CRC;
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<uint16_t>(crc_shift[7][p[0] ^ (crc >> 8)] ^ crc_shift[6][p[1] ^ (crc & 0xFF)] ^
                                crc_shift[5][p[2]] ^ crc_shift[4][p[3]] ^ crc_shift[3][p[4]] ^
                                crc_shift[2][p[5]] ^ crc_shift[1][p[6]] ^ crc_shift[0][p[7]]);
  }
  CRC = crc;
  for (; n != 0; --n) crc_fold(*p++);
}

// Takes byte b back out of CRC: the low byte of crctab[i] is different for
// every i, so the index that the fold used can be found again.
constexpr std::array<uint8_t, 256> make_crc_unfold_index() {
  std::array<uint8_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[crctab[i] & 0xFF] = static_cast<uint8_t>(i);
  return t;
}
constexpr auto crc_unfold_index = make_crc_unfold_index();

inline void crc_unfold(unsigned b) {
  const unsigned i = crc_unfold_index[CRC & 0xFF];
  CRC = static_cast<uint16_t>(((i ^ b) << 8) | ((CRC >> 8) ^ (crctab[i] >> 8)));
}

void print_progress(uint32_t count) {
  PRINTCOUNT += 1024;
  if (!texts_on) return;
  std::printf("%12" PRIu32 "\r", count);
  if (progress_to_terminal) std::fflush(stdout);
}

}  // namespace

// ---- Failures and CRC byte I/O ---------------------------------------------

void ERROR(const char* message) {
  if (texts_on) std::printf("\n%s\n", message);
  throw EngineFailure{message};
}

int16_t crc_fputc(int16_t c, FILE* outfile) {
  const unsigned byte = static_cast<uint16_t>(c) & 0xFF;
  crc_fold(byte);  // folded whether or not the write succeeds
  return quelp_stream::putc_unlocked_stream(static_cast<int>(byte), outfile) == EOF ? int16_t{EOF}
                                                                                     : static_cast<int16_t>(byte);
}

int16_t crc_fgetc(FILE* infile) {
  const int retour = quelp_stream::getc_unlocked_stream(infile);
  if (retour != EOF) crc_fold(static_cast<unsigned>(retour));
  return static_cast<int16_t>(retour);
}

// ---- Bit I/O ---------------------------------------------------------------
// Codes go out most significant bit first through a 16-bit accumulator; the
// writer makes at most two byte writes per code. Each byte goes to an output
// that folds it into CRC and stores it, and raises the failure itself:
// OUTFILE through crc_fputc (PUTCODE and ENCODEEND), or the run's Sink.

namespace {

struct ToOutfile {
  QUELP_HOT void operator()(uint16_t c) const {
    if (crc_fputc(static_cast<int16_t>(c), OUTFILE) == EOF) ERROR(WTERR);
  }
};

[[noreturn]] void raise_output_failure(const Sink& out) {
  ERROR(out.failure() == OutputFailure::full ? OUTPUT_FULL : WTERR);
}

// The sink folds the bytes into CRC itself, in blocks (Sink::observe).
struct ToSink {
  Sink& out;
  QUELP_HOT void operator()(uint16_t c) const {
    if (!out.put(static_cast<uint8_t>(c))) raise_output_failure(out);
  }
};

// PUTCODE, inlined where the encoder calls it for every code.
template <class Output>
QUELP_HOT void put_code(const Output& put, int16_t l, uint16_t c) {
  PUTBUF = static_cast<uint16_t>(PUTBUF | (c >> PUTLEN));
  PUTLEN = static_cast<uint8_t>(PUTLEN + l);
  if (PUTLEN < 8) return;
  put(static_cast<uint16_t>(PUTBUF >> 8));
  PUTLEN = static_cast<uint8_t>(PUTLEN - 8);
  if (PUTLEN < 8) {
    PUTBUF = static_cast<uint16_t>(PUTBUF << 8);
    ++CODESIZE;
    return;
  }
  put(PUTBUF);
  CODESIZE += 2;
  PUTLEN = static_cast<uint8_t>(PUTLEN - 8);
  // The bits of c that did not fit the two bytes just written; a shift by
  // 16 leaves nothing.
  const int shift = l - PUTLEN;
  PUTBUF = shift >= 16 ? uint16_t{0} : static_cast<uint16_t>(c << shift);
}

}  // namespace

void PUTCODE(int16_t l, uint16_t c) { put_code(ToOutfile{}, l, c); }

namespace {

template <class Output>
void encode_end(const Output& put) {
  if (PUTLEN == 0) return;
  put(static_cast<uint16_t>(PUTBUF >> 8));
  ++CODESIZE;
}

}  // namespace

void ENCODEEND() { encode_end(ToOutfile{}); }

namespace {

// Keeps 9 to 16 bits in GETBUF. Past the end of the input the reader supplies
// zero bytes and counts them in GETPAD; a read error is never taken for the end.
inline void refill() {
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
// The walk itself is in dictionary_walk.h; here it runs over the codec
// state's own tables.

void INITTREE() {
  for (int i = RING_SIZE + 1; i <= RING_SIZE + 256; ++i) RSON[i] = TREE_NIL;
  for (int i = 0; i < RING_SIZE; ++i) DAD[i] = TREE_NIL;
}

namespace {

using quelp_dictionary::Match;

// The codec state's tree tables and ring, as the walk sees them. Its
// members are constant addresses, so the walk indexes the arrays directly.
struct CodecTrees {
  int16_t (&lson)[RING_SIZE + 1];
  int16_t (&rson)[RING_SIZE + 257];
  int16_t (&dad)[RING_SIZE + 1];
  uint8_t (&ring)[RING_SIZE + MAX_MATCH - 1];
};
constexpr CodecTrees codec_trees{LSON, RSON, DAD, TEXT_BUF};

// The encoding loop calls these once per input byte; they are inlined there.
// An insertion whose match is not read (Report false) leaves MATCH_LENGTH and
// MATCH_POSITION as they were.
template <bool Report>
QUELP_HOT void insert_node(int16_t r) {
  const Match found = quelp_dictionary::insert_string<Report>(codec_trees, r, MATCH_POSITION);
  if constexpr (Report) {
    MATCH_LENGTH = found.length;
    MATCH_POSITION = found.position;
  }
}

QUELP_HOT void delete_node(int16_t p) { quelp_dictionary::delete_string(codec_trees, p); }

}  // namespace

void INSERTNODE(int16_t r) { insert_node<true>(r); }
void DELETENODE(int16_t p) { delete_node(p); }

// ---- Adaptive Huffman coder ------------------------------------------------
// The tree is a table of 627 positions kept sorted by frequency (FREQ[0] is
// the smallest, the root stands at 626); siblings stand at an even position
// and the odd one after it, and the parity of a position is the code bit that
// leads to it. PRNT[TREE_SIZE + s] is the position of symbol s's leaf.

void STARTHUFF() {
  for (int i = 0; i < SYMBOL_COUNT; ++i) {
    FREQ[i] = 1;
    SON[i] = static_cast<int16_t>(i + TREE_SIZE);
    PRNT[i + TREE_SIZE] = static_cast<int16_t>(i);
  }
  for (int i = 0, j = SYMBOL_COUNT; j <= ROOT_NODE; i += 2, ++j) {
    FREQ[j] = static_cast<uint16_t>(FREQ[i] + FREQ[i + 1]);
    SON[j] = static_cast<int16_t>(i);
    PRNT[i] = PRNT[i + 1] = static_cast<int16_t>(j);
  }
  FREQ[TREE_SIZE] = 0xFFFF;  // sentinel: ends the update's scan at the root
  PRNT[ROOT_NODE] = 0;
}

namespace {

// PRNT from SON, for every node and leaf of a rebuilt table.
void relink_parents() {
  for (int n = 0; n < TREE_SIZE; ++n) {
    const int m = SON[n];
    if (m >= TREE_SIZE)
      PRNT[m] = static_cast<int16_t>(n);
    else
      PRNT[m] = PRNT[m + 1] = static_cast<int16_t>(n);
  }
}

}  // namespace

void RECONST() {
  // Gather the leaves at 0..313 in their order, halving their counts
  // (rounded up, so none drops to 0).
  int dst = 0;
  for (int src = 0; src < TREE_SIZE; ++src) {
    if (SON[src] >= TREE_SIZE) {
      FREQ[dst] = static_cast<uint16_t>(static_cast<uint16_t>(FREQ[src] + 1) / 2);
      SON[dst] = SON[src];
      ++dst;
    }
  }
  // Pair them again; each new node goes after every node of equal frequency.
  for (int i = 0, j = SYMBOL_COUNT; j < TREE_SIZE; i += 2, ++j) {
    const auto f = static_cast<uint16_t>(FREQ[i] + FREQ[i + 1]);
    int k = j - 1;
    while (f < FREQ[k]) --k;
    ++k;
    std::memmove(&FREQ[k + 1], &FREQ[k], sizeof FREQ[0] * static_cast<size_t>(j - k));
    FREQ[k] = f;
    std::memmove(&SON[k + 1], &SON[k], sizeof SON[0] * static_cast<size_t>(j - k));
    SON[k] = static_cast<int16_t>(i);
  }
  relink_parents();
}

// RECONST in one pass: the same tables. RECONST's insertion places each new
// node after every node of its frequency, and new nodes come out in order of
// frequency (each pairs the next two of a sorted table), so the table it
// builds is the merge of the halved leaves, in their order, with the new
// nodes, in theirs, a leaf first where the two are equal. A new node's two
// children are the next pair of what is merged so far, which is always
// there before the node is due. Measured: RECONST was 3.3% of decoding the
// corpus x 3, this about a tenth of it.
void rebuild_tree() {
  uint16_t leaf_freq[SYMBOL_COUNT];
  int16_t leaf_son[SYMBOL_COUNT];
  int leaves = 0;
  for (int src = 0; src < TREE_SIZE; ++src) {
    if (SON[src] >= TREE_SIZE) {
      leaf_freq[leaves] = static_cast<uint16_t>(static_cast<uint16_t>(FREQ[src] + 1) / 2);
      leaf_son[leaves] = SON[src];
      ++leaves;
    }
  }
  int next_leaf = 0;
  int next_pair = 0;  // the first child of the next new node
  for (int p = 0; p < TREE_SIZE; ++p) {
    const bool pair_ready = next_pair + 1 < p;
    const auto f = pair_ready ? static_cast<uint16_t>(FREQ[next_pair] + FREQ[next_pair + 1]) : uint16_t{0};
    if (next_leaf < SYMBOL_COUNT && (!pair_ready || leaf_freq[next_leaf] <= f)) {
      FREQ[p] = leaf_freq[next_leaf];
      SON[p] = leaf_son[next_leaf];
      ++next_leaf;
    } else {
      FREQ[p] = f;
      SON[p] = static_cast<int16_t>(next_pair);
      next_pair += 2;
    }
  }
  relink_parents();
}

namespace {

// The update from node n on: n and every node above it count one more, and
// a node whose count passes the next node's moves past the block of nodes
// that shared its old count. Each such exchange of the subtrees at n and l
// is told to `exchanged` first (the decoder keeps a table of the tree's top).
struct NoWatch {
  void operator()(int, int) const {}
};

template <class Watch = NoWatch>
void update_from(int n, const Watch& exchanged = {}) {
  do {
    const uint16_t k = ++FREQ[n];
    // If the order is broken, move n past the block of nodes that shared its
    // old frequency; the sentinel at 627 stops the scan.
    if (k > FREQ[n + 1]) {
      // Blocks of equal frequency are short in real data: a doubling search
      // cost more than this scan (12.5M against 11.9M instructions, and more
      // mispredicted branches, decoding lcet10.txt).
      int l = n + 1;
      while (k > FREQ[l + 1]) ++l;
      exchanged(n, l);
      FREQ[n] = FREQ[l];
      FREQ[l] = k;
      const int i = SON[n];
      PRNT[i] = static_cast<int16_t>(l);
      if (i < TREE_SIZE) PRNT[i + 1] = static_cast<int16_t>(l);
      const int j = SON[l];
      SON[l] = static_cast<int16_t>(i);
      PRNT[j] = static_cast<int16_t>(n);
      if (j < TREE_SIZE) PRNT[j + 1] = static_cast<int16_t>(n);
      SON[n] = static_cast<int16_t>(j);
      n = l;
    }
  } while ((n = PRNT[n]) != 0);
}

}  // namespace

void UPDATE(int16_t c) {
  if (FREQ[ROOT_NODE] == FREQ_LIMIT) RECONST();
  update_from(PRNT[c + TREE_SIZE]);
}

namespace {

// ENCODECHAR, inlined into the encoding loop.
template <class Output>
QUELP_HOT void encode_char(const Output& put, uint16_t c) {
  // The path is gathered from the leaf up, each bit entering at bit 15. A tree
  // can grow deeper than 16 levels; every full word of the leaf end is kept
  // and sent after the root end.
  //
  // The same walk does the update's first part: as long as a node's new
  // count keeps the order, it is counted in place, and the update proper
  // starts at the first node that has to move (or not at all). The code is
  // the path before any move; counts alone do not change it. The coder's
  // share of encoding lcet10.txt: 23.3M instructions before, 21.4M after
  // (cachegrind).
  uint16_t tail[TREE_SIZE / 16 + 1];
  int tails = 0;
  uint16_t code = 0;
  int16_t count = 0;
  int k = PRNT[c + TREE_SIZE];
  const bool rebuild = FREQ[ROOT_NODE] == FREQ_LIMIT;  // the update rebuilds first: nothing is counted here
  bool counting = !rebuild;                             // every node so far was counted in place
  int update_at = 0;                                    // when not: the node where the update goes on
  do {
    if (count == 16) {
      tail[tails++] = code;
      code = 0;
      count = 0;
    }
    code = static_cast<uint16_t>(code >> 1);
    if (k & 1) code = static_cast<uint16_t>(code | 0x8000);
    ++count;
    if (counting) {
      if (FREQ[k] < FREQ[k + 1]) {
        ++FREQ[k];
      } else {
        counting = false;
        update_at = k;
      }
    }
    k = PRNT[k];
  } while (k != ROOT_NODE);
  put_code(put, count, code);
  while (tails > 0) put_code(put, 16, tail[--tails]);
  if (rebuild) {
    rebuild_tree();
    update_from(PRNT[c + TREE_SIZE]);
  }
  else if (!counting)
    update_from(update_at);
  else
    ++FREQ[ROOT_NODE];  // the root has the sentinel after it: it never moves
}

}  // namespace

void ENCODECHAR(uint16_t c) { encode_char(ToOutfile{}, c); }

int16_t DECODECHAR() {
  unsigned n = static_cast<uint16_t>(SON[ROOT_NODE]);
  while (n < TREE_SIZE) n = static_cast<uint16_t>(SON[n + static_cast<unsigned>(GETBIT())]);
  const auto symbol = static_cast<int16_t>(n - TREE_SIZE);
  UPDATE(symbol);
  return symbol;
}

// ---- Match position code ---------------------------------------------------

namespace {

template <class Output>
QUELP_HOT void encode_position(const Output& put, uint16_t c) {
  const unsigned upper = c >> 6;
  put_code(put, P_LEN[upper], static_cast<uint16_t>(P_CODE[upper] << 8));
  put_code(put, 6, static_cast<uint16_t>((c & 0x3F) << 10));
}

}  // namespace

void ENCODEPOSITION(uint16_t c) { encode_position(ToOutfile{}, c); }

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


// ---- Encoding --------------------------------------------------------------

namespace {

// Where the loop meets the end of the input: EOF, or the failure that the
// source found there (a read error; more bytes than were measured, which
// would make the size field wrong).
int input_ended(const Source& in) {
  if (in.end() == InputEnd::read_error) ERROR(RDERR);
  if (in.end() == InputEnd::changed) ERROR(CHANGED);
  return EOF;
}

void write_block(Sink& out, const uint8_t* bytes, size_t n) {
  if (!out.write(bytes, n)) raise_output_failure(out);
}

// What the loop does with its steps: each one is a literal or a match,
// followed by the count of input bytes the step read.
struct CodeAtOnce {
  const ToSink& put;
  void start(int16_t filled) { TEXTSIZE = static_cast<uint32_t>(filled); }
  void literal(uint8_t c) { encode_char(put, c); }
  void match(int16_t length, int16_t position) {
    encode_char(put, static_cast<uint16_t>(length + 253));
    encode_position(put, static_cast<uint16_t>(position));
  }
  void read(int16_t bytes) {
    TEXTSIZE += static_cast<uint32_t>(bytes);
    if (TEXTSIZE > PRINTCOUNT) print_progress(TEXTSIZE);
  }
  static bool stop_here() { return false; }
};

// The loop's position between two steps: where it may stop and go on again
// (the two-stage encoder hands the rest of a run back to one thread).
struct LoopPosition {
  int16_t s = 0;
  int16_t r = RING_START;
  int16_t len = 0;  // bytes of look-ahead left
};

// The ring's history, the first look-ahead and the first insertions.
template <class Dictionary, class Coder>
void start_loop(Dictionary& dictionary, Coder& coder, LoopPosition& at) {
  STARTHUFF();
  INITTREE();
  // The history starts as spaces; the mirror bytes are left as they are.
  std::memset(TEXT_BUF, ' ', static_cast<size_t>(at.r - at.s));
  int c = 0;
  while (at.len < MAX_MATCH && (c = dictionary.read()) != EOF) {
    TEXT_BUF[at.r + at.len] = static_cast<uint8_t>(c);
    ++at.len;
  }
  coder.start(at.len);
  dictionary.prime(at.r, at.len);
}

// The steps, up to the end of the input; false when the coder asks to stop
// between two steps first (Coder::stop_here).
template <class Dictionary, class Coder>
bool run_steps(Dictionary& dictionary, Coder& coder, LoopPosition& at) {
  int16_t s = at.s;
  int16_t r = at.r;
  int16_t len = at.len;
  int c = 0;
  do {
    if (coder.stop_here()) {
      at = {s, r, len};
      return false;
    }
    if (MATCH_LENGTH > len) MATCH_LENGTH = len;
    if (MATCH_LENGTH <= MATCH_THRESHOLD) {
      MATCH_LENGTH = 1;
      coder.literal(TEXT_BUF[r]);
    } else {
      coder.match(MATCH_LENGTH, MATCH_POSITION);
    }
    const int16_t last_match_length = MATCH_LENGTH;
    int16_t i = 0;
    while (i < last_match_length && (c = dictionary.read()) != EOF) {
      dictionary.remove(s);
      TEXT_BUF[s] = static_cast<uint8_t>(c);
      if (s < MAX_MATCH - 1) TEXT_BUF[s + RING_SIZE] = static_cast<uint8_t>(c);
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
void encode_loop(Dictionary& dictionary, Coder& coder) {
  LoopPosition at;
  start_loop(dictionary, coder, at);
  run_steps(dictionary, coder, at);
}

// The dictionary as the encoding loop drives it, in two forms that give the
// same matches: the codec state's own trees, and the parallel dictionary.
// read() gives the next input byte or EOF, prime() makes the first
// insertions once the look-ahead is filled, and each advance of the ring is
// a remove() at s followed, unless the input is done, by an insert() at r;
// insert<true> leaves its match in MATCH_LENGTH and MATCH_POSITION.
struct SequentialDictionary {
  Source& in;
  int read() {
    const int c = in.next_byte();
    return c != EOF ? c : input_ended(in);
  }
  void prime(int16_t r, int16_t /*filled*/) {
    for (int16_t i = 1; i <= MAX_MATCH; ++i) insert_node<false>(static_cast<int16_t>(r - i));
    insert_node<true>(r);
  }
  void remove(int16_t s) { delete_node(s); }
  template <bool Report>
  void insert(int16_t r) {
    insert_node<Report>(r);
  }
};

// A failure of the input met on the parse thread, handed on to the coding.
struct InputFailure {
  InputEnd end;
};

// The parallel dictionary reads the input ahead in chunks and works the
// insertions of the workers' trees on its threads; the loop counts the
// advances off and takes the matches it needs into the codec state. Trees
// that the plan gives to the coder it walks itself, on the codec state's
// tables, as the sequential dictionary does (no other position is ever
// inserted there, so a deletion finds every other position outside them).
struct ThreadedDictionary {
  quelp_dictionary::ParallelDictionary& parallel;
  Source& in;
  const quelp_threads::TreePlan* plan;
  bool on_parse_thread = false;  // failures are handed on to the coding, which reports them
  uint64_t advance = 0;

  int read() {
    const int c = parallel.next_byte();
    if (c != EOF) return c;
    if (on_parse_thread && in.end() != InputEnd::end) throw InputFailure{in.end()};
    return input_ended(in);
  }
  void prime(int16_t r, int16_t filled) {
    parallel.begin(TEXT_BUF, filled, plan);
    for (int16_t i = 1; i <= MAX_MATCH; ++i) {
      const auto p = static_cast<int16_t>(r - i);
      if (parallel.coder_owns(TEXT_BUF[p])) insert_node<false>(p);
    }
    insert<true>(r);
  }
  void remove(int16_t s) {
    // Once the coder has taken every tree, the loop runs as the sequential
    // one does, and the advances need no counting.
    if (!parallel.handed_over() && ++advance == parallel.hand_over_advance()) parallel.hand_over(take_worker_trees);
    delete_node(s);
  }
  // A worker's trees, as it left them at the start of a chunk, into the
  // codec state's tables, where no position of theirs stands yet.
  static void take_worker_trees(const int16_t* lson, const int16_t* rson, const int16_t* dad, const bool* owns) {
    for (int p = 0; p < RING_SIZE; ++p) {
      if (dad[p] == TREE_NIL) continue;
      LSON[p] = lson[p];
      RSON[p] = rson[p];
      DAD[p] = dad[p];
    }
    for (int b = 0; b < 256; ++b)
      if (owns[b]) RSON[RING_SIZE + 1 + b] = rson[RING_SIZE + 1 + b];
  }
  template <bool Report>
  void insert(int16_t r) {
    if (parallel.handed_over()) {
      insert_node<Report>(r);
    } else if (parallel.coder_owns(TEXT_BUF[r])) {
      parallel.pass(advance);
      insert_node<Report>(r);
    } else if constexpr (Report) {
      const quelp_dictionary::Match m = parallel.match_at(advance, TEXT_BUF[r]);
      MATCH_LENGTH = m.length;
      if (m.length != 0) MATCH_POSITION = m.position;  // kept when nothing is found
    } else {
      parallel.skip(advance, TEXT_BUF[r]);
    }
  }
};

// ---- The encoder in two stages ----------------------------------------------
//
// With enough CPUs the loop's steps are coded on a thread of their own: the
// parse thread runs the loop on the parallel dictionary and hands each step
// on as a token; this thread codes them (the Huffman code and its update,
// the bit writer, the CRC, the output) and prints the progress texts, so
// that everything a run shows happens on the thread that started it, in
// the order it always does. A failure to read travels behind the last step
// before it and is reported when the coding reaches it; a failure to write
// closes the pipe, which stops the parse.
//
// A token: its kind in bits 28-31; a step's symbol in bits 0-8 and match
// position in bits 9-19; the bytes the step read in bits 20-26, or for a
// failure, which one in bit 20.
namespace step_token {
constexpr uint32_t STEP = 0, START = 1, STEP_THEN_FAILURE = 2, FAILURE = 3, END = 4, HANDED_BACK = 5, UNEXPECTED = 6;
constexpr uint32_t kind(uint32_t t) { return t >> 28; }
}  // namespace step_token

struct HandOn {
  quelp_pipe::TokenPipe& pipe;
  const quelp_dictionary::ParallelDictionary& parallel;
  uint32_t step = 0;     // the symbol and position of the step under way
  bool stepped = false;  // a step is under way: its bytes are being read
  void start(int16_t filled) { pipe.put(step_token::START << 28 | static_cast<uint32_t>(filled)); }
  void literal(uint8_t c) {
    step = c;
    stepped = true;
  }
  void match(int16_t length, int16_t position) {
    step = static_cast<uint32_t>(length + 253) | static_cast<uint32_t>(position) << 9;
    stepped = true;
  }
  void read(int16_t bytes) {
    pipe.put(step | static_cast<uint32_t>(bytes) << 20);
    stepped = false;
  }
  // Once every worker has given its trees back (other processes took the
  // CPUs), the run goes on on one thread: the coding thread's.
  bool stop_here() const { return parallel.handed_over(); }
};

QUELP_HOT void code_step(CodeAtOnce& coder, uint32_t token) {
  const auto symbol = static_cast<int16_t>(token & 0x1FF);
  if (symbol < 256)
    coder.literal(static_cast<uint8_t>(symbol));
  else
    coder.match(static_cast<int16_t>(symbol - 253), static_cast<int16_t>(token >> 9 & (RING_SIZE - 1)));
}

// How the parse ended: at the end of the input, between two steps to let
// the coding thread go on alone, or on something else than a failure of
// the input (which the caller rethrows).
enum class ParseEnd { done, handed_back, unexpected };

// Codes the steps up to where the parse ended, as the loop on one thread
// codes them.
ParseEnd code_tokens(quelp_pipe::TokenPipe& pipe, CodeAtOnce& coder) {
  for (;;) {
    const uint32_t token = pipe.take();
    switch (step_token::kind(token)) {
      case step_token::STEP:
        code_step(coder, token);
        coder.read(static_cast<int16_t>(token >> 20 & 0x7F));
        break;
      case step_token::START:
        coder.start(static_cast<int16_t>(token & 0xFFFF));
        break;
      case step_token::STEP_THEN_FAILURE:
        code_step(coder, token);
        [[fallthrough]];
      case step_token::FAILURE:
        ERROR(token >> 20 & 1 ? CHANGED : RDERR);
      case step_token::END:
        return ParseEnd::done;
      case step_token::HANDED_BACK:
        return ParseEnd::handed_back;
      default:
        return ParseEnd::unexpected;
    }
  }
}

// Runs the loop on a parse thread and codes its steps here.
void encode_in_two_stages(ThreadedDictionary& dictionary, const ToSink& put) {
  quelp_pipe::TokenPipe pipe;
  std::exception_ptr unexpected;
  LoopPosition at;
  dictionary.on_parse_thread = true;
  std::thread parse([&] {
    HandOn coder{pipe, dictionary.parallel};
    try {
      try {
        start_loop(dictionary, coder, at);
        const bool done = run_steps(dictionary, coder, at);
        pipe.put((done ? step_token::END : step_token::HANDED_BACK) << 28);
      } catch (const InputFailure& failure) {
        const uint32_t which = failure.end == InputEnd::changed ? 1u << 20 : 0u;
        pipe.put(coder.stepped ? step_token::STEP_THEN_FAILURE << 28 | coder.step | which : step_token::FAILURE << 28 | which);
      } catch (const quelp_pipe::TokenPipe::Closed&) {
        throw;
      } catch (...) {
        unexpected = std::current_exception();
        pipe.put(step_token::UNEXPECTED << 28);
      }
      pipe.publish();
    } catch (const quelp_pipe::TokenPipe::Closed&) {
      // The coding stopped first (a failure to write): nothing more to do.
    }
  });
  // However the coding ends (a failure to write included), the parse
  // thread is stopped and joined first.
  struct StopAndJoin {
    quelp_pipe::TokenPipe& pipe;
    std::thread& parse;
    void now() {
      pipe.close();
      if (parse.joinable()) parse.join();
    }
    ~StopAndJoin() { now(); }
  } stop{pipe, parse};
  CodeAtOnce coder{put};
  const ParseEnd end = code_tokens(pipe, coder);
  stop.now();
  if (end == ParseEnd::unexpected) std::rethrow_exception(unexpected);
  if (end == ParseEnd::handed_back) {
    // The loop's state and the dictionary are this thread's now.
    dictionary.on_parse_thread = false;
    run_steps(dictionary, coder, at);
  }
}

// Counts the byte values of blocks spread over the input, then rewinds it.
// False when the input is not a regular file or a buffer (its reads might
// not give the same bytes twice) or a block cannot be read.
bool sample_input(Source& in, uint64_t size, quelp_threads::InputSample& sample) {
  if (in.known_length() == 0) return false;
  uint8_t block[quelp_threads::SAMPLE_BLOCK];
  bool complete = true;
  sample.input_size = size;
  sample.blocks.assign(quelp_threads::SAMPLE_BLOCKS, quelp_threads::ByteCounts{});
  for (int i = 0; i < quelp_threads::SAMPLE_BLOCKS && complete; ++i) {
    const uint64_t at = size / quelp_threads::SAMPLE_BLOCKS * static_cast<uint64_t>(i);
    size_t got = 0;
    complete = in.read_at(at, block, sizeof block, got);
    for (size_t j = 0; j < got; ++j) ++sample.blocks[static_cast<size_t>(i)][block[j]];
  }
  if (!in.rewind(size)) ERROR(RDERR);
  return complete;
}

// Runs the loop on the parallel dictionary when the input is large enough,
// the CPUs are there and the work can be shared (as far as a sample tells),
// else on the codec state's own trees. Returns the workers used.
unsigned encode_with_best_dictionary(Source& in, uint64_t size, const ToSink& put, const quelp_engine::RunOptions& options) {
  const int forced_workers = options.workers;
  const bool forced = forced_workers >= 0;
  unsigned workers = forced ? std::min(static_cast<unsigned>(forced_workers),
                                       quelp_dictionary::ParallelDictionary::MAX_WORKERS)
                            : quelp_threads::workers_for(size);
  quelp_threads::InputSample sample;
  quelp_threads::TreePlan plan;
  unsigned stages = options.stages == 2 ? 2 : 1;
  const bool sampled = workers != 0 && sample_input(in, size, sample);
  if (!forced) workers = quelp_threads::workers_free_now(workers);
  if (sampled && workers != 0) {
    // Forced: exactly that many workers (and stages). Else as many as the
    // cost model predicts fastest, or none.
    plan = forced ? quelp_threads::plan_trees(sample.total(), workers, stages) : quelp_threads::best_plan(sample, workers);
    workers = plan.workers;
    if (!forced && options.stages < 0) stages = plan.stages;
  }
  if (workers != 0) {
    std::optional<quelp_dictionary::ParallelDictionary> parallel;
    try {
      parallel.emplace(workers, options.match_ring_chunks);
    } catch (const std::exception&) {
      // No threads to be had (nothing was read yet): the sequential path.
    }
    if (parallel) {
      parallel->watch_cpus(!forced, stages);
      if (options.hand_over_at_chunk != UINT64_MAX)
        parallel->hand_over_at(options.hand_over_at_chunk, options.hand_over_workers);
      parallel->start_reading(in);
      ThreadedDictionary dictionary{*parallel, in, sampled ? &plan : nullptr};
      last_record.stages = stages;
      if (stages == 2) {
        encode_in_two_stages(dictionary, put);
      } else {
        CodeAtOnce coder{put};
        encode_loop(dictionary, coder);
      }
      last_record.retired_workers = parallel->retired_workers();
      last_record.room_waits = parallel->room_waits();
      return workers;
    }
  }
  SequentialDictionary dictionary{in};
  CodeAtOnce coder{put};
  encode_loop(dictionary, coder);
  return 0;
}

// The texts of one run are on or off; ERROR and the progress texts look.
class TextsFor {
 public:
  explicit TextsFor(bool on) : saved_(texts_on) {
    texts_on = on;
    progress_to_terminal = on && quelp_stream::stdout_is_terminal();
  }
  ~TextsFor() { texts_on = saved_; }
  TextsFor(const TextsFor&) = delete;
  TextsFor& operator=(const TextsFor&) = delete;

 private:
  bool saved_;
};

}  // namespace

namespace quelp_engine {

void encode_stream(Source& in, Sink& out, const RunOptions& options) {
  const TextsFor texts(options.texts);
  last_record = {};
  CRC = 0;
  // Measured before anything is written, so that an input whose size does not
  // fit the 32-bit size field leaves the output empty.
  uint64_t size = 0;
  if (!in.measure(size)) ERROR(RDERR);
  if (size > uint64_t{0xFFFFFFFF}) ERROR(TOO_LARGE);
  const ToSink put{out};
  if (VERSION_1) {
    const uint8_t placeholder[2] = {0, 0};
    write_block(out, placeholder, 2);
  }
  TEXTSIZE = static_cast<uint32_t>(size);
  uint8_t size_field[4];
  for (int i = 0; i < 4; ++i) {
    size_field[i] = static_cast<uint8_t>(TEXTSIZE >> (8 * i));
    crc_fold(size_field[i]);
  }
  write_block(out, size_field, 4);
  out.observe(crc_fold_block);  // every code byte from here on
  // From here on the input must yield exactly `size` bytes.
  if (!in.rewind(size)) ERROR(RDERR);
  if (TEXTSIZE == 0) {
    // A file that measures 0 but still yields bytes (a pseudo-file, or one
    // written meanwhile) would otherwise be stored as empty.
    if (in.next_byte() == EOF) input_ended(in);
    return;
  }
  TEXTSIZE = 0;
  last_record.workers = encode_with_best_dictionary(in, size, put, options);
  if (in.bytes_delivered() != size) ERROR(CHANGED);
  encode_end(put);
  out.settle();
  if (VERSION_1) {
    const uint8_t word[2] = {static_cast<uint8_t>(CRC), static_cast<uint8_t>(CRC >> 8)};
    if (!out.rewrite_start(word, 2)) raise_output_failure(out);
  }
  // A full disk shows only when the buffer is flushed: that must happen
  // before the figures of a successful run are printed.
  if (!out.flush()) raise_output_failure(out);
  if (!texts_on) return;
  std::printf("\n");
  if (VERSION_1) std::printf("CRC: %04x\n", CRC);
  std::printf("In : %" PRIu32 " bytes\n", TEXTSIZE);
  std::printf("Out: %" PRIu32 " bytes\n", CODESIZE);
  std::printf("Out/In: %.3f\n", static_cast<double>(CODESIZE) / static_cast<double>(TEXTSIZE));
}

}  // namespace quelp_engine

void ENCODE() {
  Source in(INFILE);
  Sink out(OUTFILE);
  quelp_engine::encode_stream(in, out);
}

// ---- Decoding --------------------------------------------------------------

namespace {

inline uint64_t load_big_endian(const uint8_t* p) {
  return quelp_dictionary::big_endian(quelp_dictionary::native_word(p));
}

// The decoding loop's reader: up to 64 bits ahead of the decoding, where
// GETBIT and GETBYTE keep at most 16. It takes up to 8 bytes at a time from
// the source's buffer, folds every byte it takes into CRC, as crc_fgetc
// does (in blocks), and, like GETBIT and GETBYTE, supplies zero bytes past
// the end and counts them.
//
// Reading ahead must not change what the decoder reports:
//  - The CRC covers exactly the bytes of which a bit was used: the bytes
//    read ahead but wholly unused are taken out of it at the end.
//  - A read error is held back until the point where a reader that keeps 9
//    to 16 bits would have tried that byte: when a step leaves fewer real
//    bits than that reader's refill needs (see read_error_reached).
class BitReservoir {
 public:
  explicit BitReservoir(Source& in) : in_(in) {}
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
  // Leaves in CRC the CRC of the bytes used: every byte taken, less the
  // ones read ahead but wholly unused (at most 8, the last ones taken).
  void finish_crc() {
    fold_taken();
    for (int64_t unused = real_pending() / 8, i = 0; i < unused; ++i)
      crc_unfold(static_cast<unsigned>(recent_ >> (8 * i)) & 0xFF);
  }

 private:
  int64_t real_pending() const { return static_cast<int64_t>(count_) - 8 * static_cast<int64_t>(pad_); }

  // Bytes are folded into CRC in blocks, from the source's buffer, before
  // that buffer can be refilled.
  void fold_taken() {
    const uint8_t* const at = in_.buffered();
    crc_fold_block(fold_from_, static_cast<size_t>(at - fold_from_));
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
        fold_taken();  // the source may refill its buffer now
        const int c = in_.next_byte();
        if (c == EOF) {
          ended_ = true;
          read_failed_ = in_.end() == InputEnd::read_error;
        } else {
          byte = static_cast<unsigned>(c);
          crc_fold(byte);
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
  uint64_t bits_ = 0;    // pending bits, the next one in bit 63
  unsigned count_ = 0;   // how many
  uint32_t pad_ = 0;     // zero bytes supplied past the end
  bool ended_ = false;   // the input gave EOF (or failed)
  bool read_failed_ = false;
  uint64_t recent_ = 0;                // the last 8 of them, the last one lowest
  const uint8_t* fold_from_ = in_.buffered();  // the first byte taken but not folded
};

// The positions that a symbol's walk passed, from the root's child down to
// the leaf: the update climbs them again without following PRNT (one load
// waiting on the other), as long as nothing moves.
struct TreePath {
  static constexpr unsigned KEPT = 32;  // deeper paths (none the tree can hold) climb by PRNT
  const uint16_t* top = nullptr;  // the first levels, as the table keeps them
  unsigned top_depth = 0;
  uint16_t deep[KEPT];            // the levels below them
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
    unsigned n = static_cast<uint16_t>(SON[node]);
    while (n < TREE_SIZE) {
      node = n + in.bit();
      if (deep < TreePath::KEPT) path.deep[deep] = static_cast<uint16_t>(node);
      ++deep;
      n = static_cast<uint16_t>(SON[node]);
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
    if (SON[n] < TREE_SIZE || SON[l] < TREE_SIZE) {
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
      position = PRNT[position];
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
    while (used < TOP_BITS && SON[node] < TREE_SIZE) {
      node = static_cast<unsigned>(SON[node]) + ((b >> (TOP_BITS - 1 - used)) & 1);
      path_[b][used] = static_cast<uint16_t>(node);
      ++used;
    }
    end_[b] = static_cast<uint16_t>(node);
    bits_[b] = static_cast<uint8_t>(used);
  }

  uint16_t end_[ENTRIES] = {};  // a leaf, or a node TOP_BITS levels down
  uint16_t path_[ENTRIES][TOP_BITS] = {};  // the positions on the way there
  uint8_t bits_[ENTRIES] = {};
  static constexpr unsigned WORDS = (ENTRIES + 63) / 64;
  uint64_t stale_[WORDS] = {};  // entry b is stale when its bit is set
  bool any_stale_ = false;

 public:
  TopOfTree() { mark_all_stale(); }
};

// DECODECHAR on the reservoir, its first bits through the table. A tree
// deeper than the bits ensured refills inside the walk. The update counts
// the path in place up to the first node that has to move, and goes on
// from there as UPDATE does.
inline int16_t decode_symbol(BitReservoir& in, TopOfTree& top) {
  in.ensure(40);
  TreePath path;
  const auto symbol = static_cast<int16_t>(top.walk(in, path) - TREE_SIZE);
  const auto watch = [&top](int a, int b) { top.exchanged(a, b); };
  if (FREQ[ROOT_NODE] == FREQ_LIMIT) {
    rebuild_tree();
    top.mark_all_stale();
    update_from(PRNT[symbol + TREE_SIZE], watch);
    return symbol;
  }
  if (path.deep_depth > TreePath::KEPT) {
    update_from(PRNT[symbol + TREE_SIZE], watch);
    return symbol;
  }
  // Counted in place while the count stays below the next position's: once
  // it would pass it, the node moves, and the rest is UPDATE's.
  const auto count_in_place = [&](const uint16_t* levels, unsigned depth) {
    for (unsigned i = depth; i-- > 0;) {
      const unsigned n = levels[i];
      if (FREQ[n] == FREQ[n + 1]) {
        update_from(static_cast<int>(n), watch);
        return false;
      }
      ++FREQ[n];
    }
    return true;
  };
  if (count_in_place(path.deep, path.deep_depth) && count_in_place(path.top, path.top_depth))
    ++FREQ[ROOT_NODE];  // the root has the sentinel after it: it never moves
  return symbol;
}

// DECODEPOSITION on the reservoir: the upper 6 bits from the first 8, then
// the 1 to 6 lower bits that the first 8 did not hold.
inline int16_t decode_position(BitReservoir& in) {
  in.ensure(14);
  unsigned v = in.take(8);
  const unsigned upper = static_cast<unsigned>(D_CODE[v]) << 6;
  const unsigned n = D_LEN[v] - 2u;
  v = (v << n) | in.take(n);
  return static_cast<int16_t>(upper | (v & 0x3F));
}

// The decoder's ring, unrolled: the output is written into a straight buffer
// after the RING_SIZE bytes that precede it, so that a match is copied with
// no wrap-around and the output goes out in blocks. On the way out the last
// RING_SIZE bytes go back into TEXT_BUF, as the ring would hold them.
class OutputWindow {
 public:
  static constexpr size_t BLOCK = 64 * 1024;

  explicit OutputWindow(Sink& out) : out_(out), buffer_(std::make_unique_for_overwrite<uint8_t[]>(SIZE)) {
    // The history before ring position RING_START: positions RING_START to
    // 2047 (what the ring holds there), then 0 to RING_START - 1.
    for (int i = 0; i < RING_SIZE; ++i) buffer_[static_cast<size_t>(i)] = TEXT_BUF[(RING_START + i) & (RING_SIZE - 1)];
    at_ = unwritten_ = buffer_.get() + RING_SIZE;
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
  // After each coding step: a full block goes out.
  void step_done() {
    if (at_ >= buffer_.get() + RING_SIZE + BLOCK) slide();
  }
  // All written and the ring given back; false when a write failed.
  bool finish() {
    finished_ = true;
    const bool written = flush();
    give_back_ring();
    return written;
  }

 private:
  static constexpr size_t SIZE = RING_SIZE + BLOCK + MAX_MATCH + 8;

  bool flush() {
    const auto n = static_cast<size_t>(at_ - unwritten_);
    unwritten_ = at_;
    total_ += n;
    return out_.write(at_ - n, n);
  }
  void slide() {
    if (!flush()) raise_output_failure(out_);
    std::memmove(buffer_.get(), at_ - RING_SIZE, RING_SIZE);
    at_ = unwritten_ = buffer_.get() + RING_SIZE;
  }
  // The byte written last stands at ring position RING_START + total - 1.
  void give_back_ring() {
    const auto r = static_cast<size_t>((RING_START + total_) & (RING_SIZE - 1));
    const uint8_t* const last = at_ - RING_SIZE;
    for (size_t i = 0; i < RING_SIZE; ++i) TEXT_BUF[(r + i) & (RING_SIZE - 1)] = last[i];
  }

  Sink& out_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* at_;         // where the next byte goes
  uint8_t* unwritten_;  // the first byte not yet handed to the sink
  uint64_t total_ = 0;  // bytes handed to the sink
  bool finished_ = false;
};

// Returns the number of bytes written; leaves in CRC the CRC of the bytes
// the decoding used.
uint32_t decode_loop(Source& source, Sink& out) {
  STARTHUFF();
  // The history is spaces; the positions that no byte has reached yet hold
  // what a fresh process holds there, zeros, whatever an earlier run left:
  // a damaged stream may copy from them, and must read nothing of another
  // stream.
  std::memset(TEXT_BUF, ' ', RING_START);
  std::memset(TEXT_BUF + RING_START, 0, MAX_MATCH);
  BitReservoir in(source);
  TopOfTree top;
  OutputWindow window(out);
  uint32_t count = 0;
  while (count < TEXTSIZE) {
    const int16_t c = decode_symbol(in, top);
    if (c < 256) {
      if (in.ended()) {
        if (in.read_error_reached(false)) ERROR(RDERR);
        if (in.used_bits_past_end()) ERROR(TRUNCATED);
      }
      window.literal(static_cast<uint8_t>(c));
      ++count;
    } else {
      if (in.ended() && in.read_error_reached(true)) ERROR(RDERR);
      const unsigned distance = (static_cast<unsigned>(decode_position(in)) & (RING_SIZE - 1)) + 1;
      unsigned j = static_cast<unsigned>(c - 253);
      if (in.ended() && in.used_bits_past_end()) ERROR(TRUNCATED);
      // A match that runs past the announced size is damage: the output stops
      // at that size.
      const bool overrun = j > TEXTSIZE - count;
      if (overrun) j = TEXTSIZE - count;
      window.match(distance, j);
      count += j;
      if (overrun) ERROR(DAMAGED);
    }
    window.step_done();
    if (count > PRINTCOUNT) print_progress(count);
  }
  if (!window.finish()) raise_output_failure(out);
  in.finish_crc();
  return count;
}

}  // namespace

namespace quelp_engine {

bool size_is_implausible(uint64_t stream_length, uint32_t announced, bool version_1) {
  const uint64_t header = version_1 ? 6 : 4;
  if (stream_length < header) return false;
  return uint64_t{announced} > (stream_length - header) * MAX_BYTES_PER_CODE_BYTE;
}

void decode_stream(Source& in, Sink& out, const RunOptions& options) {
  const TextsFor texts(options.texts);
  last_record = {};
  GETPAD = 0;
  CRC_BEFORE_LAST = 0;
  uint16_t crc_read = 0;
  if (VERSION_1) {
    uint8_t word[2];
    if (in.read(word, 2) != 2) ERROR(RDERR);
    crc_read = static_cast<uint16_t>(word[0] | (word[1] << 8));
    if (texts_on) std::printf("File CRC  = %04x\n", crc_read);
  }
  CRC = 0;
  TEXTSIZE = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = in.next_byte();
    if (c == EOF) ERROR(in.end() == InputEnd::read_error ? RDERR : TRUNCATED);
    crc_fold(static_cast<unsigned>(c));
    TEXTSIZE |= static_cast<uint32_t>(c) << (8 * i);
  }
  if (texts_on) std::printf("File Size = %" PRIu32 "\n", TEXTSIZE);
  if (TEXTSIZE != 0) {
    const uint32_t count = decode_loop(in, out);
    // The closing count says all was written: a full disk must show first.
    if (!out.flush()) raise_output_failure(out);
    if (texts_on) std::printf("%12" PRIu32 "\n", count);
  } else if (!VERSION_1 || CRC == crc_read) {
    return;
  }
  if (VERSION_1) {
    if (texts_on) std::printf("Computed CRC = %04x\n", CRC);
    if (CRC != crc_read) ERROR(CRC_MISMATCH);
  }
}

const RunRecord& last_run() { return last_record; }

void reset_codec_state(RingReset ring) {
  TEXTSIZE = 0;
  CODESIZE = 0;
  PRINTCOUNT = 0;
  MATCH_POSITION = 0;
  MATCH_LENGTH = 0;
  GETBUF = 0;
  GETLEN = 0;
  PUTBUF = 0;
  PUTLEN = 0;
  std::memset(LSON, 0, sizeof LSON);
  std::memset(RSON, 0, sizeof RSON);
  std::memset(DAD, 0, sizeof DAD);
  std::memset(FREQ, 0, sizeof FREQ);
  std::memset(PRNT, 0, sizeof PRNT);
  std::memset(SON, 0, sizeof SON);
  GETPAD = 0;
  CRC_BEFORE_LAST = 0;
  if (ring == RingReset::keep) return;
  // As a fresh process has it.
  std::memset(TEXT_BUF, 0, sizeof TEXT_BUF);
  INFILE = OUTFILE = nullptr;
  CRC = 0;
  VERSION_1 = 0;
}

}  // namespace quelp_engine

void DECODE() {
  Source in(INFILE);
  Sink out(OUTFILE);
  quelp_engine::decode_stream(in, out);
}
