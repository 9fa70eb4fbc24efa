// Where a job's output goes: a temporary file named when the run succeeds,
// standard output (direct, or spooled for the CRC form's word), or nowhere
// (-t); named, refused, opened, delivered and committed by one function each.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "../engine/common/failure.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "job.h"
#include "report.h"

namespace qlp {

// Where a run's output goes, and what becomes of it once the run is done.
struct Target {
  enum class Kind {
    file,     // a temporary file beside its name, named on commit
    direct,   // the stream (standard output, or a named output that is no
              // regular file), as the bytes come
    spooled,  // a spool copied to the stream on commit (the CRC form's word
              // is written over its start last)
    nowhere,  // the null device (-t)
  };
  Kind kind = Kind::file;
  std::string path;        // the output's name (a file, or a node written in place)
  bool overwrite = false;  // an existing file of that name may be replaced
  bool in_place = false;   // `path` is a device or a FIFO (or a link to one): opened where it is
  TempOutput temp;
  FILE* file = nullptr;   // what the run writes to
  FILE* owned = nullptr;  // the spool or the null device, closed here
  FILE* node = nullptr;   // the output opened in place, closed here
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (owned != nullptr) std::fclose(owned);
    if (node != nullptr) std::fclose(node);
  }
  // Where direct and spooled bytes go.
  FILE* stream() const { return node != nullptr ? node : stdout; }
  bool to_stdout() const { return (kind == Kind::direct || kind == Kind::spooled) && !in_place; }
};

// What a named output takes from its input: a file's owner, mode and
// times; a FIFO's or a device's mode; for standard input, a new file's.
Likeness likeness_of(const Input& in);

bool is_terminal(FILE* f);

// Copies a finished spool of output to standard output.
bool copy_out(FILE* from, FILE* to);

// The output named for a compression: standard output, -o's name, or the
// input's with the suffix; false after saying why there is none.
bool name_compressed_target(const Job& job, const Options& o, const Input& in, Target& t, Report& r);

// The output named for a decompression or a test; false after saying why
// there is none.
bool name_decompressed_target(const Job& job, const Options& o, const Input& in, Target& t, Report& r);

// An existing output is replaced only with -f, or when the person at the
// terminal says yes: false after saying why not.
bool may_write(Target& t, const Options& o, const Input& in, Report& r);

// Opens what the run writes to; false after saying why it cannot. A named
// output that is a device or a FIFO is opened and written where it is: no
// temporary, no rename, nothing removed on a failure.
bool open_target(Target& t, const std::string& input_name, Report& r);

// Everything the run wrote reaches its place: standard output flushed, the
// spool copied out; nothing, or the failure.
std::optional<Failure> deliver(Target& t);

// A run that succeeded: a file output takes its name (with the input's
// permissions and times, when the input is a file), and --rm removes the
// input. False after saying why the output could not be named.
bool commit_target(Target& t, const Input& in, const std::string& input, const Options& o, Report& r);

}  // namespace qlp
