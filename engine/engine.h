// The quelp compression engine as the format describes it: one module over
// one module-level codec state. A front end opens the two streams, stores
// them in INFILE and OUTFILE, sets VERSION_1 and calls ENCODE or DECODE; it
// closes the streams afterwards. The command line and the library's file
// calls work this way.
//
// The module-level names below are the one shared codec state (codec_state.h
// holds its type); the procedures run on it. The runs themselves
// (encoder.h, decoder.h) work on any codec state they are given: the
// library's contexts and one-shot calls on buffers each have their own.
//
// Only the thread that calls the engine touches the shared state and the
// streams; the encoder's workers never see either.
//
// Failures inside the engine never return: ERROR prints "\n<message>\n" on
// standard output and throws EngineFailure. The command line turns that into
// exit status 1, the library into the result 2; either closes its streams.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/codec_state.h"
#include "decode/decoder.h"
#include "encode/encoder.h"
#include "common/stream.h"

namespace quelp_engine {
// The state of the command line and the library's file calls.
extern CodecState shared_state;
}  // namespace quelp_engine

// ---- The codec state -------------------------------------------------------
// The constant tables (crctab, P_LEN, P_CODE, D_CODE, D_LEN, WTERR) are in
// codec_state.h; these name the shared state's variables.

inline constexpr uint32_t& TEXTSIZE = quelp_engine::shared_state.TEXTSIZE;
inline constexpr uint32_t& CODESIZE = quelp_engine::shared_state.CODESIZE;
inline constexpr uint32_t& PRINTCOUNT = quelp_engine::shared_state.PRINTCOUNT;
inline constexpr uint16_t& GETBUF = quelp_engine::shared_state.GETBUF;
inline constexpr uint8_t& GETLEN = quelp_engine::shared_state.GETLEN;
inline constexpr uint16_t& PUTBUF = quelp_engine::shared_state.PUTBUF;
inline constexpr uint8_t& PUTLEN = quelp_engine::shared_state.PUTLEN;
inline constexpr FILE*& INFILE = quelp_engine::shared_state.INFILE;
inline constexpr FILE*& OUTFILE = quelp_engine::shared_state.OUTFILE;
inline constexpr uint16_t& CRC = quelp_engine::shared_state.CRC;
inline constexpr int16_t& VERSION_1 = quelp_engine::shared_state.VERSION_1;
inline constexpr auto& TEXT_BUF = quelp_engine::shared_state.TEXT_BUF;
inline constexpr int16_t& MATCH_POSITION = quelp_engine::shared_state.MATCH_POSITION;
inline constexpr int16_t& MATCH_LENGTH = quelp_engine::shared_state.MATCH_LENGTH;
inline constexpr auto& LSON = quelp_engine::shared_state.LSON;
inline constexpr auto& RSON = quelp_engine::shared_state.RSON;
inline constexpr auto& DAD = quelp_engine::shared_state.DAD;
inline constexpr auto& FREQ = quelp_engine::shared_state.FREQ;
inline constexpr auto& PRNT = quelp_engine::shared_state.PRNT;
inline constexpr auto& SON = quelp_engine::shared_state.SON;
inline constexpr uint32_t& GETPAD = quelp_engine::shared_state.GETPAD;
inline constexpr uint16_t& CRC_BEFORE_LAST = quelp_engine::shared_state.CRC_BEFORE_LAST;

[[noreturn]] void ERROR(const char* message);

// ---- CRC byte I/O ----------------------------------------------------------

int16_t crc_fputc(int16_t c, FILE* outfile);
int16_t crc_fgetc(FILE* infile);

// ---- Bit I/O ---------------------------------------------------------------
// PUTCODE and ENCODEEND write to OUTFILE through crc_fputc; the encoding loop
// runs the same writer, inlined, into its Sink.
//
// GETBIT and GETBYTE (and DECODECHAR and DECODEPOSITION, which use them)
// keep 9 to 16 bits and read INFILE through crc_fgetc: the reader as the
// format defines it, kept for the tests that check the format bit by bit
// and for the micro-benchmarks. The decoding loop does not use them: it
// reads its Source through a 64-bit reservoir that decodes the same bits
// and reports every failure at the same point (decoder.cpp).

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

// ---- Runs on the shared state -------------------------------------------------

namespace quelp_engine {

// ENCODE and DECODE on a source and a sink; VERSION_1 selects the form.
void encode_stream(quelp_stream::Source& in, quelp_stream::Sink& out, const RunOptions& options = {});
void decode_stream(quelp_stream::Source& in, quelp_stream::Sink& out, const RunOptions& options = {});
const RunRecord& last_run();

// The shared state put back as every run expects it (see reset).
void reset_codec_state(RingReset ring);

}  // namespace quelp_engine
