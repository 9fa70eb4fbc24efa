// quelp: encodes or decodes one file into another.
//
//   quelp e[1] file1 file2   encodes file1 into file2 (1: with the CRC word)
//   quelp d[1] file2 file1   decodes file2 into file1
//
// Exit status 0 after a completed operation, 1 after any failure. Every text
// goes to standard output.

#include <csignal>
#include <cstdio>
#include <cstring>

#include "../engine/front_end.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace {

// A file that was refused: its name, then why.
int reject(const char* name, const quelp_front_end::Refusal& refusal) {
  std::printf("??? %s\n%s\n", name, quelp_front_end::refusal_text(refusal));
  return 1;
}

// ---- Interrupted runs ------------------------------------------------------
// An encoding stopped by a signal leaves an output whose header announces
// the whole input and whose CRC word is still 0: never a valid stream, so it
// is removed. A decoding's partial output is kept: every byte in it is
// right. Either way the process then ends as the signal would have ended it.
//
// Only the regular file that this run opened is removed, and only while a
// path still names that very file (same device and inode): a device, a FIFO
// or a socket given as the output is never removed. Through a symbolic link
// the file the link names is removed and the link is left dangling: what
// the run wrote is gone, the link itself is not the run's to remove, and
// removing (not truncating) cannot race with a thread that is still
// writing. Everything the handler needs is worked out when the output is
// opened, with the signals held back, so that the handler only calls
// lstat, unlink, signal and raise.

const char* interrupted_output = nullptr;  // the name given, set before the handlers are installed

#ifndef _WIN32

struct RemovableOutput {
  char path[PATH_MAX + 1];  // the file itself, every link resolved
  dev_t device;
  ino_t inode;
};
RemovableOutput removable{};
volatile std::sig_atomic_t output_unfinished = 0;  // an encoding's output is open and not complete
volatile std::sig_atomic_t output_removable = 0;   // and `removable` names it

const int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int signal_number) {
  if (output_unfinished && output_removable) {
    struct stat st {};
    if (lstat(removable.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == removable.device &&
        st.st_ino == removable.inode)
      unlink(removable.path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void hold_interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : interrupting_signals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : interrupting_signals) sigaddset(&set, s);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The regular file that `out` writes, where a path names it: the name
// given when it is the file itself, else the name with its links resolved.
bool find_removable(FILE* out) {
  struct stat opened {};
  if (fstat(fileno(out), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  const auto names_it = [&](const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
  };
  char resolved[PATH_MAX];
  const char* path = nullptr;
  if (names_it(interrupted_output))
    path = interrupted_output;
  else if (realpath(interrupted_output, resolved) != nullptr && names_it(resolved))
    path = resolved;
  if (path == nullptr || std::strlen(path) > PATH_MAX) return false;
  std::strcpy(removable.path, path);
  removable.device = opened.st_dev;
  removable.inode = opened.st_ino;
  return true;
}

void encoding_output_opening() { hold_interruptions(); }
void encoding_output_opened(FILE* out) {
  if (out != nullptr) {
    output_removable = find_removable(out) ? 1 : 0;
    output_unfinished = 1;
  }
  release_interruptions();
}
void encoding_output_closing() { hold_interruptions(); }
void encoding_output_closed(bool /*complete*/) {
  // Complete or not, the run is over: what it leaves is what it reported.
  output_unfinished = 0;
  release_interruptions();
}

#else

// Windows has no device nodes or FIFOs among the outputs it can open by
// name: the output is removed by its name.
volatile std::sig_atomic_t output_unfinished = 0;
const int interrupting_signals[] = {SIGINT, SIGTERM};

extern "C" void on_interrupt(int signal_number) {
  if (output_unfinished) _unlink(interrupted_output);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void encoding_output_opening() {}
void encoding_output_opened(FILE* out) { output_unfinished = out != nullptr ? 1 : 0; }
void encoding_output_closing() {}
void encoding_output_closed(bool /*complete*/) { output_unfinished = 0; }

#endif

// Signals that the caller ignores (nohup, a background job) stay ignored.
void remove_output_on_interrupt(const char* outfilename) {
  interrupted_output = outfilename;
  for (int s : interrupting_signals)
    if (std::signal(s, on_interrupt) == SIG_IGN) std::signal(s, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Every text is bytes, as on every other system: "\n" stays "\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 4) {
    std::printf(
        "'quelp e[1] file1 file2' encodes file1 into file2.\n"
        "'quelp d[1] file2 file1' decodes file2 into file1.\n");
    return 1;
  }
  const char* const mode = argv[1];
  using quelp_front_end::Direction;
  quelp_front_end::Request request;
  request.infilename = argv[2];
  request.outfilename = argv[3];

  // Any one of these characters anywhere in the mode accepts it.
  if (std::strpbrk(mode, "D1E1d1e1") == nullptr) {
    std::printf("??? %s\n", mode);
    return 1;
  }
  const char first = mode[0] >= 'a' && mode[0] <= 'z' ? static_cast<char>(mode[0] - 'a' + 'A') : mode[0];
  request.direction = first == 'E' ? Direction::encode : Direction::decode;
  request.named_decoding = first == 'D';
  request.version_1 = mode[1] == '1' ? 1 : 0;

  static const quelp_front_end::RunHooks encoding_hooks{encoding_output_opening, encoding_output_opened,
                                                        encoding_output_closing, encoding_output_closed};
  if (request.direction == Direction::encode) {
    request.hooks = &encoding_hooks;
    remove_output_on_interrupt(request.outfilename);
  }

  using quelp_front_end::Status;
  const quelp_front_end::Outcome outcome = quelp_front_end::run_files(request);
  switch (outcome.status) {
    case Status::done:
      return 0;
    case Status::input_refused:
      return reject(request.infilename, outcome.refusal);
    case Status::output_refused:
      return reject(request.outfilename, outcome.refusal);
    case Status::failed:
      break;
  }
  return 1;
}
