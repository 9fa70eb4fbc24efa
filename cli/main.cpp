// quelp: encodes or decodes one file into another.
//
//   quelp e[1] file1 file2   encodes file1 into file2 (1: with the CRC word)
//   quelp d[1] file2 file1   decodes file2 into file1
//
// Exit status 0 after a completed operation, 1 after any failure. Every text
// goes to standard output.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "../engine/run/front_end.h"
#include "../engine/run/output_removal.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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
// is removed (engine/output_removal.h says which files that can be). A
// decoding's partial output is kept: every byte in it is right. Either way
// the process then ends as the signal would have ended it.

const char* encoding_output = nullptr;  // the name given
quelp_removal::Hold removal_held;
int removal_slot = -1;

// From just before the output is opened until it is registered.
void encoding_output_opening() { removal_held = quelp_removal::hold(); }
void encoding_output_opened(FILE* out) {
  if (out != nullptr) removal_slot = quelp_removal::register_output(encoding_output, fileno(out));
  removal_held.unlock();
}
// Complete or not, the run is over: what it leaves is what it reported.
void encoding_output_closing() { removal_held = quelp_removal::hold(); }
void encoding_output_closed(bool /*complete*/) {
  quelp_removal::unregister_output(removal_slot);
  removal_slot = -1;
  removal_held.unlock();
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
    encoding_output = request.outfilename;
    // One output at a time: a handler removes it, and no thread is started.
    quelp_removal::remove_outputs_on_signals(quelp_removal::Watch::by_handler);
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
