// qlp's command line: options in the habits of gzip, xz and zstd.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlp {

enum class Mode { compress, decompress, test, list, repair };

struct Options {
  Mode mode = Mode::compress;
  bool to_stdout = false;     // -c
  std::string output;         // -o FILE (one input only)
  bool remove_input = false;  // --rm (-k, the default, keeps it)
  bool force = false;         // -f
  bool recursive = false;     // -r
  bool keep_partial = false;  // --keep-partial
  int verbosity = 1;          // 0 with -q, 2 and more with -v
  // Encoding: the CRC form unless --no-crc. Decoding: -1 finds the form,
  // 0 with --no-crc, 1 with --crc.
  int form = -1;
  std::optional<uint64_t> size;  // --size=N: stdin's exact size, streamed at once
  unsigned jobs = 0;             // -j N; 0: the CPUs of the process's affinity
  double repair_seconds = 60;    // --repair-time=S
  bool help = false;
  bool version = false;
  // A level asked for (-1 ... -9, --fast, --best), as gzip takes them: the
  // format has one setting, so it is ignored (said with -v).
  std::string level_ignored;
  std::vector<std::string> files;  // "-" is standard input
};

// The options, or an error text for the usage line. `program` is the name
// the command was called by: unqlp decodes, qlpcat decodes to standard
// output.
struct Parsed {
  Options options;
  std::string error;  // empty when the line was understood
};
Parsed parse(int argc, char** argv, const std::string& program);

// The text of -h.
std::string help_text(const std::string& program);

}  // namespace qlp
