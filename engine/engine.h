// The quelp compression engine: LZSS over a 2048-byte ring indexed by 256
// binary search trees, an adaptive Huffman code for literals and match
// lengths, a fixed prefix code for match positions, and an optional CRC-16
// word in front of the stream.
//
// The engine is one module over one module-level codec state. A front end
// opens the two streams, stores them in INFILE and OUTFILE, sets VERSION_1
// and calls ENCODE or DECODE; it closes the streams afterwards. Nothing is
// allocated per run.
//
// Failures inside the engine never return: ERROR prints "\n<message>\n" on
// standard output and throws EngineFailure. The command line turns that into
// exit status 1, the library into the result 2; either closes its streams.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// ---- Engine constants ------------------------------------------------------

inline constexpr int RING_SIZE = 2048;       // ring positions 0..2047, sums AND 2047
inline constexpr int MAX_MATCH = 60;         // look-ahead and longest match
inline constexpr int MATCH_THRESHOLD = 2;    // matches of 2 bytes or fewer go as literals
inline constexpr int RING_START = RING_SIZE - MAX_MATCH;  // 1988: first position filled
inline constexpr int TREE_NIL = RING_SIZE;   // "no node" in the dictionary trees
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

// The bit reader counts the zero bytes that it makes up past the end of the
// input, so that a cut stream can be told from an intact one, and keeps the
// CRC as it stood before the last real byte, so that a byte read ahead but
// never used is left out of the recomputed CRC.
extern uint32_t GETPAD;              // zero bytes supplied past the end of input
extern uint16_t CRC_BEFORE_LAST;     // CRC before the last byte that was folded

// The encoder checks that the input yields exactly the bytes it measured
// (the size field is written before they are read).
extern uint64_t measured_size;       // size of the input when ENCODE began
extern uint64_t bytes_taken;         // input bytes read since
// The decoder keeps the size of a regular input file, to tell a user whose
// file is far too short for its size field that it may be in the other form.
extern uint64_t input_file_size;     // 0 when the input is not a regular file
// Progress texts end in '\r', which does not flush a line-buffered terminal.
extern bool progress_to_terminal;

// ---- Failures --------------------------------------------------------------
// Each message is printed by ERROR framed by newlines.

inline constexpr char RDERR[] = "Can't read";
inline constexpr char TRUNCATED[] = "Truncated input.";
inline constexpr char DAMAGED[] = "Damaged input.";
inline constexpr char CRC_MISMATCH[] = "CRC mismatch.";
inline constexpr char TOO_LARGE[] = "Input too large.";
inline constexpr char CHANGED[] = "Input changed while reading.";
// Printed after "Truncated input." when a regular file is far too short for
// the size that its header announces: decoded in the plain form, the hint
// names d1, and the other way round.
inline constexpr char WRONG_FORM_TO_D1[] =
    "The file is far too short for the size it announces: it was cut, or it was written with the CRC word (try d1).";
inline constexpr char WRONG_FORM_TO_D[] =
    "The file is far too short for the size it announces: it was cut, or it was written without the CRC word (try d).";

// Thrown by ERROR after it has printed its message.
struct EngineFailure {
  const char* message;
};

[[noreturn]] void ERROR(const char* message);

// ---- CRC byte I/O ----------------------------------------------------------

int16_t crc_fputc(int16_t c, FILE* outfile);
int16_t crc_fgetc(FILE* infile);

// ---- Bit I/O ---------------------------------------------------------------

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

// ---- Match position code ---------------------------------------------------

void ENCODEPOSITION(uint16_t c);
int16_t DECODEPOSITION();

// ---- Whole files -----------------------------------------------------------

void ENCODE();
void DECODE();
