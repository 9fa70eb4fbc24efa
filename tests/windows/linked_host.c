/* A host program linked against QUELP_1.DLL the usual way: compiled with
 * quelp_1.h (on 32-bit Windows every call __stdcall, LZ_CALL) and linked
 * through the zip's import library QUELP_1.lib, as an old host program is.
 * A call through the wrong convention, or a symbol the library lacks,
 * fails here.
 *
 *   linked_host FILE WORKDIR      prints "N passed, N failed" */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quelp_1.h"

static int passed, failed;

static void check(int ok, const char *what) {
  if (ok)
    passed++;
  else {
    failed++;
    printf("FAILED: %s\n", what);
  }
}

static long slurp(const char *path, unsigned char *to, long room) {
  FILE *f = fopen(path, "rb");
  long n;
  if (f == NULL) return -1;
  n = (long)fread(to, 1, (size_t)room, f);
  fclose(f);
  return n;
}

int main(int argc, char **argv) {
  static unsigned char data[1 << 20], back[1 << 20], stream[1 << 21];
  char coded[1024], decoded[1024];
  size_t written = 0, back_size = 0;
  long n;
  if (argc != 3) return 3;
  snprintf(coded, sizeof coded, "%s/linked.q", argv[2]);
  snprintf(decoded, sizeof decoded, "%s/linked.out", argv[2]);
  n = slurp(argv[1], data, sizeof data);
  check(n > 0, "the input is read");
  check(LZ_ENCODE(1, argv[1], coded) == 0, "LZ_ENCODE gives 0");
  check(LZ_DECODE(1, coded, decoded) == 0, "LZ_DECODE gives 0");
  check(slurp(decoded, back, sizeof back) == n && memcmp(back, data, (size_t)n) == 0, "and the file comes back");
  check(LZ_ENCODE_MEMORY(1, data, (size_t)n, stream, sizeof stream, &written) == LZ_OK, "LZ_ENCODE_MEMORY gives LZ_OK");
  check(slurp(coded, back, sizeof back) == (long)written && memcmp(back, stream, written) == 0,
        "the same stream as LZ_ENCODE");
  check(LZ_DECODE_MEMORY(1, stream, written, back, sizeof back, &back_size) == LZ_OK && back_size == (size_t)n &&
            memcmp(back, data, (size_t)n) == 0,
        "LZ_DECODE_MEMORY gives the data back");
  check(LZ_DECODE_MEMORY(1, stream, written / 2, back, sizeof back, &back_size) == LZ_TRUNCATED,
        "a cut stream gives LZ_TRUNCATED");
  check(strlen(LZ_RESULT_TEXT(LZ_TRUNCATED)) > 0, "LZ_RESULT_TEXT names it");
  printf("%d passed, %d failed\n", passed, failed);
  return failed != 0;
}
