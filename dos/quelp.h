/* The DOS quelp: the codec state and the engine's procedures.
 *
 * Written in the C that bcc -ansi takes, for 16-bit DOS: int is 16 bits,
 * long 32. The whole codec state is module-level and fixed in size, in the
 * one data segment; nothing is allocated. A process runs one operation. */
#ifndef QUELP_H
#define QUELP_H

#include <stdio.h>

#define RING_SIZE 2048
#define RING_START 1988 /* RING_SIZE - MAX_MATCH */
#define MAX_MATCH 60
#define MATCH_THRESHOLD 2
#define TREE_NIL RING_SIZE
#define SYMBOL_COUNT 314
#define TREE_SIZE 627 /* 2 * SYMBOL_COUNT - 1 */
#define ROOT_NODE 626 /* TREE_SIZE - 1 */
#define FREQ_LIMIT 0x8000U
/* No stream decodes to more than this many bytes for each code byte. */
#define MAX_BYTES_PER_CODE_BYTE 48L

/* ---- The codec state (state.c) ---- */
extern unsigned long TEXTSIZE, CODESIZE, PRINTCOUNT;
extern char WTERR[];
extern unsigned int GETBUF, PUTBUF;
extern unsigned char GETLEN, PUTLEN;
extern FILE *INFILE, *OUTFILE;
extern unsigned int CRC;
extern int VERSION_1;
extern unsigned char TEXT_BUF[RING_SIZE + MAX_MATCH - 1];
extern int MATCH_POSITION, MATCH_LENGTH;
extern int LSON[RING_SIZE + 1], RSON[RING_SIZE + 257], DAD[RING_SIZE + 1];
extern unsigned int FREQ[TREE_SIZE + 1];
extern int PRNT[TREE_SIZE + SYMBOL_COUNT], SON[TREE_SIZE];
/* The reader's bookkeeping: zero bytes it supplied past the end of the
 * input, and the CRC before the last real byte it folded (a byte read ahead
 * but never used is taken out of the CRC again). */
extern unsigned int GETPAD, CRC_BEFORE_LAST;
/* What the front end prints after "Truncated input.", or NULL. */
extern char *TRUNCATION_HINT;

void crc_fold(int b);
int crc_fputc(int c, FILE *outfile);
int crc_fgetc(FILE *infile);
void ERROR(char *message);

/* The failures this program reports beyond the format's own two. */
extern char TRUNCATED[], DAMAGED[], CRC_MISMATCH[], CHANGED[], RDERR[];

/* ---- Bit I/O (bitio.c) ---- */
void PUTCODE(int l, unsigned int c);
void ENCODEEND(void);
int GETBIT(void);
int GETBYTE(void);
int USED_BITS_PAST_END(void);
void FINISH_CRC(void);

/* ---- The dictionary (dict.c) ---- */
void INITTREE(void);
void INSERTNODE(int r);
void DELETENODE(int p);

/* ---- The adaptive Huffman coder (huff.c) ---- */
void STARTHUFF(void);
void ENCODECHAR(unsigned int c);
int DECODECHAR(void);
void UPDATE(int c);
void RECONST(void);

/* ---- The position code (posn.c) ---- */
void ENCODEPOSITION(unsigned int c);
int DECODEPOSITION(void);

/* ---- The whole-stream routines (encode.c, decode.c) ---- */
void ENCODE(void);
void DECODE(void);
void PRINT_PROGRESS(unsigned long count);

/* ---- The ratio line (ratio.c) ---- */
void print_ratio(unsigned long out, unsigned long in);
/* out / in as printf's "%.3f" rounds it: the whole part and thousandths. */
void ratio_digits(unsigned long out, unsigned long in, unsigned long *whole, unsigned int *thousandths);

#endif
