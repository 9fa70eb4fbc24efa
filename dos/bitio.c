/* Bit I/O: codes packed most significant bit first through 16-bit words
 * (masked, so that a build with wider ints computes the same). */
#include "quelp.h"

void PUTCODE(int l, unsigned int c) {
  PUTBUF |= c >> PUTLEN;
  PUTLEN += l;
  if (PUTLEN < 8) return;
  if (crc_fputc(PUTBUF >> 8, OUTFILE) == EOF) ERROR(WTERR);
  PUTLEN -= 8;
  if (PUTLEN < 8) {
    PUTBUF = (PUTBUF << 8) & 0xFFFFU;
    CODESIZE++;
    return;
  }
  if (crc_fputc(PUTBUF, OUTFILE) == EOF) ERROR(WTERR);
  CODESIZE += 2;
  PUTLEN -= 8;
  /* A shift by 16 gives 0. */
  PUTBUF = l - PUTLEN >= 16 ? 0 : (c << (l - PUTLEN)) & 0xFFFFU;
}

void ENCODEEND(void) {
  if (PUTLEN == 0) return;
  if (crc_fputc(PUTBUF >> 8, OUTFILE) == EOF) ERROR(WTERR);
  CODESIZE++;
}

/* Refills to 9..16 bits; past the end of the input, zero bytes (counted). */
static void refill(void) {
  int b;
  while (GETLEN <= 8) {
    b = crc_fgetc(INFILE);
    if (b == EOF) {
      b = 0;
      GETPAD++;
    }
    GETBUF |= (unsigned int)b << (8 - GETLEN);
    GETLEN += 8;
  }
}

int GETBIT(void) {
  int bit;
  refill();
  bit = (GETBUF & 0x8000U) != 0;
  GETBUF = (GETBUF << 1) & 0xFFFFU;
  GETLEN--;
  return bit;
}

int GETBYTE(void) {
  unsigned int byte;
  refill();
  byte = GETBUF >> 8;
  GETBUF = (GETBUF << 8) & 0xFFFFU;
  GETLEN -= 8;
  return (int)byte;
}

/* True once a bit the input does not hold has been used. */
int USED_BITS_PAST_END(void) { return GETPAD != 0 && GETLEN < 8 * GETPAD; }

/* The CRC covers the bytes of which a bit was used: a byte read ahead and
 * never used (at most one) is taken out again. */
void FINISH_CRC(void) {
  if (GETPAD == 0 && GETLEN >= 8) CRC = CRC_BEFORE_LAST;
}
