/* A Windows host program for QUELP_1.DLL, as hosts use it: LoadLibraryA,
 * then GetProcAddress by name and by ordinal.
 *
 *   host selftest WORKDIR           checks the results 0, 1 and 2, the memory calls and the contexts
 *   host encode|decode N IN OUT     one call, for the cross checks
 *   host mencode|mdecode N IN OUT   the same through the memory calls
 *
 * The self test prints "N passed, N failed". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "../library_calls.h"


/* Binds the exports of QUELP_1.DLL to function pointers and drives them, either in a self test or
   for a single call whose result becomes the exit code. main fills the pointers, stops if an
   export is missing or a checked ordinal disagrees, and only then picks a mode, because the code
   above it calls through the pointers untested. The self test compares the file calls, the memory
   calls and the contexts with fixed streams of "abc" and with one another. */
static lz_function lz_encode, lz_decode;
static lz_bound_function lz_memory_bound;
static lz_memory_function lz_encode_memory, lz_decode_memory;
static lz_size_function lz_stream_size;
static int passed, failed;

/* The contexts, through opaque pointers. */
static lz_decoder_create_function lz_decoder_create;
static lz_encoder_create_function lz_encoder_create;
static lz_free_function lz_decoder_free, lz_encoder_free;
static lz_chunk_function lz_decode_chunk, lz_encode_chunk;
static lz_crc_function lz_encoder_crc;

/* Counts and carries on, so one failure doesn't hide the later checks. The condition is evaluated
   once and may itself be the library call under test. */
#define CHECK(cond, what)                                          \
  do {                                                             \
    if (cond) {                                                    \
      ++passed;                                                    \
    } else {                                                       \
      ++failed;                                                    \
      fprintf(stderr, "FAILED %s:%d: %s\n", __FILE__, __LINE__, what); \
    }                                                              \
  } while (0)

/* path() puts this in front of every name, so main sets it before selftest runs. */
static const char *workdir;

/* Rotates through eight static buffers so that several results can be used in one call. The ninth
   call reuses the first buffer, so a result must not be kept for long. */
static const char *path(const char *name) {
  static char buffers[8][MAX_PATH];
  static int next;
  char *p = buffers[next++ % 8];
  snprintf(p, MAX_PATH, "%s/%s", workdir, name);
  return p;
}

/* Binary mode matters on Windows, where text mode would turn each 0x0a byte into two. */
static void spill(const char *file, const void *data, size_t n) {
  FILE *f = fopen(file, "wb");
  fwrite(data, 1, n, f);
  fclose(f);
}

/* A file that can't be opened gives -1, which keeps it distinct from an empty one at 0. */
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
    /* Comparing before the end test catches unequal lengths: for "abc" against "ab" the third
       reads give 'c' and EOF, which differ. Two files that end together stay equal. */
    if (ca != cb) same = 0;
    if (ca == EOF || cb == EOF) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

/* The caller frees the result; NULL means that the file couldn't be read. */
static unsigned char *slurp(const char *file, size_t *n) {
  long size = size_of(file);
  FILE *f = fopen(file, "rb");
  if (!f || size < 0) return NULL;
  /* The extra byte keeps an empty file from asking for malloc(0), which may return NULL and look
     like a failure. */
  unsigned char *data = malloc((size_t)size + 1);
  *n = fread(data, 1, (size_t)size, f);
  fclose(f);
  return data;
}

/* One memory call on a file's bytes, the result written to OUT. */
static int memory_call(int encode, int16_t number, const char *in, const char *out) {
  size_t n = 0, written = 0;
  unsigned char *data = slurp(in, &n);
  /* Matches the 1 that the self test expects from the file calls for a missing input. */
  if (!data) return 1;
  uint32_t announced = 0;
  size_t capacity = 0;
  if (encode) {
    capacity = (size_t)lz_memory_bound(n);
  } else if (lz_stream_size(number, data, n, &announced) == 0) {
    /* If the size can't be read, capacity stays 0 and the decode call is still made, so its own
       result is what gets reported. */
    capacity = announced;
  }
  unsigned char *buffer = malloc(capacity + 1);
  const int result = encode ? lz_encode_memory(number, data, n, buffer, capacity, &written)
                            : lz_decode_memory(number, data, n, buffer, capacity, &written);
  /* Runs whatever the result was, so OUT is created even for a failed call, with as many bytes as
     were reported written. */
  spill(out, buffer, written);
  free(data);
  free(buffer);
  return result;
}

/* The steps share files in WORKDIR and depend on their order: "abc", "abc.v1" and "keep" are
   written first and reused by later checks. */
static int selftest(void) {
  const unsigned char abc_plain[] = {0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
  /* The plain stream with the CRC in front, low byte first: 0x7d, 0xf6 is 0xf67d. */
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

  /* A sentinel output: its four bytes survive only if the call fails before truncating the file. */
  spill(path("keep"), "keep", 4);
  CHECK(lz_encode(0, path("missing"), path("keep")) == 1, "a missing input gives 1");
  CHECK(size_of(path("keep")) == 4, "an existing output keeps its contents");
  CHECK(lz_encode(0, path("abc"), path("no/such/dir/x")) == 1, "an output that cannot be created gives 1");
  CHECK(lz_encode(0, path("abc"), path("abc")) == 1, "the input as its own output gives 1");
  CHECK(size_of(path("abc")) == 3, "and the input is intact");
  CHECK(lz_decode(1, NULL, path("x")) == 1, "a NULL name gives 1");

  /* The first seven of the ten bytes of abc_v1. */
  const unsigned char cut[] = {0x7d, 0xf6, 0x03, 0, 0, 0, 0xf6};
  spill(path("cut.q"), cut, sizeof cut);
  CHECK(lz_decode(1, path("cut.q"), path("cut.out")) == 2, "a cut stream gives 2, and the host goes on");
  CHECK(lz_decode(1, path("keep"), path("bad.out")) == 2, "a CRC mismatch gives 2");
  /* Shows that the two failed decodes before it leave nothing behind that spoils the next call. */
  CHECK(lz_decode(1, path("abc.v1"), path("abc.out")) == 0, "a later call works");

  unsigned char stream[64], back[8];
  size_t written = 0;
  CHECK(lz_memory_bound(3) == 14, "the bound for 3 bytes");
  /* The length is tested before memcmp, so the comparison stays inside abc_v1. */
  CHECK(lz_encode_memory(1, "abc", 3, stream, sizeof stream, &written) == 0 && written == sizeof abc_v1 &&
            memcmp(stream, abc_v1, written) == 0,
        "LZ_ENCODE_MEMORY writes the CRC-form stream of abc");
  /* Passes a capacity of 3 although the buffer holds 8, so an exact fit has to be enough. */
  CHECK(lz_decode_memory(1, abc_v1, sizeof abc_v1, back, 3, &written) == 0 && written == 3 &&
            memcmp(back, "abc", 3) == 0,
        "LZ_DECODE_MEMORY gives abc back");
  CHECK(lz_decode_memory(1, cut, sizeof cut, back, 3, &written) == 13, "a cut stream in memory gives LZ_TRUNCATED");
  CHECK(lz_decode_memory(1, abc_v1, sizeof abc_v1, back, 2, &written) == 11 && written == 0,
        "a small buffer gives LZ_BUFFER_TOO_SMALL before anything is written");
  CHECK(lz_encode_memory(0, NULL, 5, stream, sizeof stream, &written) == 10, "NULL gives LZ_BAD_ARGUMENT");

  /* A buffer through the contexts one byte at a time, in and out: the
   * stream of LZ_ENCODE_MEMORY, and the bytes back. */
  enum { N = 20000 };
  static unsigned char data[N], once[N * 3], chunked[N * 3], again[N];
  /* The phrase is 30 characters long and the XOR value grows by one every 997 bytes, so the data
     repeats but drifts. At i = 997 the index is 7 and 'o' ^ 1 gives 'n'. */
  for (int i = 0; i < N; ++i) data[i] = (unsigned char)("quelp contexts, byte by byte. "[i % 30] ^ (i / 997));
  size_t once_size = 0, size = 0, back_size = 0, used = 0, made = 0;
  CHECK(lz_encode_memory(1, data, N, once, sizeof once, &once_size) == 0, "the stream in memory");
  void *encoder = lz_encoder_create(1, N);
  /* Starts as one of the two results that keep the loop going, so that the first call is made. */
  int r = 21;
  size_t at = 0;
  while (r == 20 || r == 21) {
    /* The last argument turns true with the final byte, at = N - 1, and stays true while further
       calls with no input drain the remaining output one byte at a time. */
    r = lz_encode_chunk(encoder, data + at, at < N ? 1 : 0, &used, chunked + size, 1, &made, at + 1 >= N);
    at += used;
    size += made;
  }
  uint16_t crc = 0;
  CHECK(r == 0 && lz_encoder_crc(encoder, &crc) == 0, "the encoder context finishes");
  /* The CRC covers the whole input, so it is known only after the stream's first two bytes have
     gone out. The host fills them in afterwards; size already counts them. */
  chunked[0] = (unsigned char)crc;
  chunked[1] = (unsigned char)(crc >> 8);
  CHECK(size == once_size && memcmp(chunked, once, size) == 0, "and writes the stream of LZ_ENCODE_MEMORY");
  lz_encoder_free(encoder);
  void *decoder = lz_decoder_create(1);
  r = 20;
  at = 0;
  /* The decoder has one more result, 22, after which the loop calls again. */
  while (r == 20 || r == 21 || r == 22) {
    r = lz_decode_chunk(decoder, once + at, at < once_size ? 1 : 0, &used, again + back_size, 1, &made,
                        at + 1 >= once_size);
    at += used;
    back_size += made;
  }
  CHECK(r == 0 && back_size == N && memcmp(again, data, N) == 0, "the decoder context gives the bytes back");
  lz_decoder_free(decoder);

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
  /* Looked up only to check the export and its ordinal; it is never called here. */
  FARPROC wep = GetProcAddress(dll, "WEP");
  lz_memory_bound = (lz_bound_function)(void (*)(void))GetProcAddress(dll, "LZ_MEMORY_BOUND");
  lz_encode_memory = (lz_memory_function)(void (*)(void))GetProcAddress(dll, "LZ_ENCODE_MEMORY");
  lz_stream_size = (lz_size_function)(void (*)(void))GetProcAddress(dll, "LZ_STREAM_SIZE");
  lz_decode_memory = (lz_memory_function)(void (*)(void))GetProcAddress(dll, "LZ_DECODE_MEMORY");
  lz_decoder_create = (lz_decoder_create_function)(void (*)(void))GetProcAddress(dll, "LZ_DECODER_CREATE");
  lz_decoder_free = (lz_free_function)(void (*)(void))GetProcAddress(dll, "LZ_DECODER_FREE");
  lz_decode_chunk = (lz_chunk_function)(void (*)(void))GetProcAddress(dll, "LZ_DECODE_CHUNK");
  lz_encoder_create = (lz_encoder_create_function)(void (*)(void))GetProcAddress(dll, "LZ_ENCODER_CREATE");
  lz_encoder_free = (lz_free_function)(void (*)(void))GetProcAddress(dll, "LZ_ENCODER_FREE");
  lz_encode_chunk = (lz_chunk_function)(void (*)(void))GetProcAddress(dll, "LZ_ENCODE_CHUNK");
  lz_encoder_crc = (lz_crc_function)(void (*)(void))GetProcAddress(dll, "LZ_ENCODER_CRC");
  if (!lz_encode || !lz_decode || !wep || !lz_memory_bound || !lz_encode_memory || !lz_stream_size ||
      !lz_decode_memory || !lz_decoder_create || !lz_decoder_free || !lz_decode_chunk || !lz_encoder_create ||
      !lz_encoder_free || !lz_encode_chunk || !lz_encoder_crc) {
    fprintf(stderr, "exports not found by name\n");
    return 1;
  }
  /* MAKEINTRESOURCEA passes the ordinal in place of a name. Equal addresses show that both ways of
     importing reach the same function. */
  if (GetProcAddress(dll, MAKEINTRESOURCEA(1)) != wep ||
      GetProcAddress(dll, MAKEINTRESOURCEA(2)) != (FARPROC)(void (*)(void))lz_encode ||
      GetProcAddress(dll, MAKEINTRESOURCEA(3)) != (FARPROC)(void (*)(void))lz_decode ||
      GetProcAddress(dll, MAKEINTRESOURCEA(5)) != (FARPROC)(void (*)(void))lz_encode_memory ||
      GetProcAddress(dll, MAKEINTRESOURCEA(7)) != (FARPROC)(void (*)(void))lz_decode_memory ||
      GetProcAddress(dll, MAKEINTRESOURCEA(12)) != (FARPROC)(void (*)(void))lz_decode_chunk ||
      GetProcAddress(dll, MAKEINTRESOURCEA(18)) != (FARPROC)(void (*)(void))lz_encode_chunk) {
    fprintf(stderr, "ordinals 1, 2, 3, 5, 7, 12, 18 are not WEP, LZ_ENCODE, LZ_DECODE, LZ_ENCODE_MEMORY, "
                    "LZ_DECODE_MEMORY, LZ_DECODE_CHUNK, LZ_ENCODE_CHUNK\n");
    return 1;
  }
  if (argc == 3 && strcmp(argv[1], "selftest") == 0) {
    workdir = argv[2];
    /* The result is ignored because the directory may already exist from an earlier run. */
    CreateDirectoryA(workdir, NULL);
    return selftest();
  }
  if (argc == 5 && (strcmp(argv[1], "encode") == 0 || strcmp(argv[1], "decode") == 0)) {
    /* The first letter is enough, since the condition above admits only the two words. */
    lz_function f = argv[1][0] == 'e' ? lz_encode : lz_decode;
    const int result = f((int16_t)atoi(argv[2]), argv[3], argv[4]);
    FreeLibrary(dll);
    return result;
  }
  if (argc == 5 && (strcmp(argv[1], "mencode") == 0 || strcmp(argv[1], "mdecode") == 0)) {
    /* Here the second letter decides, because both words begin with 'm'. */
    const int result = memory_call(argv[1][1] == 'e', (int16_t)atoi(argv[2]), argv[3], argv[4]);
    FreeLibrary(dll);
    return result;
  }
  fprintf(stderr, "usage: host selftest WORKDIR | host [m]encode|[m]decode N IN OUT\n");
  return 2;
}
