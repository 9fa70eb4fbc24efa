// Nothing half-written: every output is written to a temporary file in its
// own folder and takes its name only when the run succeeds; a failure or a
// signal removes it (engine/output_removal.h, after
// quelp_removal::remove_outputs_on_signals()), and an existing file of that
// name is never touched unless the run succeeds with -f.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace qlp {

// A file without a name, for spooling: in the folder TMPDIR names (else the
// system's), gone when it is closed. Null with errno set when it cannot be
// made.
FILE* anonymous_file();

// What a named output takes from its input.
struct Likeness {
  const struct stat* from = nullptr;  // null: the mode any new file gets (0666 less the umask)
  bool owner_and_times = false;       // a regular file's: those of a FIFO or a device are not the data's
};

// Where a file's own name leads: through symbolic links to the file they
// name (the file replaced, the link left), else the name itself.
std::string followed(const std::string& path);

class TempOutput {
 public:
  TempOutput() = default;
  ~TempOutput();  // removes the file unless it was committed
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // Creates the temporary file beside the file `final_path` leads to (mode
  // 0600 until it is committed); false with errno set when it cannot.
  bool open(const std::string& final_path);
  FILE* file() const { return file_; }

  // Flushes and closes it, makes it like its input, and gives it the final
  // name: over an existing file only with `replace`. False with `error` set
  // when any of it fails (the temporary file is then removed).
  bool commit(const Likeness& like, bool replace, std::string& error);
  // Removes it now.
  void discard();

 private:
  void forget();  // the file is no more ours to remove

  std::string final_path_;
  std::string temp_path_;
  FILE* file_ = nullptr;
  int slot_ = -1;  // its place among the outputs a signal removes
};

}  // namespace qlp
