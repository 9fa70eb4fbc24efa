// quelp: encodes or decodes one file into another.
//
//   quelp e[1] file1 file2   encodes file1 into file2 (1: with the CRC word)
//   quelp d[1] file2 file1   decodes file2 into file1
//
// Exit status 0 after a completed operation, 1 after any failure. Every text
// goes to standard output.

#include <cstdio>
#include <cstring>

#include "../engine/front_end.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int reject(const char* argument) {
  std::printf("??? %s\n", argument);
  return 1;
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
  const char* const infilename = argv[2];
  const char* const outfilename = argv[3];

  // Any one of these characters anywhere in the mode accepts it.
  if (std::strpbrk(mode, "D1E1d1e1") == nullptr) return reject(mode);
  const bool encoding = (mode[0] >= 'a' && mode[0] <= 'z' ? mode[0] - 'a' + 'A' : mode[0]) == 'E';
  const int16_t version_1 = mode[1] == '1' ? 1 : 0;

  using quelp_front_end::Status;
  using quelp_front_end::Direction;
  switch (quelp_front_end::run_files(encoding ? Direction::encode : Direction::decode, version_1, infilename,
                                     outfilename)) {
    case Status::done:
      return 0;
    case Status::input_refused:
      return reject(infilename);
    case Status::output_refused:
      return reject(outfilename);
    case Status::failed:
      break;
  }
  return 1;
}
