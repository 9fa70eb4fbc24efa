// The outputs that a signal removes. See output_removal.h.

#include "output_removal.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace quelp_removal {

namespace {

#ifndef PATH_MAX
constexpr int PATH_LIMIT = 4096;
#else
constexpr int PATH_LIMIT = PATH_MAX;
#endif

// Fixed slots, which a plain signal handler may read. The marks are packed
// together and the paths apart, so that a run touches the pages of the paths
// it uses only (marks one page apart cost a page fault each: 3 ms at
// start-up).
constexpr int SLOTS = 1024;  // one for each of qlp's jobs at most
struct Identity {
  unsigned long long device;
  unsigned long long inode;
};
// A slot is free, claimed by the thread filling it in, or registered.
enum SlotState : int { FREE, FILLING, REGISTERED };
std::atomic<int> slot_in_use[SLOTS];
char slot_path[SLOTS][PATH_LIMIT + 1];
Identity slot_identity[SLOTS];
// Shared by the threads that create and register outputs; the removal on a
// signal takes it alone, after `removing` has stopped new holds.
std::shared_mutex slots_lock;
std::atomic<bool> removing{false};

bool same_regular_file(const char* path, const Identity& identity) {
#ifdef _WIN32
  (void)path;
  (void)identity;
  return true;  // no inodes to compare, and no device nodes among files opened by name
#else
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == identity.device && st.st_ino == identity.inode;
#endif
}

void remove_registered() {
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_in_use[i].load() != REGISTERED || !same_regular_file(slot_path[i], slot_identity[i])) continue;
#ifdef _WIN32
    _unlink(slot_path[i]);
#else
    unlink(slot_path[i]);
#endif
  }
}

// Every signal that ends a process by default and may come while an output
// is written. SIGPIPE and SIGXFSZ, raised by a write on the thread that
// makes it, are blocked like the others: the write then fails (a closed
// pipe, a file size limit) and the run fails as for any write failure,
// removing its temporary output; sent by kill, they end the process here.
const int CAUGHT[] = {
    SIGINT, SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifndef _WIN32
    SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
#endif
};

#ifdef _WIN32
extern "C" void on_signal(int signal_number) {
  remove_registered();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
#else
sigset_t caught_signals;

void wait_for_a_signal() {
  int signal_number = 0;
  while (sigwait(&caught_signals, &signal_number) != 0) {
  }
  removing.store(true);
  slots_lock.lock();  // kept: nothing is registered after the removal
  remove_registered();
  std::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the signal ends the process
}

// The path that names the file itself: the one given, or, through links,
// the one they lead to.
bool path_naming(const std::string& path, const Identity& identity, char (&to)[PATH_LIMIT + 1]) {
  char resolved[PATH_MAX];
  const char* found = nullptr;
  if (same_regular_file(path.c_str(), identity))
    found = path.c_str();
  else if (realpath(path.c_str(), resolved) != nullptr && same_regular_file(resolved, identity))
    found = resolved;
  if (found == nullptr || std::strlen(found) > static_cast<size_t>(PATH_LIMIT)) return false;
  std::strcpy(to, found);
  return true;
}
#endif

}  // namespace

void remove_outputs_on_signals() {
#ifdef _WIN32
  for (int s : CAUGHT)
    if (std::signal(s, on_signal) == SIG_IGN) std::signal(s, SIG_IGN);
#else
  sigemptyset(&caught_signals);
  for (int s : CAUGHT) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&caught_signals, s);
  }
  pthread_sigmask(SIG_BLOCK, &caught_signals, nullptr);
  std::thread(wait_for_a_signal).detach();
#endif
}

Hold hold() {
  // A removal under way waits only for the outputs begun before it: the
  // process ends with it.
  while (removing.load()) std::this_thread::sleep_for(std::chrono::hours(1));
  return Hold(slots_lock);
}

int register_output(const std::string& path, int fd) {
  Identity identity{};
#ifdef _WIN32
  (void)fd;
  if (path.size() > static_cast<size_t>(PATH_LIMIT)) return -1;
#else
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return -1;
  identity = {static_cast<unsigned long long>(opened.st_dev), static_cast<unsigned long long>(opened.st_ino)};
#endif
  for (int i = 0; i < SLOTS; ++i) {
    int free = FREE;
    if (!slot_in_use[i].compare_exchange_strong(free, FILLING)) continue;
#ifdef _WIN32
    std::memcpy(slot_path[i], path.c_str(), path.size() + 1);
#else
    if (!path_naming(path, identity, slot_path[i])) {
      slot_in_use[i].store(FREE);
      return -1;
    }
#endif
    slot_identity[i] = identity;
    slot_in_use[i].store(REGISTERED);
    return i;
  }
  return -1;
}

void unregister_output(int slot) {
  if (slot >= 0) slot_in_use[slot].store(FREE);
}

}  // namespace quelp_removal
