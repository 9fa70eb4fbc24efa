// The quelp compression engine: LZSS over a 2048-byte ring indexed by 256
// binary search trees, an adaptive Huffman code for literals and match
// lengths, a fixed prefix code for match positions, and an optional CRC-16
// word in front of the stream.
//
// The engine is one module over one module-level codec state. A front end
// opens the two streams, stores them in INFILE and OUTFILE, sets VERSION_1
// and calls ENCODE or DECODE; it closes the streams afterwards. The same
// runs work on any source and sink of the stream layer (stream.h): a file,
// or a caller's buffer (quelp_engine::encode_stream, decode_stream). The
// codec state is fixed-size; a run allocates only its stream buffers and,
// when it encodes on threads, the workers' tables (parallel_dictionary.h).
//
// Only the thread that calls the engine touches the codec state and the
// streams; the encoder's workers never see either.
//
// Failures inside the engine never return: ERROR prints "\n<message>\n" on
// standard output and throws EngineFailure. The command line turns that into
// exit status 1, the library into the result 2; either closes its streams.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "format.h"
#include "stream.h"

// ---- Engine constants ------------------------------------------------------

// RING_SIZE, MAX_MATCH, MATCH_THRESHOLD, RING_START and TREE_NIL are in
// format.h, which the dictionary's own files share.
inline constexpr int SYMBOL_COUNT = 256 - MATCH_THRESHOLD + MAX_MATCH;  // 314
inline constexpr int TREE_SIZE = SYMBOL_COUNT * 2 - 1;                  // 627
inline constexpr int ROOT_NODE = TREE_SIZE - 1;                         // 626
inline constexpr unsigned FREQ_LIMIT = 0x8000;

// ---- The codec state -------------------------------------------------------
// Widths are part of the format: CRC, GETBUF and PUTBUF drop what leaves
// bit 15; positions, links and symbols are 16-bit signed; sizes and counts are
// 32-bit unsigned.

extern const std::array<uint16_t, 256> crctab;  // CRC-16/XMODEM table, polynomial 0x1021
extern uint32_t TEXTSIZE;            // encoder: bytes read; decoder: announced size
extern uint32_t CODESIZE;            // code bytes written (header not counted)
extern uint32_t PRINTCOUNT;          // next progress threshold, +1024 per text
extern const char WTERR[13];         // "Can't write." (the other messages are under Failures)
extern const std::array<uint8_t, 64> P_LEN;    // position code: length for the upper 6 bits
extern const std::array<uint8_t, 64> P_CODE;   // position code: code, left-aligned in 8 bits
extern const std::array<uint8_t, 256> D_CODE;  // decoding: upper 6 bits by the next 8 bits
extern const std::array<uint8_t, 256> D_LEN;   // decoding: code length by the next 8 bits
extern uint16_t GETBUF;              // bit reader: pending bits, left-aligned
extern uint8_t GETLEN;               // bit reader: number of pending bits
extern uint16_t PUTBUF;              // bit writer: pending bits, left-aligned
extern uint8_t PUTLEN;               // bit writer: number of pending bits
extern FILE* INFILE;
extern FILE* OUTFILE;
extern uint16_t CRC;                 // running CRC-16 of the stream bytes
extern int16_t VERSION_1;            // nonzero: the stream starts with a CRC word
extern uint8_t TEXT_BUF[RING_SIZE + MAX_MATCH - 1];  // ring + mirror of bytes 0..58
extern int16_t MATCH_POSITION;       // distance - 1 of the best match found
extern int16_t MATCH_LENGTH;         // its length: 0, or 3..60
extern int16_t LSON[RING_SIZE + 1];
extern int16_t RSON[RING_SIZE + 257];  // 2049..2304: roots of the 256 trees
extern int16_t DAD[RING_SIZE + 1];     // 2048: scratch cell, written, never read
extern uint16_t FREQ[TREE_SIZE + 1];   // 627: sentinel 0xFFFF
extern int16_t PRNT[TREE_SIZE + SYMBOL_COUNT];
extern int16_t SON[TREE_SIZE];

// GETBIT and GETBYTE count the zero bytes that they make up past the end of
// the input, so that a cut stream can be told from an intact one, and keep
// the CRC as it stood before the last real byte.
extern uint32_t GETPAD;              // zero bytes supplied past the end of input
extern uint16_t CRC_BEFORE_LAST;     // CRC before the last byte that was folded

// ---- Failures --------------------------------------------------------------
// Each message is printed by ERROR framed by newlines.

inline constexpr char RDERR[] = "Can't read";
inline constexpr char TRUNCATED[] = "Truncated input.";
inline constexpr char DAMAGED[] = "Damaged input.";
inline constexpr char CRC_MISMATCH[] = "CRC mismatch.";
inline constexpr char TOO_LARGE[] = "Input too large.";
inline constexpr char CHANGED[] = "Input changed while reading.";
// Only a caller's buffer fills up; the in-memory calls print nothing.
inline constexpr char OUTPUT_FULL[] = "Output buffer too small.";
// Thrown by ERROR after it has printed its message.
struct EngineFailure {
  const char* message;
};

[[noreturn]] void ERROR(const char* message);

// ---- CRC byte I/O ----------------------------------------------------------

int16_t crc_fputc(int16_t c, FILE* outfile);
int16_t crc_fgetc(FILE* infile);

// ---- Bit I/O ---------------------------------------------------------------
// PUTCODE and ENCODEEND write to OUTFILE through crc_fputc; the encoding loop
// runs the same writer, inlined, into its Sink.
//
// GETBIT and GETBYTE (and DECODECHAR and DECODEPOSITION, which use them)
// keep 9 to 16 bits and read OUTFILE's partner INFILE through crc_fgetc: the
// reader as the format defines it, kept for the tests that check the format
// bit by bit and for the micro-benchmarks. The decoding loop does not use
// them: it reads its Source through a 64-bit reservoir that decodes the same
// bits and reports every failure at the same point (engine.cpp).

void PUTCODE(int16_t l, uint16_t c);
void ENCODEEND();
int16_t GETBIT();
int16_t GETBYTE();

// ---- Sliding-window dictionary ---------------------------------------------

void INITTREE();
void INSERTNODE(int16_t r);
void DELETENODE(int16_t p);

// ---- Adaptive Huffman coder ------------------------------------------------

void STARTHUFF();
void ENCODECHAR(uint16_t c);
int16_t DECODECHAR();
void UPDATE(int16_t c);
void RECONST();
// What RECONST builds, in one pass instead of insertions (the coding loops
// use it; RECONST is the procedure as the format defines it).
void rebuild_tree();

// ---- Match position code ---------------------------------------------------

void ENCODEPOSITION(uint16_t c);
int16_t DECODEPOSITION();

// ---- Whole files -----------------------------------------------------------

void ENCODE();  // encode_stream on INFILE and OUTFILE, with the texts
void DECODE();  // decode_stream on INFILE and OUTFILE, with the texts

// ---- Runs on any source and sink --------------------------------------------

namespace quelp_engine {

struct RunOptions {
  bool texts = true;  // false: nothing is printed, ERROR's message neither
  // The encoder's dictionary: -1 lets the thread rules decide (thread_policy.h);
  // 0 the sequential one; n > 0 the parallel one with n workers, whatever the
  // input (tests).
  int workers = -1;
  // Tests: workers give their trees to the coder at the start of this chunk
  // of input (of ParallelDictionary::CHUNK bytes), as they do when other
  // processes take their CPUs: this many of them (0: all), and as many again
  // once those are gone, until none is left.
  uint64_t hand_over_at_chunk = UINT64_MAX;
  unsigned hand_over_workers = 0;
  // Tests: each worker's ring of matches holds this many chunks' worth (0:
  // the rule), so that a small one makes the workers wait for room.
  size_t match_ring_chunks = 0;
  // The encoder on threads: -1 lets the thread rules decide; 1 codes the
  // steps on the thread that parses them; 2 codes them on a thread of their own.
  int stages = -1;
};

// What the last run used, for the tests; never printed.
struct RunRecord {
  unsigned workers = 0;  // the parallel dictionary's workers; 0: the sequential path
  unsigned retired_workers = 0;  // those that gave their trees to the coder on the way
  uint64_t room_waits = 0;       // times a worker waited for room for its matches
  unsigned stages = 0;           // on threads: the parse and the coding on one thread (1) or two (2)
};

// ENCODE and DECODE on a source and a sink; VERSION_1 selects the form.
void encode_stream(quelp_stream::Source& in, quelp_stream::Sink& out, const RunOptions& options = {});
void decode_stream(quelp_stream::Source& in, quelp_stream::Sink& out, const RunOptions& options = {});
const RunRecord& last_run();

// The cheapest coding step, a 60-byte match, costs 10 bits (a 1-bit length
// code and a 9-bit position), so one code byte stands for at most 48 bytes.
inline constexpr uint64_t MAX_BYTES_PER_CODE_BYTE = 8 * MAX_MATCH / 10;
// True when no stream of this length (header included) in this form could
// decode to the announced size: the usual sign of a file in the other form,
// or of one that is no stream at all. False when the length is not known (0).
bool size_is_implausible(uint64_t stream_length, uint32_t announced, bool version_1);

// Puts the codec state back as every run expects it: the counters, the
// match, the bit buffers and the tree and Huffman tables cleared. With
// `keep`, TEXT_BUF keeps what the last run left (the library between calls);
// with `clear`, everything is as a fresh process has it.
enum class RingReset { keep, clear };
void reset_codec_state(RingReset ring);

}  // namespace quelp_engine
