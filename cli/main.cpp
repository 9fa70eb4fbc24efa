// quelp: encodes or decodes one file into another.
//
//   quelp e[1] file1 file2   encodes file1 into file2 (1: with the CRC word)
//   quelp d[1] file2 file1   decodes file2 into file1
//
// Exit status 0 after a completed operation, 1 after any failure. Every text
// goes to standard output.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "../engine/engine.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define QUELP_FSTAT _fstat64
#define QUELP_FILENO_OF _fileno
#define QUELP_STAT _stat64
using quelp_stat_t = struct _stat64;
#else
#define QUELP_FSTAT fstat
#define QUELP_FILENO_OF fileno
#define QUELP_STAT stat
using quelp_stat_t = struct stat;
#endif

namespace {

constexpr size_t STREAM_BUFFER = 64 * 1024;

int reject(const char* argument) {
  std::printf("??? %s\n", argument);
  return 1;
}

bool same_file(const quelp_stat_t& a, const quelp_stat_t& b) {
#ifdef _WIN32
  // The C runtime gives no inode on Windows; a device and an index of 0
  // tell nothing, so only the front end's name check could apply there.
  (void)a;
  (void)b;
  return false;
#else
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// Closes the output and reports whether everything buffered reached the file.
bool close_output(FILE* out) {
  const bool flushed = std::fflush(out) == 0;
  return std::fclose(out) == 0 && flushed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf(
        "'quelp e[1] file1 file2' encodes file1 into file2.\n"
        "'quelp d[1] file2 file1' decodes file2 into file1.\n");
    return 1;
  }
#ifdef _WIN32
  // The engine's texts are bytes, as on every other system: "\n" stays "\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const char* const mode = argv[1];
  const char* const infilename = argv[2];
  const char* const outfilename = argv[3];

  // Any one of these characters anywhere in the mode accepts it.
  if (std::strpbrk(mode, "D1E1d1e1") == nullptr) return reject(mode);
  const bool encoding = (mode[0] >= 'a' && mode[0] <= 'z' ? mode[0] - 'a' + 'A' : mode[0]) == 'E';

  FILE* const in = std::fopen(infilename, "rb");
  if (in == nullptr) return reject(infilename);
  quelp_stat_t in_stat{};
  if (QUELP_FSTAT(QUELP_FILENO_OF(in), &in_stat) != 0) return reject(infilename);
  // The encoder measures its input and reads it again from the start, which
  // only a regular file allows; the decoder reads front to back, so a pipe
  // will do, but a directory never holds a stream.
  const bool regular = S_ISREG(in_stat.st_mode);
  if (encoding ? !regular : S_ISDIR(in_stat.st_mode)) return reject(infilename);

  // "wb" would truncate the input before it is read.
  quelp_stat_t out_stat{};
  if (QUELP_STAT(outfilename, &out_stat) == 0 && same_file(in_stat, out_stat))
    return reject(outfilename);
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
