// The inputs of a job. See input.h.

#include "input.h"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "output.h"

namespace qlp {

// On success `in.st` describes what was opened, which `changed_since_opened` and `rereadable`
// later rely on. On a false return after the `fopen`, `in.file` stays set and Input's destructor
// closes it.
bool open_input(const std::string& path, Input& in, Report& r) {
  if (path == "-") {
    in.name = "(stdin)";
    in.is_stdin = true;
    in.is_stream = true;
    in.file = stdin;
    fstat(QLP_FILENO(stdin), &in.st);
    return true;
  }
  in.name = path;
  // Looked at by name first, so a directory gets its own warning before any attempt to open it.
  if (stat(path.c_str(), &in.st) != 0) {
    say(r, ERROR_STATUS, path, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(in.st.st_mode)) {
    say(r, WARNING, path, "is a directory -- ignored (use -r to go into it)");
    return false;
  }
  in.file = std::fopen(path.c_str(), "rb");
  if (in.file == nullptr) {
    say(r, ERROR_STATUS, path, std::strerror(errno));
    return false;
  }
  // What was opened, not what the name held a moment before. A pipe, a
  // device or a socket is read once, as standard input is.
  if (fstat(QLP_FILENO(in.file), &in.st) != 0) {
    say(r, ERROR_STATUS, path, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(in.st.st_mode)) {
    say(r, WARNING, path, "is a directory -- ignored (use -r to go into it)");
    return false;
  }
  in.is_stream = !S_ISREG(in.st.st_mode);
  return true;
}

void prefetch(const std::string& path) {
#if defined(POSIX_FADV_WILLNEED)
  // A FIFO or a device is never opened here: opening one may be what its
  // writer waits for.
  struct stat st {};
  if (path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The name may have become a FIFO since the `stat`; O_NONBLOCK keeps the open from waiting for a
  // writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // A 5 MiB file is asked for whole, a 100 MiB one only for its first 16 MiB.
  posix_fadvise(fd, 0, static_cast<off_t>(std::min<uint64_t>(PREFETCHED, static_cast<uint64_t>(st.st_size))),
                POSIX_FADV_WILLNEED);
  close(fd);
#else
  (void)path;
#endif
}

// A path that can no longer be looked up counts as changed.
bool changed_since_opened(const Input& in, const std::string& path) {
  struct stat now {};
  if (stat(path.c_str(), &now) != 0) return true;
  if (now.st_dev != in.st.st_dev || now.st_ino != in.st.st_ino || now.st_size != in.st.st_size) return true;
#ifdef _WIN32
  return now.st_mtime != in.st.st_mtime || now.st_ctime != in.st.st_ctime;
#else
  const auto same_time = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return !same_time(now.st_mtim, in.st.st_mtim) || !same_time(now.st_ctim, in.st.st_ctim);
#endif
}

bool spool(FILE* in, Spool& s) {
  std::vector<uint8_t> chunk(CHUNK);
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) break;
    s.size += n;
    // 1024 full chunks make exactly 64 MiB and still stay in memory; one byte more moves
    // everything to the file, and later chunks follow it there.
    if (s.file == nullptr && s.memory.size() + n <= SPOOL_IN_MEMORY) {
      s.memory.insert(s.memory.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
      continue;
    }
    // The bytes held so far go out before the current chunk, which keeps the input's order.
    if (s.file == nullptr) {
      s.file = anonymous_file();
      if (s.file == nullptr || std::fwrite(s.memory.data(), 1, s.memory.size(), s.file) != s.memory.size()) return false;
      s.memory.clear();
      s.memory.shrink_to_fit();
    }
    if (std::fwrite(chunk.data(), 1, n, s.file) != n) return false;
  }
  // `fread` gives 0 at the end and on an error alike; only this tells them apart.
  if (std::ferror(in)) return false;
  if (s.file != nullptr) std::rewind(s.file);
  return true;
}

// Shares `s.file`, and so its read position, with whatever `rereadable` returns for the same
// spool.
std::unique_ptr<quelp_stream::Source> source_of(Spool& s) {
  if (s.file != nullptr) return std::make_unique<quelp_stream::Source>(s.file);
  return std::make_unique<quelp_stream::Source>(s.memory.data(), s.memory.size());
}

// The result owns nothing: `in` and `s` must outlive it. It does not move the file, so call its
// `rewind()` if the file was already read.
Rereadable rereadable(Input& in, Spool& s) {
  if (!in.is_stream) return {in.file, nullptr, static_cast<uint64_t>(in.st.st_size)};
  if (s.file != nullptr) return {s.file, nullptr, s.size};
  return {nullptr, s.memory.data(), s.size};
}

}  // namespace qlp
