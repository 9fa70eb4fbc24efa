/* A host program for the QUELP_1 library, written as hosts are: it loads the
 * library with dlopen, finds LZ_ENCODE and LZ_DECODE by name and calls them.
 *
 *   winlib_host LIBRARY QUELP_BINARY WORKDIR CORPUSDIR
 *
 * It compares every result with what the quelp binary writes, and prints
 * "N passed, N failed". */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library_calls.h"


/* main fills these from dlsym before the first test and returns 1 if one is missing, so the tests
   call them without a null check. They are set once and then just read, also by the worker
   threads. */
static lz_function lz_encode, lz_decode;
static lz_bound_function lz_memory_bound;
static lz_memory_function lz_encode_memory, lz_decode_memory;
static lz_size_function lz_stream_size;
/* Both point into argv and are set at the start of main; path() and quelp() depend on them. */
static const char *quelp_binary, *workdir;
/* CHECK raises these without a lock. The thread functions therefore store their results in their
   job, and the main thread checks them after pthread_join. */
static int passed, failed;

/* Evaluates the condition once. A failure is counted and reported, but the test goes on, so the
   next steps run with whatever state was left. Messages go to stderr because main sends standard
   output to /dev/null. */
#define CHECK(cond, ...)                                  \
  do {                                                    \
    if (cond) {                                           \
      ++passed;                                           \
    } else {                                              \
      ++failed;                                           \
      fprintf(stderr, "FAILED %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                       \
      fprintf(stderr, "\n");                              \
    }                                                     \
  } while (0)

/* Hands out eight static buffers in turn, so the eighth call after this one overwrites the result.
   That is enough for several names in one CHECK; a name needed for longer is copied, as in
   test_threads. The index is shared without a lock, so worker threads get their names ready-made. */
static char *path(const char *name) {
  static char buffers[8][4096];
  static int next;
  char *p = buffers[next++ % 8];
  snprintf(p, 4096, "%s/%s", workdir, name);
  return p;
}

/* Reads a whole file; *size is set, -1 when it cannot be read. */
static unsigned char *slurp(const char *file, long *size) {
  FILE *f = fopen(file, "rb");
  *size = -1;
  /* Callers may pass this NULL to free, which ignores it. */
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  rewind(f);
  /* The extra byte holds the terminating zero, and an empty file still gets a real buffer. */
  unsigned char *data = malloc((size_t)*size + 1);
  /* A short read is reported as size -1, yet the buffer is still returned and must be freed; the
     next line then makes it an empty string. */
  if (fread(data, 1, (size_t)*size, f) != (size_t)*size) *size = -1;
  data[*size < 0 ? 0 : *size] = 0; /* texts are read as strings */
  fclose(f);
  return data;
}

/* Creates the file or replaces its contents. The length comes from the caller, so data may hold
   zero bytes, and a stream can be cut by passing a smaller size. */
static void spill(const char *file, const unsigned char *data, long size) {
  FILE *f = fopen(file, "wb");
  fwrite(data, 1, (size_t)size, f);
  fclose(f);
}

static int same_files(const char *a, const char *b) {
  long na, nb;
  unsigned char *da = slurp(a, &na), *db = slurp(b, &nb);
  /* A file that cannot be read has size -1 and equals nothing, not even another unreadable file.
     Sizes are compared first, so memcmp stays inside both buffers; two empty files are equal. */
  int same = na >= 0 && na == nb && memcmp(da, db, (size_t)na) == 0;
  free(da);
  free(db);
  return same;
}

/* Runs quelp with standard output thrown away; returns its exit status. */
static int quelp(const char *mode, const char *in, const char *out) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    /* Runs in the child, so the host's own descriptor 1 is untouched. */
    dup2(devnull, 1);
    execl(quelp_binary, quelp_binary, mode, in, out, (char *)NULL);
    /* Reached when execl fails. _exit leaves without flushing the stdio buffers copied from the
       parent, which would otherwise be written twice. */
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
  /* A child killed by a signal gives -1, so a crash is not mistaken for status 0. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Counts the entries of /proc/self/fd. The total includes ".", ".." and the descriptor that
   opendir itself holds, so it is useful for comparing two calls, not as an exact number. */
static int open_descriptors(void) {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

/* Calls the function with standard output going to `capture`. */
static int captured(lz_function f, int16_t number, const char *in, const char *out, const char *capture) {
  /* Empties the buffer first, so that text printed earlier does not end up in the capture file. */
  fflush(stdout);
  int saved = dup(1);
  /* O_TRUNC drops the previous call's text, which lets the tests reuse one name such as "msg". */
  int fd = open(capture, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  int result = f(number, in, out);
  /* Must come before descriptor 1 is restored; text still in the buffer would otherwise miss the
     capture file. */
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return result;
}

/* A linear congruential generator: the same seed gives the same bytes on each run. It takes bits
   16 to 23 because the low bits of such a generator repeat after short periods. Seed 0 becomes
   12345 and gives byte 0, then becomes 3554416254 and gives byte 220. */
static void fill_random(unsigned char *data, long n, unsigned seed) {
  for (long i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = (unsigned char)(seed >> 16);
  }
}

/* Short inputs: the first call after loading writes what quelp writes; a
 * later call may differ, because the encoder compares bytes that TEXT_BUF
 * kept from the previous call; every result expands to the same data. */
static void test_first_call_and_text_buf(void) {
  unsigned char spaces[70];
  memset(spaces, ' ', sizeof spaces);
  spill(path("spaces"), spaces, 70);
  CHECK(lz_encode(0, path("spaces"), path("first.q")) == 0, "first call");
  CHECK(quelp("e", path("spaces"), path("cli.q")) == 0, "quelp e");
  CHECK(same_files(path("first.q"), path("cli.q")), "the first call after loading matches quelp");

  unsigned char filler[3000];
  memset(filler, ' ', sizeof filler); /* leaves spaces in the mirror bytes */
  spill(path("filler"), filler, sizeof filler);
  CHECK(lz_encode(0, path("filler"), path("filler.q")) == 0, "filler");
  CHECK(lz_encode(0, path("spaces"), path("later.q")) == 0, "later call");
  /* The same 70 spaces must now give a different stream. This fails if the buffer is cleared
     between calls; the checks below show that the difference does not affect the expanded data. */
  CHECK(!same_files(path("later.q"), path("cli.q")), "a later call sees the bytes that TEXT_BUF kept");
  CHECK(lz_decode(0, path("later.q"), path("later.out")) == 0, "decode later");
  CHECK(same_files(path("later.out"), path("spaces")), "the later stream expands to the same data");
  CHECK(quelp("d", path("later.q"), path("later.cli")) == 0 && same_files(path("later.cli"), path("spaces")),
        "quelp expands it too");
}

static void test_identical_to_quelp(const char *corpus) {
  /* 0 is compared with mode "e" and the other three with "e1", so 2 and -1 must act just as 1
     does. */
  const int16_t numbers[] = {0, 1, 2, -1};
  char files[16][4096];
  int nfiles = 0;
  DIR *d = opendir(corpus);
  struct dirent *e;
  /* Takes up to four corpus files whose names do not start with a dot, in the order readdir gives
     them. If the directory cannot be opened, the two generated files below are still tested. */
  while (d && (e = readdir(d)) && nfiles < 4)
    if (e->d_name[0] != '.') snprintf(files[nfiles++], 4096, "%s/%s", corpus, e->d_name);
  if (d) closedir(d);
  unsigned char data[5000];
  fill_random(data, 119, 7);
  spill(path("r119"), data, 119);
  snprintf(files[nfiles++], 4096, "%s", path("r119"));
  fill_random(data, 5000, 8);
  spill(path("r5000"), data, 5000);
  snprintf(files[nfiles++], 4096, "%s", path("r5000"));

  for (int i = 0; i < nfiles; ++i)
    for (int n = 0; n < 4; ++n) {
      const char *mode = numbers[n] ? "e1" : "e";
      CHECK(lz_encode(numbers[n], files[i], path("lib.q")) == 0, "LZ_ENCODE %s %d", files[i], numbers[n]);
      CHECK(quelp(mode, files[i], path("cli.q")) == 0, "quelp %s %s", mode, files[i]);
      CHECK(same_files(path("lib.q"), path("cli.q")), "same stream as quelp %s for %s", mode, files[i]);
      /* Decodes with the number used for encoding, since the plain and CRC forms are not
         interchangeable. */
      CHECK(lz_decode(numbers[n], path("lib.q"), path("lib.out")) == 0, "LZ_DECODE %d", numbers[n]);
      CHECK(same_files(path("lib.out"), files[i]), "expands to %s", files[i]);
    }
}

static void test_failures(void) {
  /* result 1: a file that cannot be opened */
  spill(path("keep"), (const unsigned char *)"keep", 4);
  /* The output named here already holds data, so the check on its contents below shows whether a
     failed open of the input left it alone. */
  CHECK(lz_encode(0, path("missing"), path("keep")) == 1, "missing input gives 1");
  CHECK(lz_decode(1, path("missing"), path("keep")) == 1, "missing input gives 1");
  long n;
  unsigned char *kept = slurp(path("keep"), &n);
  CHECK(n == 4 && memcmp(kept, "keep", 4) == 0, "an existing output keeps its contents");
  free(kept);
  CHECK(lz_encode(0, path("keep"), path("no/such/dir")) == 1, "output that cannot be created gives 1");
  CHECK(lz_encode(0, NULL, path("x")) == 1 && lz_encode(0, path("keep"), NULL) == 1, "NULL names give 1");
  CHECK(lz_decode(0, NULL, NULL) == 1, "NULL names give 1");
  /* Opening the output for writing would truncate the input, so the call has to notice that both
     names are one file before that. */
  CHECK(lz_encode(0, path("keep"), path("keep")) == 1, "the input as output gives 1");
  kept = slurp(path("keep"), &n);
  CHECK(n == 4 && memcmp(kept, "keep", 4) == 0, "and leaves it as it was");
  free(kept);

  /* result 2: the engine failed; the host goes on */
  unsigned char big[200000];
  fill_random(big, sizeof big, 3);
  spill(path("big"), big, sizeof big);
  /* /dev/full can be opened, but writes to it fail for lack of space. A few bytes may sit in a
     buffer until it is flushed, while 200000 random bytes fail during the run, so the two calls
     cover a late and an early error. */
  CHECK(captured(lz_encode, 0, path("keep"), "/dev/full", path("msg")) == 2, "small output on /dev/full");
  CHECK(captured(lz_encode, 1, path("big"), "/dev/full", path("msg")) == 2, "large output on /dev/full");
  long mn;
  char *msg = (char *)slurp(path("msg"), &mn);
  /* Both calls above captured into "msg", so this is the text of the second one. */
  CHECK(mn > 0 && strstr(msg, "\nCan't write.\n") != NULL, "the message is printed");
  free(msg);
  CHECK(lz_encode(1, path("big"), path("big.q")) == 0, "encode big");
  long qn;
  unsigned char *q = slurp(path("big.q"), &qn);
  /* Half of a valid stream: it starts correctly and ends too early. The loop below uses this file
     again. */
  spill(path("cut.q"), q, qn / 2);
  free(q);
  CHECK(captured(lz_decode, 1, path("cut.q"), path("cut.out"), path("msg")) == 2, "cut stream gives 2");
  msg = (char *)slurp(path("msg"), &mn);
  CHECK(mn > 0 && strstr(msg, "\nTruncated input.\n") != NULL, "Truncated input. is printed");
  free(msg);
  CHECK(captured(lz_decode, 1, path("big.q"), "/dev/full", path("msg")) == 2, "decoding onto /dev/full");
  spill(path("short"), (const unsigned char *)"x", 1);
  CHECK(captured(lz_decode, 1, path("short"), path("x"), path("msg")) == 2, "no CRC word gives 2");

  /* no descriptor left open by failing calls */
  int before = open_descriptors();
  /* Mixes calls that give 1 with calls that give 2. One descriptor lost per round would raise the
     count by 50. */
  for (int i = 0; i < 50; ++i) {
    lz_encode(0, path("missing"), path("x"));
    lz_encode(0, path("keep"), path("no/such/dir"));
    captured(lz_encode, 0, path("keep"), "/dev/full", path("msg"));
    captured(lz_decode, 1, path("cut.q"), path("cut.out"), path("msg"));
  }
  CHECK(open_descriptors() == before, "failing calls leave no descriptor open (%d before, %d after)", before,
        open_descriptors());
  CHECK(lz_decode(1, path("big.q"), path("big.out")) == 0 && same_files(path("big.out"), path("big")),
        "a later call still works");
}

/* Faults from outside: inputs that are no stream, and streams that lie. */
static void test_fault_injection(void) {
  mkdir(path("dir"), 0700);
  CHECK(lz_encode(0, path("dir"), path("from_dir")) == 1, "a directory to encode gives 1");
  CHECK(lz_decode(0, path("dir"), path("from_dir")) == 1, "a directory to decode gives 1");
  struct stat st;
  CHECK(stat(path("from_dir"), &st) != 0, "and the output is not created");

  FILE *sparse = fopen(path("sparse"), "wb");
  /* 1 << 32 is 4294967296, one more than a 32-bit unsigned size can hold. The file is a hole, so
     it takes almost no disk space. */
  CHECK(sparse && ftruncate(fileno(sparse), (off_t)1 << 32) == 0, "a sparse file of 4 GiB");
  if (sparse) fclose(sparse);
  /* Removes what an earlier run may have left, so that the stat below tells whether this call
     created the file. */
  unlink(path("sparse.q"));
  CHECK(captured(lz_encode, 1, path("sparse"), path("sparse.q"), path("msg")) == 2, "4 GiB gives 2");
  long n;
  char *msg = (char *)slurp(path("msg"), &n);
  /* An exact comparison, where other tests search with strstr: progress or figures before the
     message would fail it. */
  CHECK(n > 0 && strcmp(msg, "\nInput too large.\n") == 0, "Input too large. is all it prints: [%s]", msg);
  free(msg);
  CHECK(stat(path("sparse.q"), &st) != 0, "the output is not even created");
  spill(path("keep.q"), (const unsigned char *)"keep", 4);
  CHECK(captured(lz_encode, 1, path("sparse"), path("keep.q"), path("msg")) == 2, "4 GiB over an existing file gives 2");
  CHECK(stat(path("keep.q"), &st) == 0 && st.st_size == 4, "and leaves it as it was");
  unlink(path("sparse"));

  /* The first four bytes give the size 4294967295 in either byte order, and three bytes of data
     follow. */
  const unsigned char liar[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56};
  spill(path("liar"), liar, sizeof liar);
  unlink(path("liar.out"));
  CHECK(captured(lz_decode, 0, path("liar"), path("liar.out"), path("msg")) == 2, "4 GiB announced, 3 bytes held");
  msg = (char *)slurp(path("msg"), &n);
  CHECK(n > 0 && strstr(msg, "File Size = 4294967295\n") && strstr(msg, "\nTruncated input.\n"),
        "the size prints unsigned and the cut is reported");
  free(msg);
  /* The limit of 64 bytes shows that output ends with the input and is not padded towards the
     announced size. */
  CHECK(stat(path("liar.out"), &st) == 0 && st.st_size < 64, "the output stops at once");
  spill(path("keep.out"), (const unsigned char *)"keep", 4);
  /* The same stream gave 2 above when the output did not exist. Over an output that holds data it
     is refused with 1 before anything is written. */
  CHECK(lz_decode(0, path("liar"), path("keep.out")) == 1, "no stream over an output that holds data gives 1");
  CHECK(stat(path("keep.out"), &st) == 0 && st.st_size == 4, "and leaves it as it was");

  /* "big" was written by test_failures, which therefore has to run earlier. */
  CHECK(lz_encode(0, path("big"), path("big0.q")) == 0, "plain stream");
  CHECK(captured(lz_decode, 0, path("big0.q"), "/dev/full", path("msg")) == 2, "plain decoding onto /dev/full");
}

/* Traps a new user fell into: an output that is standard output, a FIFO to
 * encode, figures printed before a failure, and a file in the other form. */
static void test_new_user_traps(void) {
  spill(path("small"), (const unsigned char *)"small input", 11);
  /* standard output, a regular file here, named as the output in three ways */
  const char *stdout_names[] = {path("text"), "/dev/stdout", "/proc/self/fd/1"};
  for (int i = 0; i < 3; ++i) {
    long n;
    /* captured points descriptor 1 at "text", so the three names all lead to the same file while
       the call runs. */
    CHECK(captured(lz_encode, 1, path("small"), stdout_names[i], path("text")) == 1, "encoding onto stdout %s gives 1",
          stdout_names[i]);
    char *text = (char *)slurp(path("text"), &n);
    CHECK(n == 0, "and nothing is written to it: %ld bytes", n);
    free(text);
  }
  CHECK(lz_encode(1, path("small"), path("small.q")) == 0, "encode small");
  CHECK(captured(lz_decode, 1, path("small.q"), "/dev/stdout", path("text")) == 1, "decoding onto stdout gives 1");
  /* a device stays allowed: the host's stdout is /dev/null */
  CHECK(lz_decode(1, path("small.q"), "/dev/null") == 0, "decoding to /dev/null tests a file");

  /* a FIFO with no writer is refused at once, not waited on */
  mkfifo(path("fifo"), 0600);
  /* Opening a FIFO for reading normally blocks until a writer appears, so a mistake here would
     show as a hang. */
  CHECK(lz_encode(0, path("fifo"), path("fifo.q")) == 1, "a FIFO to encode gives 1");
  /* the CRC form needs an output it can rewind: a FIFO gives 1, unopened */
  CHECK(lz_encode(1, path("small"), path("fifo")) == 1, "the CRC form into a FIFO gives 1");

  /* a full disk: the figures of a successful run are never printed */
  long n;
  CHECK(captured(lz_encode, 1, path("small"), "/dev/full", path("msg")) == 2, "small input onto /dev/full");
  char *msg = (char *)slurp(path("msg"), &n);
  /* The message is 14 characters long with its two newlines, so the last 14 bytes must be exactly
     that. n > 14 is tested first: it keeps the pointer inside the buffer and requires some
     progress text before the message. */
  CHECK(strstr(msg, "CRC: ") == NULL && strstr(msg, "In : ") == NULL && strstr(msg, "Out: ") == NULL &&
            n > 14 && strcmp(msg + n - 14, "\nCan't write.\n") == 0,
        "progress, then the message, and no figures: [%s]", msg);
  free(msg);
  CHECK(captured(lz_decode, 1, path("small.q"), "/dev/full", path("msg")) == 2, "decoding onto /dev/full");
  msg = (char *)slurp(path("msg"), &n);
  /* 11 is the size of "small", so the padded number would be the closing count. */
  CHECK(strstr(msg, "          11\n") == NULL && strstr(msg, "Computed CRC") == NULL && strstr(msg, "\nCan't write.\n"),
        "no closing count or CRC before the failure: [%s]", msg);
  free(msg);

  /* the other form: a hint after the failure, both ways */
  CHECK(lz_encode(0, path("big"), path("plain.q")) == 0 && lz_encode(1, path("big"), path("crc.q")) == 0, "both forms");
  /* An output that already holds data could give 1 in place of the expected 2, so it is removed
     before this and the next decode. */
  unlink(path("wrong.out"));
  CHECK(captured(lz_decode, 0, path("crc.q"), path("wrong.out"), path("msg")) == 2, "CRC form decoded plain");
  msg = (char *)slurp(path("msg"), &n);
  /* The search string joins the message and the start of the hint, so the hint has to follow
     directly. */
  CHECK(strstr(msg, "\nTruncated input.\nThe file is far too short") && strstr(msg, "(try d1).\n"), "hint: [%s]", msg);
  free(msg);
  unlink(path("wrong.out"));
  CHECK(captured(lz_decode, 1, path("plain.q"), path("wrong.out"), path("msg")) == 2, "plain form decoded as CRC");
  msg = (char *)slurp(path("msg"), &n);
  CHECK(strstr(msg, "\nTruncated input.\nThe file is far too short") && strstr(msg, "(try d).\n"), "hint: [%s]", msg);
  free(msg);
}

static void test_calls_restart_the_progress_count(void) {
  unsigned char data[5000];
  fill_random(data, sizeof data, 5);
  spill(path("p"), data, sizeof data);
  CHECK(captured(lz_encode, 0, path("p"), path("p1.q"), path("text1")) == 0, "first");
  CHECK(captured(lz_encode, 0, path("p"), path("p2.q"), path("text2")) == 0, "second");
  /* A count carried over from the first call would make the second text differ. */
  CHECK(same_files(path("text1"), path("text2")), "two calls print the same texts");
  long n;
  char *text = (char *)slurp(path("text1"), &n);
  /* Each count is padded to 12 characters and ends in a carriage return, so two of them make the
     26 characters compared. */
  CHECK(n > 13 && strncmp(text, "          61\r        1025\r", 26) == 0, "progress starts from 0: %.26s", text);
  free(text);
}

/* One thread's work. Each thread has its own job, so result needs no lock and is read after the
   join. */
struct job {
  char in[4096], out[4096], expect[4096];
  int result;
};

/* Used by both thread tests. The result goes into the job because CHECK's counters are not locked. */
static void *encode_job(void *arg) {
  struct job *j = arg;
  j->result = lz_encode(1, j->in, j->out);
  return NULL;
}

static void test_threads(void) {
  enum { THREADS = 8 };
  struct job jobs[THREADS];
  pthread_t threads[THREADS];
  for (int i = 0; i < THREADS; ++i) {
    unsigned char data[30000];
    fill_random(data, sizeof data, (unsigned)i);
    /* Reduces the bytes to a small range that differs by thread: 0 to 3 for thread 0, 0 to 10 for
       thread 7. A mix-up between threads would thus show in the streams. */
    for (long k = 0; k < (long)sizeof data; ++k) data[k] = (unsigned char)(data[k] % (4 + i)); /* compressible */
    char name[64];
    snprintf(name, sizeof name, "t%d", i);
    snprintf(jobs[i].in, 4096, "%s", path(name));
    spill(jobs[i].in, data, sizeof data);
    snprintf(name, sizeof name, "t%d.q", i);
    snprintf(jobs[i].out, 4096, "%s", path(name));
    snprintf(name, sizeof name, "t%d.cli", i);
    snprintf(jobs[i].expect, 4096, "%s", path(name));
    /* The reference streams are made before any thread starts, so fork runs while the process has
       a single thread. */
    quelp("e1", jobs[i].in, jobs[i].expect);
  }
  /* Starting and joining are separate loops; joining inside the first would run the calls one
     after another. */
  for (int i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, encode_job, &jobs[i]);
  for (int i = 0; i < THREADS; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < THREADS; ++i) {
    CHECK(jobs[i].result == 0, "thread %d result", i);
    CHECK(same_files(jobs[i].out, jobs[i].expect), "thread %d wrote what quelp writes", i);
  }
}

/* The in-memory calls: quelp's stream for a file's bytes and the bytes
 * back, nothing printed, and the next file call unchanged by them. */
static void test_memory(const char *corpus) {
  char file[4096];
  /* Unlike test_identical_to_quelp, this needs one particular file in the corpus directory. */
  snprintf(file, sizeof file, "%s/alice29.txt", corpus);
  long n;
  unsigned char *data = slurp(file, &n);
  CHECK(quelp("e1", file, path("alice.cli")) == 0, "quelp e1 alice29.txt");
  long ncli;
  unsigned char *cli = slurp(path("alice.cli"), &ncli);
  size_t capacity = (size_t)lz_memory_bound((uint64_t)n), written = 0;
  unsigned char *stream = malloc(capacity);
  fflush(stdout);
  /* Redirects by hand because captured accepts an lz_function, and the memory calls have other
     signatures. The checks wait until standard output is restored. */
  int saved = dup(1);
  int fd = open(path("memory.txt"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  int r = lz_encode_memory(1, data, (size_t)n, stream, capacity, &written);
  uint32_t announced = 0;
  int rs = lz_stream_size(1, stream, written, &announced);
  unsigned char *back = malloc(announced + 1);
  size_t got = 0;
  int rd = lz_decode_memory(1, stream, written, back, announced, &got);
  /* Decodes half the stream into the same buffer. The comparison of back below therefore covers
     the writes of both calls, and got holds the count of this one. */
  int rcut = lz_decode_memory(1, stream, written / 2, back, announced, &got);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  long printed;
  /* Just the size matters here; the contents are freed at once. */
  free(slurp(path("memory.txt"), &printed));
  CHECK(r == 0 && (long)written == ncli && memcmp(stream, cli, written) == 0, "memory stream is quelp's");
  CHECK(rs == 0 && announced == (uint32_t)n, "announced size %u", announced);
  CHECK(rd == 0 && memcmp(back, data, (size_t)n) == 0, "memory decode gives the bytes back");
  /* The cut call must report 13 and still deliver a correct part of the data: more than nothing,
     less than the whole. */
  CHECK(rcut == 13 && got > 0 && got < (size_t)n && memcmp(back, data, got) == 0, "a cut stream: %d, %zu bytes", rcut,
        got);
  CHECK(printed == 0, "the memory calls printed %ld bytes", printed);
  free(data);
  free(cli);
  free(stream);
  free(back);
}

/* Memory calls and file calls from many threads at once: each is
 * serialised, and each gives what quelp gives. */
struct memory_job {
  unsigned char data[40000];
  /* Three times the data size, a fixed capacity used here in place of a call to lz_memory_bound. */
  unsigned char stream[120000];
  size_t written;
  int encode_result, decode_result, round_trip;
};

static void *memory_job(void *arg) {
  struct memory_job *j = arg;
  /* Repeating gives more chances to overlap with the other threads. The fields are overwritten, so
     the checks see the last round. */
  for (int k = 0; k < 3; ++k) {
    j->encode_result = lz_encode_memory(1, j->data, sizeof j->data, j->stream, sizeof j->stream, &j->written);
    unsigned char back[sizeof j->data];
    size_t got = 0;
    j->decode_result = lz_decode_memory(1, j->stream, j->written, back, sizeof back, &got);
    /* The count is compared first, so memcmp runs on a complete result. */
    j->round_trip = got == sizeof back && memcmp(back, j->data, got) == 0;
  }
  return NULL;
}

static void test_memory_and_file_threads(void) {
  enum { THREADS = 6 };
  /* Static because the jobs take about a megabyte together, a lot for a stack. */
  static struct memory_job jobs[THREADS];
  pthread_t threads[2 * THREADS];
  static struct job files[THREADS];
  for (int i = 0; i < THREADS; ++i) {
    fill_random(jobs[i].data, sizeof jobs[i].data, 100u + (unsigned)i);
    for (size_t k = 0; k < sizeof jobs[i].data; ++k) jobs[i].data[k] = (unsigned char)(jobs[i].data[k] % (3 + i));
    char name[64];
    snprintf(name, sizeof name, "m%d", i);
    snprintf(files[i].in, 4096, "%s", path(name));
    spill(files[i].in, jobs[i].data, sizeof jobs[i].data);
    snprintf(name, sizeof name, "m%d.q", i);
    snprintf(files[i].out, 4096, "%s", path(name));
    snprintf(name, sizeof name, "m%d.cli", i);
    snprintf(files[i].expect, 4096, "%s", path(name));
    /* The file holds the same bytes as the memory job, so one reference stream serves both threads
       of the pair. */
    quelp("e1", files[i].in, files[i].expect);
  }
  for (int i = 0; i < THREADS; ++i) {
    /* Even slots run memory calls and odd slots file calls, so i = 2 starts threads 4 and 5 and
       the two kinds are interleaved. */
    pthread_create(&threads[2 * i], NULL, memory_job, &jobs[i]);
    pthread_create(&threads[2 * i + 1], NULL, encode_job, &files[i]);
  }
  for (int i = 0; i < 2 * THREADS; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < THREADS; ++i) {
    long n;
    unsigned char *expect = slurp(files[i].expect, &n);
    /* The lengths must agree before memcmp reads n bytes from both. */
    CHECK(jobs[i].encode_result == 0 && (long)jobs[i].written == n && memcmp(jobs[i].stream, expect, (size_t)n) == 0,
          "memory thread %d wrote quelp's stream", i);
    CHECK(jobs[i].decode_result == 0 && jobs[i].round_trip, "memory thread %d decoded its stream", i);
    CHECK(files[i].result == 0 && same_files(files[i].out, files[i].expect), "file thread %d wrote quelp's stream", i);
    free(expect);
  }
}

/* Returns 2 for wrong usage, 1 when the library or a function is missing or a check failed, and 0
   otherwise. */
int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: winlib_host LIBRARY QUELP_BINARY WORKDIR CORPUSDIR\n");
    return 2;
  }
  quelp_binary = argv[2];
  workdir = argv[3];
  /* The result is ignored, so an existing directory is used as it is, with the files in it. */
  mkdir(workdir, 0700);
  /* RTLD_NOW resolves the library's symbols here, so an unresolved one shows as a dlopen error and
     not in the middle of a test. RTLD_LOCAL keeps its names out of the global scope. */
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* POSIX's way from the object pointer that dlsym returns to a function */
  *(void **)&lz_encode = dlsym(library, "LZ_ENCODE");
  *(void **)&lz_decode = dlsym(library, "LZ_DECODE");
  *(void **)&lz_memory_bound = dlsym(library, "LZ_MEMORY_BOUND");
  *(void **)&lz_encode_memory = dlsym(library, "LZ_ENCODE_MEMORY");
  *(void **)&lz_stream_size = dlsym(library, "LZ_STREAM_SIZE");
  *(void **)&lz_decode_memory = dlsym(library, "LZ_DECODE_MEMORY");
  CHECK(lz_encode && lz_decode, "both functions found by name");
  CHECK(lz_memory_bound && lz_encode_memory && lz_stream_size && lz_decode_memory, "the memory calls found by name");
  if (!lz_encode || !lz_decode || !lz_memory_bound || !lz_encode_memory || !lz_stream_size || !lz_decode_memory)
    return 1;
  /* the library's texts; captured where they are checked */
  if (!freopen("/dev/null", "w", stdout)) return 1;

  test_first_call_and_text_buf(); /* must run first: it needs a freshly loaded library */
  test_identical_to_quelp(argv[4]);
  test_failures();
  /* Uses files that test_failures wrote, as does the next test, so the order of these calls
     matters. */
  test_fault_injection();
  test_new_user_traps();
  test_calls_restart_the_progress_count();
  test_threads();
  test_memory(argv[4]);
  test_memory_and_file_threads();

  dlclose(library);
  /* Goes to stderr because standard output is /dev/null by now. */
  fprintf(stderr, "%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
