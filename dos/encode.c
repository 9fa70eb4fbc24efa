/* ENCODE: the header, the encoding loop, the CRC word and the figures. */
#include "quelp.h"

void PRINT_PROGRESS(unsigned long count) {
  printf("%12lu\r", count);
  PRINTCOUNT += 1024;
}

/* The input's length, read to its end (the library's ftell cannot be
 * trusted here), then the input at its start again. */
static unsigned long measure_input(void) {
  unsigned long n;
  n = 0;
  while (getc(INFILE) != EOF) n++;
  fseek(INFILE, 0L, 0);
  return n;
}

static void write_header(void) {
  unsigned char b[4];
  int i;
  for (i = 0; i < 4; i++) {
    b[i] = (unsigned char)(TEXTSIZE >> (8 * i));
    crc_fold(b[i]);
  }
  if (fwrite(b, 1, 4, OUTFILE) != 4) ERROR(WTERR);
}

static void encoding_loop(void) {
  int i, c, len, r, s, last_match_length;
  STARTHUFF();
  INITTREE();
  s = 0;
  r = RING_START;
  for (i = s; i < r; i++) TEXT_BUF[i] = ' ';
  for (len = 0; len < MAX_MATCH && (c = getc(INFILE)) != EOF; len++) TEXT_BUF[r + len] = (unsigned char)c;
  TEXTSIZE = len;
  for (i = 1; i <= MAX_MATCH; i++) INSERTNODE(r - i);
  INSERTNODE(r);
  do {
    if (MATCH_LENGTH > len) MATCH_LENGTH = len;
    if (MATCH_LENGTH <= MATCH_THRESHOLD) {
      MATCH_LENGTH = 1;
      ENCODECHAR(TEXT_BUF[r]);
    } else {
      ENCODECHAR((unsigned int)(MATCH_LENGTH + 253));
      ENCODEPOSITION((unsigned int)MATCH_POSITION);
    }
    last_match_length = MATCH_LENGTH;
    for (i = 0; i < last_match_length && (c = getc(INFILE)) != EOF; i++) {
      DELETENODE(s);
      TEXT_BUF[s] = (unsigned char)c;
      if (s < MAX_MATCH - 1) TEXT_BUF[s + RING_SIZE] = (unsigned char)c;
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      INSERTNODE(r);
    }
    TEXTSIZE += i;
    if (TEXTSIZE > PRINTCOUNT) PRINT_PROGRESS(TEXTSIZE);
    while (i++ < last_match_length) {
      DELETENODE(s);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      if (--len) INSERTNODE(r);
    }
  } while (len > 0);
}

void ENCODE(void) {
  unsigned long size;
  unsigned char word[2];
  CRC = 0;
  size = measure_input();
  if (VERSION_1) {
    word[0] = word[1] = 0; /* a placeholder */
    if (fwrite(word, 1, 2, OUTFILE) != 2) ERROR(WTERR);
  }
  TEXTSIZE = size;
  write_header();
  if (TEXTSIZE == 0) return;
  TEXTSIZE = 0;
  encoding_loop();
  /* The input must have given the bytes its header announces. */
  if (TEXTSIZE != size) ERROR(CHANGED);
  ENCODEEND();
  if (VERSION_1) {
    word[0] = (unsigned char)CRC;
    word[1] = (unsigned char)(CRC >> 8);
    if (fseek(OUTFILE, 0L, 0) != 0 || fwrite(word, 1, 2, OUTFILE) != 2) ERROR(WTERR);
  }
  /* A full disk shows when the buffer is written: before the figures. */
  if (fflush(OUTFILE) != 0) ERROR(WTERR);
  printf("\n");
  if (VERSION_1) printf("CRC: %04x\n", CRC);
  printf("In : %lu bytes\n", TEXTSIZE);
  printf("Out: %lu bytes\n", CODESIZE);
  print_ratio(CODESIZE, TEXTSIZE);
}
