/* A Windows host program for QUELP_1.DLL, as hosts use it: LoadLibraryA,
 * then GetProcAddress by name and by ordinal.
 *
 *   host selftest WORKDIR           checks the results 0, 1 and 2
 *   host encode|decode N IN OUT     one call, for the cross checks
 *
 * The self test prints "N passed, N failed". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int (*lz_function)(int16_t, const char *, const char *);

static lz_function lz_encode, lz_decode;
static int passed, failed;

#define CHECK(cond, what)                                          \
  do {                                                             \
    if (cond) {                                                    \
      ++passed;                                                    \
    } else {                                                       \
      ++failed;                                                    \
      fprintf(stderr, "FAILED %s:%d: %s\n", __FILE__, __LINE__, what); \
    }                                                              \
  } while (0)

static const char *workdir;

static const char *path(const char *name) {
  static char buffers[8][MAX_PATH];
  static int next;
  char *p = buffers[next++ % 8];
  snprintf(p, MAX_PATH, "%s/%s", workdir, name);
  return p;
}

static void spill(const char *file, const void *data, size_t n) {
  FILE *f = fopen(file, "wb");
  fwrite(data, 1, n, f);
  fclose(f);
}

static long size_of(const char *file) {
  FILE *f = fopen(file, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fclose(f);
  return n;
}

static int same_files(const char *a, const char *b) {
  FILE *fa = fopen(a, "rb"), *fb = fopen(b, "rb");
  int same = fa && fb;
  while (same) {
    int ca = fgetc(fa), cb = fgetc(fb);
    if (ca != cb) same = 0;
    if (ca == EOF || cb == EOF) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

static int selftest(void) {
  const unsigned char abc_plain[] = {0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
  const unsigned char abc_v1[] = {0x7d, 0xf6, 0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
  spill(path("abc"), "abc", 3);
  spill(path("abc.plain"), abc_plain, sizeof abc_plain);
  spill(path("abc.v1"), abc_v1, sizeof abc_v1);

  CHECK(lz_encode(0, path("abc"), path("out.q")) == 0, "LZ_ENCODE plain gives 0");
  CHECK(same_files(path("out.q"), path("abc.plain")), "the plain stream of abc");
  CHECK(lz_encode(-1, path("abc"), path("out1.q")) == 0, "LZ_ENCODE with -1 gives 0");
  CHECK(same_files(path("out1.q"), path("abc.v1")), "-1 selects the CRC form");
  CHECK(lz_decode(2, path("abc.v1"), path("abc.out")) == 0, "LZ_DECODE with 2 gives 0");
  CHECK(same_files(path("abc.out"), path("abc")), "and expands abc");

  spill(path("keep"), "keep", 4);
  CHECK(lz_encode(0, path("missing"), path("keep")) == 1, "a missing input gives 1");
  CHECK(size_of(path("keep")) == 4, "an existing output keeps its contents");
  CHECK(lz_encode(0, path("abc"), path("no/such/dir/x")) == 1, "an output that cannot be created gives 1");
  CHECK(lz_encode(0, path("abc"), path("abc")) == 1, "the input as its own output gives 1");
  CHECK(size_of(path("abc")) == 3, "and the input is intact");
  CHECK(lz_decode(1, NULL, path("x")) == 1, "a NULL name gives 1");

  const unsigned char cut[] = {0x7d, 0xf6, 0x03, 0, 0, 0, 0xf6};
  spill(path("cut.q"), cut, sizeof cut);
  CHECK(lz_decode(1, path("cut.q"), path("cut.out")) == 2, "a cut stream gives 2, and the host goes on");
  CHECK(lz_decode(1, path("keep"), path("bad.out")) == 2, "a CRC mismatch gives 2");
  CHECK(lz_decode(1, path("abc.v1"), path("abc.out")) == 0, "a later call works");

  fprintf(stderr, "%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  HMODULE dll = LoadLibraryA("QUELP_1.DLL");
  if (!dll) {
    fprintf(stderr, "LoadLibraryA(QUELP_1.DLL) failed: %lu\n", GetLastError());
    return 1;
  }
  lz_encode = (lz_function)(void (*)(void))GetProcAddress(dll, "LZ_ENCODE");
  lz_decode = (lz_function)(void (*)(void))GetProcAddress(dll, "LZ_DECODE");
  FARPROC wep = GetProcAddress(dll, "WEP");
  if (!lz_encode || !lz_decode || !wep) {
    fprintf(stderr, "exports not found by name\n");
    return 1;
  }
  if (GetProcAddress(dll, MAKEINTRESOURCEA(1)) != wep ||
      GetProcAddress(dll, MAKEINTRESOURCEA(2)) != (FARPROC)(void (*)(void))lz_encode ||
      GetProcAddress(dll, MAKEINTRESOURCEA(3)) != (FARPROC)(void (*)(void))lz_decode) {
    fprintf(stderr, "ordinals 1, 2, 3 are not WEP, LZ_ENCODE, LZ_DECODE\n");
    return 1;
  }
  if (argc == 3 && strcmp(argv[1], "selftest") == 0) {
    workdir = argv[2];
    CreateDirectoryA(workdir, NULL);
    return selftest();
  }
  if (argc == 5 && (strcmp(argv[1], "encode") == 0 || strcmp(argv[1], "decode") == 0)) {
    lz_function f = argv[1][0] == 'e' ? lz_encode : lz_decode;
    const int result = f((int16_t)atoi(argv[2]), argv[3], argv[4]);
    FreeLibrary(dll);
    return result;
  }
  fprintf(stderr, "usage: host selftest WORKDIR | host encode|decode N IN OUT\n");
  return 2;
}
