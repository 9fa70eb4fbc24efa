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
#define QUELP_UNLINK _unlink
#else
#include <unistd.h>
#define QUELP_UNLINK unlink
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

const char* interrupted_output = nullptr;  // set before the handlers are installed
volatile std::sig_atomic_t output_unfinished = 0;

extern "C" void on_interrupt(int signal_number) {
  if (output_unfinished) QUELP_UNLINK(interrupted_output);  // async-signal-safe, as signal and raise are
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void encoding_output_opened() { output_unfinished = 1; }
void encoding_output_complete() { output_unfinished = 0; }

// Signals that the caller ignores (nohup, a background job) stay ignored.
void remove_output_on_interrupt(const char* outfilename) {
  interrupted_output = outfilename;
  const int signals[] = {
    SIGINT, SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
  };
  for (int s : signals)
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

  static const quelp_front_end::RunHooks encoding_hooks{encoding_output_opened, encoding_output_complete};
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
