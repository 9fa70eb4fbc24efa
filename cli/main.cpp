// quelp: encodes or decodes one file into another.
//
//   quelp e[1] file1 file2   encodes file1 into file2 (1: with the CRC word)
//   quelp d[1] file2 file1   decodes file2 into file1
//
// Exit status 0 after a completed operation, 1 after any failure. Every text
// goes to standard output.

#include <cstdio>
#include <cstring>

#include "../engine/engine.h"
#include "file_checks.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr size_t STREAM_BUFFER = 64 * 1024;

int reject(const char* argument) {
  std::printf("??? %s\n", argument);
  return 1;
}

// Closes the output and reports whether everything buffered reached the file.
bool close_output(FILE* out) {
  const bool flushed = std::fflush(out) == 0;
  return std::fclose(out) == 0 && flushed;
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

  FILE* const in = std::fopen(infilename, "rb");
  if (in == nullptr || quelp_front_end::input_unusable(in, encoding)) return reject(infilename);
  if (quelp_front_end::names_the_input(in, outfilename)) return reject(outfilename);
  FILE* const out = std::fopen(outfilename, "wb");
  if (out == nullptr) return reject(outfilename);

  std::setvbuf(in, nullptr, _IOFBF, STREAM_BUFFER);
  std::setvbuf(out, nullptr, _IOFBF, STREAM_BUFFER);
  INFILE = in;
  OUTFILE = out;
  VERSION_1 = mode[1] == '1' ? 1 : 0;

  try {
    if (encoding)
      ENCODE();
    else
      DECODE();
  } catch (const EngineFailure&) {
    std::fclose(in);
    std::fclose(out);
    return 1;
  }
  std::fclose(in);
  if (!close_output(out)) {
    std::printf("\n%s\n", WTERR);
    return 1;
  }
  return 0;
}
