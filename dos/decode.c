/* DECODE: the header, the decoding loop, the closing count and the CRC. A
 * step that needs bits the stream does not hold is a truncated stream; a
 * match past the announced size is a damaged one. */
#include "quelp.h"

static void put_byte(int c) {
  if (putc(c, OUTFILE) == EOF) ERROR(WTERR);
}

static unsigned long decoding_loop(void) {
  int i, j, k, r, c;
  unsigned long count;
  STARTHUFF();
  for (i = 0; i < RING_START; i++) TEXT_BUF[i] = ' ';
  r = RING_START;
  count = 0;
  while (count < TEXTSIZE) {
    c = DECODECHAR();
    if (c < 256) {
      if (USED_BITS_PAST_END()) ERROR(TRUNCATED);
      put_byte(c);
      TEXT_BUF[r] = (unsigned char)c;
      r = (r + 1) & (RING_SIZE - 1);
      count++;
    } else {
      i = (r - DECODEPOSITION() - 1) & (RING_SIZE - 1);
      if (USED_BITS_PAST_END()) ERROR(TRUNCATED);
      j = c - 253;
      /* A match past the announced size: the output stops at that size. */
      if ((unsigned long)j > TEXTSIZE - count) {
        j = (int)(TEXTSIZE - count);
        c = -1;
      }
      for (k = 0; k < j; k++) {
        put_byte(TEXT_BUF[(i + k) & (RING_SIZE - 1)]);
        TEXT_BUF[r] = TEXT_BUF[(i + k) & (RING_SIZE - 1)];
        r = (r + 1) & (RING_SIZE - 1);
        count++;
      }
      if (c < 0) ERROR(DAMAGED);
    }
    if (count > PRINTCOUNT) PRINT_PROGRESS(count);
  }
  return count;
}

void DECODE(void) {
  unsigned char word[2];
  unsigned int crc_read;
  unsigned long count;
  int i, c;
  crc_read = 0;
  if (VERSION_1) {
    if (fread(word, 1, 2, INFILE) != 2) ERROR(RDERR);
    crc_read = word[0] | (unsigned int)word[1] << 8;
    printf("File CRC  = %04x\n", crc_read);
  }
  CRC = 0;
  TEXTSIZE = 0;
  for (i = 0; i < 4; i++) {
    if ((c = crc_fgetc(INFILE)) == EOF) ERROR(TRUNCATED);
    TEXTSIZE |= (unsigned long)c << (8 * i);
  }
  printf("File Size = %lu\n", TEXTSIZE);
  if (TEXTSIZE != 0) {
    count = decoding_loop();
    FINISH_CRC();
    /* The closing count says all was written: a full disk shows first. */
    if (fflush(OUTFILE) != 0) ERROR(WTERR);
    printf("%12lu\n", count);
  } else if (!VERSION_1 || CRC == crc_read) {
    return;
  }
  if (VERSION_1) {
    printf("Computed CRC = %04x\n", CRC);
    if (CRC != crc_read) ERROR(CRC_MISMATCH);
  }
}
