/* Preloaded into qlp by the tests, each behaviour asked for by a variable:
     QLP_SHIM_SLOW_MKSTEMP    mkstemp makes its file, then waits 30 ms before
                              returning: a signal sent once the file exists
                              arrives while its caller has not recorded it.
     QLP_SHIM_REWRITE=FILE    just before an output takes its name (link or
                              rename), FILE's first byte is written over with
                              the same byte: the input changes in place,
                              same size, while it is coded.
     QLP_SHIM_SLOW_CLOSE      the close of a path descriptor (O_PATH) waits
                              20 ms, as a file system that discards freed
                              blocks may: the closing threads fall behind. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*maker)(char*);
typedef int (*namer)(const char*, const char*);

static void* next_named(const char* name) { return dlsym(RTLD_NEXT, name); }

static int make_slowly(const char* real_name, char* name) {
  maker real;
  void* symbol = next_named(real_name);
  memcpy(&real, &symbol, sizeof real);
  const int fd = real(name);
  if (getenv("QLP_SHIM_SLOW_MKSTEMP") != NULL) {
    const struct timespec pause = {0, 30 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return fd;
}

int mkstemp(char* name) { return make_slowly("mkstemp", name); }
int mkstemp64(char* name) { return make_slowly("mkstemp64", name); }

static void rewrite_the_input(void) {
  const char* path = getenv("QLP_SHIM_REWRITE");
  if (path == NULL) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  unsigned char first = 0;
  if (pread(fd, &first, 1, 0) == 1 && pwrite(fd, &first, 1, 0) == 1) fsync(fd);
  close(fd);
}

static int name_after_rewrite(const char* real_name, const char* from, const char* to) {
  namer real;
  void* symbol = next_named(real_name);
  memcpy(&real, &symbol, sizeof real);
  rewrite_the_input();
  return real(from, to);
}

int link(const char* from, const char* to) { return name_after_rewrite("link", from, to); }
int rename(const char* from, const char* to) { return name_after_rewrite("rename", from, to); }

typedef int (*closer)(int);

int close(int fd) {
  closer real;
  void* symbol = next_named("close");
  memcpy(&real, &symbol, sizeof real);
  if (getenv("QLP_SHIM_SLOW_CLOSE") != NULL && (fcntl(fd, F_GETFL) & O_PATH) != 0) {
    const struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return real(fd);
}
