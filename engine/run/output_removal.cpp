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
#include <pthread.h>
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
Watch watching = Watch::by_thread;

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

// Async-signal-safe: atomic loads, lstat and unlink.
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

// Every signal whose default action ends the process.
const int CAUGHT[] = {
    SIGINT, SIGTERM, SIGABRT,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifndef _WIN32
    SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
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

// The signal's own action, now that the outputs are gone.
[[noreturn]] void end_as_the_signal_ends(int signal_number) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(signal_number, &by_default, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the signal ends the process
}

// A write past the file size limit raises SIGXFSZ on the process itself:
// that write fails, and its run fails as for any write failure. Sent by
// another process, the signal ends this one.
bool raised_by_own_write(int signal_number, const siginfo_t* info) {
  return signal_number == SIGXFSZ && info != nullptr && info->si_pid == getpid();
}

// ---- by_thread --------------------------------------------------------------

pthread_t signal_thread;

void wait_for_a_signal() {
  int signal_number = 0;
  while (sigwait(&caught_signals, &signal_number) != 0) {
  }
  removing.store(true);
  slots_lock.lock();  // kept: nothing is registered after the removal
  remove_registered();
  end_as_the_signal_ends(signal_number);
}

// A closed pipe or abort() raises its signal on the thread that caused it,
// where no sigwait sees it: it goes on to the signal thread, and this
// thread waits there for the end (no message of a failed write follows).
extern "C" void hand_to_the_signal_thread(int signal_number) {
  pthread_kill(signal_thread, signal_number);
  for (;;) pause();
}

// The signals a thread raises on itself, caught on that thread.
bool raised_on_the_thread(int signal_number) { return signal_number == SIGPIPE || signal_number == SIGABRT; }

void watch_by_thread() {
  sigset_t handed;
  sigemptyset(&handed);
  for (int s : CAUGHT) {
    if (!sigismember(&caught_signals, s) || !raised_on_the_thread(s)) continue;
    struct sigaction action {};
    action.sa_handler = hand_to_the_signal_thread;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
    sigaddset(&handed, s);
  }
  // The signal thread starts with every signal blocked; the others take
  // the handed ones on themselves.
  pthread_sigmask(SIG_BLOCK, &caught_signals, nullptr);
  std::thread waiter(wait_for_a_signal);
  signal_thread = waiter.native_handle();
  waiter.detach();
  pthread_sigmask(SIG_UNBLOCK, &handed, nullptr);
}

// ---- by_handler -------------------------------------------------------------

std::atomic<int> holds{0};
std::atomic<int> deferred_signal{0};  // came while a hold was held elsewhere

extern "C" void remove_and_end(int signal_number, siginfo_t* info, void* /*context*/) {
  if (raised_by_own_write(signal_number, info)) return;
  // Left for the hold's end when a hold is held; the deferred mark is set
  // before the holds are counted, and taken back after, so that exactly one
  // of this handler and the hold's end goes on.
  deferred_signal.store(signal_number);
  if (holds.load() != 0 || deferred_signal.exchange(0) == 0) return;
  remove_registered();
  end_as_the_signal_ends(signal_number);
}

void watch_by_handler() {
  for (int s : CAUGHT) {
    if (!sigismember(&caught_signals, s)) continue;
    struct sigaction action {};
    action.sa_sigaction = remove_and_end;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = caught_signals;
    sigaction(s, &action, nullptr);
  }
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

void remove_outputs_on_signals(Watch watch) {
  watching = watch;
#ifdef _WIN32
  for (int s : CAUGHT)
    if (std::signal(s, on_signal) == SIG_IGN) std::signal(s, SIG_IGN);
#else
  sigemptyset(&caught_signals);
  for (int s : CAUGHT) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&caught_signals, s);
  }
  if (watch == Watch::by_thread)
    watch_by_thread();
  else
    watch_by_handler();
#endif
}

Hold::Hold(Hold&& other) noexcept { *this = std::move(other); }

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this == &other) return *this;
  unlock();
  shared_ = std::move(other.shared_);
  masked_ = other.masked_;
#ifndef _WIN32
  previous_mask_ = other.previous_mask_;
#endif
  other.masked_ = false;
  return *this;
}

void Hold::unlock() {
  if (shared_.owns_lock()) shared_.unlock();
#ifndef _WIN32
  if (!masked_) return;
  masked_ = false;
  holds.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  // A signal taken on another thread meanwhile ends the process now.
  if (const int deferred = deferred_signal.exchange(0); deferred != 0) raise(deferred);
#endif
}

Hold hold() {
  Hold held;
#ifndef _WIN32
  if (watching == Watch::by_handler) {
    pthread_sigmask(SIG_BLOCK, &caught_signals, &held.previous_mask_);
    holds.fetch_add(1);
    held.masked_ = true;
    return held;
  }
#endif
  // A removal under way waits only for the outputs begun before it: the
  // process ends with it.
  while (removing.load()) std::this_thread::sleep_for(std::chrono::hours(1));
  held.shared_ = std::shared_lock<std::shared_mutex>(slots_lock);
  return held;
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
