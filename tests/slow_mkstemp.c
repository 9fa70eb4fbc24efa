/* Preloaded into qlp by the tests: mkstemp makes its file, then waits a
   while before returning, so that a signal sent once the file exists
   arrives while the file is not yet recorded by its caller. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*maker)(char*);

static maker next_named(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  maker found;
  memcpy(&found, &symbol, sizeof found);
  return found;
}

static void wait_a_while(void) {
  const struct timespec pause = {0, 30 * 1000 * 1000};
  nanosleep(&pause, NULL);
}

int mkstemp(char* name) {
  const maker real = next_named("mkstemp");
  const int fd = real(name);
  wait_a_while();
  return fd;
}

int mkstemp64(char* name) {
  const maker real = next_named("mkstemp64");
  const int fd = real(name);
  wait_a_while();
  return fd;
}
