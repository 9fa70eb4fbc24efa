// Where a job's output goes. See target.h.

#include "target.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "late_close.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qlp {

namespace {

// Removes the file's name now; the file is freed on a closing thread.
bool remove_later(const std::string& path) {
  // Kept open across the removal, so that std::remove takes away only the name and the costly
  // freeing waits for the close.
  const int kept = keep_open(path);
  const bool removed = std::remove(path.c_str()) == 0;
  // Saved before close_later, which may change errno; commit_target builds its message from it
  // when the removal fails.
  const int error = errno;
  close_later(kept);
  errno = error;
  return removed;
}

bool exists(const std::string& path) {
  // Any failure of stat counts as absent, also a folder that may not be searched. The commit
  // without replace still guards a file that was missed here.
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A device, a FIFO or a socket (or a link to one): written in place, never
// replaced.
bool is_node(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// A named output that is a node: its bytes go straight to it, through a
// spool when they come last (the CRC form's word, --size's check).
void write_in_place(Target& t, bool spooled) {
  t.in_place = true;
  t.kind = spooled ? Target::Kind::spooled : Target::Kind::direct;
}

// Opens the node at `path` for writing, never creating a file: false with
// errno set when it cannot, or when a regular file took its place.
FILE* open_node(const std::string& path) {
#ifdef _WIN32
  return std::fopen(path.c_str(), "wb");
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
    close(fd);
    errno = EEXIST;
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
#endif
}

}  // namespace

Likeness likeness_of(const Input& in) {
  if (in.is_stdin) return {};
  return {&in.st, !in.is_stream};
}

bool is_terminal(FILE* f) { return QLP_ISATTY(QLP_FILENO(f)) != 0; }

bool copy_out(FILE* from, FILE* to) {
  // The run may leave the position anywhere: after the CRC word is written over the start it
  // stands at 2.
  std::rewind(from);
  std::vector<uint8_t> chunk(CHUNK);
  for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), from)) != 0;)
    if (std::fwrite(chunk.data(), 1, n, to) != n) return false;
  // A read of 0 bytes means the end or an error, and only ferror tells them apart. The flush
  // brings out write errors still held back by buffering.
  return !std::ferror(from) && std::fflush(to) == 0;
}

bool name_compressed_target(const Job& job, const Options& o, const Input& in, Target& t, Report& r) {
  const bool to_stdout = o.to_stdout || (in.is_stdin && o.output.empty());
  if (to_stdout) {
    if (is_terminal(stdout) && !o.force) {
      say(r, ERROR_STATUS, in.name, "compressed data not written to a terminal (use -f to force)");
      return false;
    }
    // The CRC form's word, and --size's check, come after the bytes.
    t.kind = o.form != 0 || o.size ? Target::Kind::spooled : Target::Kind::direct;
    return true;
  }
  if (!in.is_stdin && o.output.empty() && has_suffix(job.input) && !o.force) {
    say(r, WARNING, in.name, "already has the .q suffix -- unchanged");
    return false;
  }
  t.path = !o.output.empty() ? o.output : job.input + SUFFIX;
  if (is_node(t.path)) write_in_place(t, o.form != 0 || o.size);
  return true;
}

bool name_decompressed_target(const Job& job, const Options& o, const Input& in, Target& t, Report& r) {
  if (o.mode == Mode::test) {
    t.kind = Target::Kind::nowhere;
    return true;
  }
  if (o.to_stdout || (in.is_stdin && o.output.empty())) {
    t.kind = Target::Kind::direct;
    return true;
  }
  if (!o.output.empty()) {
    t.path = o.output;
  } else if (has_suffix(job.input)) {
    t.path = job.input.substr(0, job.input.size() - std::strlen(SUFFIX));
  } else {
    say(r, WARNING, in.name, "unknown suffix -- ignored (decoding takes X.q to X; or give -o or -c)");
    return false;
  }
  if (is_node(t.path)) write_in_place(t, false);
  return true;
}

// Asked on the terminal, one question at a time (jobs run on several
// threads): true when the answer begins with y.
bool answered_yes(const std::string& path) {
  // One lock for all jobs, held from the question to its answer, so that no reply is taken for
  // another file's question.
  static std::mutex asking;
  const std::lock_guard<std::mutex> guard(asking);
  std::fprintf(stderr, "qlp: %s already exists; overwrite (y/n)? ", path.c_str());
  std::fflush(stderr);
  char answer[64] = {};
  // End of input counts as no; the newline finishes the line the question left open.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
    std::fputc('\n', stderr);
    return false;
  }
  return answer[0] == 'y' || answer[0] == 'Y';
}

bool may_write(Target& t, const Options& o, const Input& in, Report& r) {
  if (t.kind != Target::Kind::file || o.force || !exists(t.path)) return true;
  // As gzip does: asked when a person is there to answer, and standard
  // input is not the data.
  if (!in.is_stdin && is_terminal(stdin) && is_terminal(stderr) && o.verbosity >= 1) {
    if (answered_yes(t.path)) {
      // Carries the yes to the commit, which would otherwise refuse to replace the file.
      t.overwrite = true;
      return true;
    }
    say(r, WARNING, t.path, "not overwritten");
    return false;
  }
  say(r, WARNING, t.path, "already exists; not overwritten (use -f to overwrite)");
  return false;
}

bool open_target(Target& t, const std::string& input_name, Report& r) {
  switch (t.kind) {
    case Target::Kind::file:
      if (!t.temp.open(t.path)) {
        say(r, ERROR_STATUS, t.path, std::string("cannot create: ") + std::strerror(errno));
        return false;
      }
      t.file = t.temp.file();
      return true;
    case Target::Kind::direct:
      if (t.in_place && (t.node = open_node(t.path)) == nullptr) {
        say(r, ERROR_STATUS, t.path, std::string("cannot open: ") + std::strerror(errno));
        return false;
      }
      t.file = t.stream();
      return true;
    case Target::Kind::spooled:
      if (t.in_place && (t.node = open_node(t.path)) == nullptr) {
        say(r, ERROR_STATUS, t.path, std::string("cannot open: ") + std::strerror(errno));
        return false;
      }
      t.file = t.owned = anonymous_file();
      break;
    case Target::Kind::nowhere:
      t.file = t.owned = std::fopen(QLP_NULL_DEVICE, "wb");
      break;
  }
  if (t.file != nullptr) return true;
  say(r, ERROR_STATUS, input_name,
      std::string(t.kind == Target::Kind::nowhere ? "cannot open an output: " : "cannot make a temporary file: ") +
          std::strerror(errno));
  return false;
}

std::optional<Failure> deliver(Target& t) {
  if (t.kind == Target::Kind::spooled && !copy_out(t.owned, t.stream())) return Failure::write_error;
  if (t.kind == Target::Kind::direct && std::fflush(t.stream()) != 0) return Failure::write_error;
  if (t.node != nullptr) {
    const bool closed = std::fclose(t.node) == 0;
    t.node = nullptr;
    t.file = nullptr;
    if (!closed) return Failure::write_error;
  }
  return std::nullopt;
}

bool commit_target(Target& t, const Input& in, const std::string& input, const Options& o, Report& r) {
  if (t.kind != Target::Kind::file) return true;
  std::string error;
  if (!t.temp.commit(likeness_of(in), o.force || t.overwrite, error)) {
    say(r, ERROR_STATUS, t.path, error);
    return false;
  }
  if (o.remove_input && !in.is_stream) {
    // An input written to while it was coded holds bytes the output lacks.
    if (changed_since_opened(in, input))
      say(r, WARNING, in.name, "changed while it was coded -- kept");
    else if (!remove_later(input))
      say(r, WARNING, in.name, std::string("cannot remove the input: ") + std::strerror(errno));
  }
  return true;
}

}  // namespace qlp
