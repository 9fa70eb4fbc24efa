// Temporary outputs and their removal on signals. See output.h.

#include "output.h"

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qlp {

namespace {

// The temporary outputs open now, as fixed slots that the removal on a
// signal can read. A slot is claimed under the lock, its path written, and
// only then marked in use. The marks are packed together and the paths
// apart, so that a run touches the pages of the paths it uses only (marks
// one page apart cost a page fault each: 3 ms at start-up).
constexpr int SLOTS = 1024;  // one for each job at most
#ifndef PATH_MAX
constexpr int PATH_LIMIT = 4096;
#else
constexpr int PATH_LIMIT = PATH_MAX;
#endif
std::atomic<int> slot_in_use[SLOTS];
char slot_path[SLOTS][PATH_LIMIT];
// Held from a temporary file's creation until its slot is claimed, and
// while a slot is released: the removal on a signal takes it too, so that
// it never runs between the two, on whichever thread the file is made.
std::mutex slots_lock;

int claim_slot(const std::string& path) {
  if (path.size() >= static_cast<size_t>(PATH_LIMIT)) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_in_use[i].load() != 0) continue;
    std::memcpy(slot_path[i], path.c_str(), path.size() + 1);
    slot_in_use[i].store(1);
    return i;
  }
  return -1;
}

void release_slot(int i) {
  if (i >= 0) slot_in_use[i].store(0);
}

void remove_every_slot() {
  for (int i = 0; i < SLOTS; ++i)
    if (slot_in_use[i].load() != 0) {
#ifdef _WIN32
      _unlink(slot_path[i]);
#else
      unlink(slot_path[i]);
#endif
    }
}

#ifdef _WIN32
// A handler runs on the thread the signal interrupts: it only unlinks,
// resets and raises.
extern "C" void on_signal(int signal_number) {
  remove_every_slot();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
#else
// The signals that end the process and that the caller does not ignore:
// every thread keeps them blocked, and one thread waits for them, so that
// the removal can take the lock.
sigset_t caught_signals;

void wait_for_a_signal() {
  int signal_number = 0;
  while (sigwait(&caught_signals, &signal_number) != 0) {
  }
  // Kept locked: no temporary file is made after the removal.
  slots_lock.lock();
  remove_every_slot();
  std::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);  // not reached: the signal ends the process
}
#endif

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void remove_outputs_on_signals() {
  const int signals[] = {
      SIGINT, SIGTERM,
#ifdef SIGHUP
      SIGHUP,
#endif
  };
#ifdef _WIN32
  for (int s : signals)
    if (std::signal(s, on_signal) == SIG_IGN) std::signal(s, SIG_IGN);
#else
  // Before any other thread starts: the threads made later inherit the mask.
  sigemptyset(&caught_signals);
  for (int s : signals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&caught_signals, s);
  }
  pthread_sigmask(SIG_BLOCK, &caught_signals, nullptr);
  std::thread(wait_for_a_signal).detach();
#endif
}

FILE* anonymous_file() {
#ifdef _WIN32
  return std::tmpfile();
#else
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/qlp-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
#endif
}

TempOutput::~TempOutput() { discard(); }

bool TempOutput::open(const std::string& final_path) {
  final_path_ = final_path;
  const std::string folder = folder_of(final_path);
  const std::string stem = folder + "/." + base_of(final_path) + ".qlp-";
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt);
    const std::lock_guard<std::mutex> guard(slots_lock);
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temp_path_ = name;  // only a file of ours is ever removed
      slot_ = claim_slot(temp_path_);
      file_ = _fdopen(fd, "wb");
      return file_ != nullptr;
    }
    if (errno != EEXIST) return false;
  }
  return false;
#else
  std::string name = stem + "XXXXXX";
  int fd = -1;
  {
    // The file is known to the removal on a signal as soon as it exists.
    const std::lock_guard<std::mutex> guard(slots_lock);
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    temp_path_ = name;
    slot_ = claim_slot(temp_path_);
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    discard();
    return false;
  }
  return true;
#endif
}

bool TempOutput::commit(const struct stat* from, bool replace, std::string& error) {
  const auto failed = [&](const char* what) {
    error = std::string(what) + ": " + std::strerror(errno);
    discard();
    return false;
  };
  if (file_ == nullptr) return failed("no output");
  const bool flushed = std::fflush(file_) == 0;
#ifndef _WIN32
  if (flushed && from != nullptr) {
    // The input's permission bits (not the set-id ones) and times.
    if (fchmod(fileno(file_), from->st_mode & 0777) != 0) return failed("cannot set the permissions");
    const struct timespec times[2] = {from->st_atim, from->st_mtim};
    if (futimens(fileno(file_), times) != 0) return failed("cannot set the times");
  }
#endif
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) return failed("cannot write");
#ifdef _WIN32
  if (from != nullptr) _chmod(temp_path_.c_str(), (from->st_mode & _S_IWRITE) ? _S_IREAD | _S_IWRITE : _S_IREAD);
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!MoveFileExA(temp_path_.c_str(), final_path_.c_str(), flags)) {
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return failed("cannot name the output");
  }
#else
  if (replace) {
    if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return failed("cannot name the output");
  } else {
    // The name is taken only when no file holds it, in one step.
    if (link(temp_path_.c_str(), final_path_.c_str()) != 0) return failed("cannot name the output");
    unlink(temp_path_.c_str());
  }
#endif
  forget();
  return true;
}

void TempOutput::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) std::remove(temp_path_.c_str());
  forget();
}

void TempOutput::forget() {
  const std::lock_guard<std::mutex> guard(slots_lock);
  release_slot(slot_);
  slot_ = -1;
  temp_path_.clear();
}

}  // namespace qlp
