// The inputs of a job: a file, or standard input held whole (spooled) when
// it must be read more than once; a stream's bytes read again and again.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../engine/common/stream.h"
#include "platform.h"
#include "report.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace qlp {

// qlp reads and writes in blocks of this size.
inline constexpr size_t CHUNK = 64 * 1024;
// Standard input is held in memory up to this, then in a file.
inline constexpr size_t SPOOL_IN_MEMORY = 64u << 20;

// An input: a regular file, or a stream read once (standard input, or a
// pipe, a device or a socket named on the command line).
struct Input {
  std::string name;  // as messages name it
  FILE* file = nullptr;
  struct stat st {};
  bool is_stdin = false;
  bool is_stream = false;  // read once: held whole when read again
  ~Input() {
    if (file != nullptr && !is_stdin) std::fclose(file);
  }
};



// A stream input held whole: in memory, or past SPOOL_IN_MEMORY in a file.
struct Spool {
  std::vector<uint8_t> memory;
  FILE* file = nullptr;
  uint64_t size = 0;
  ~Spool() {
    if (file != nullptr) std::fclose(file);
  }
};



// A stream's bytes from the start, again and again: a file or a spool.
struct Rereadable {
  FILE* file = nullptr;
  const uint8_t* memory = nullptr;
  uint64_t length = 0;
  uint64_t at = 0;
  bool failed = false;  // a read failed (rewind() clears the stream's own flag)
  void rewind() {
    at = 0;
    if (file != nullptr) std::rewind(file);
  }
  // Reading goes on from byte `to`.
  void seek(uint64_t to) {
    at = std::min(to, length);
    if (file != nullptr && QLP_FSEEK(file, static_cast<int64_t>(at), SEEK_SET) != 0) failed = true;
  }
  size_t read(uint8_t* to, size_t n) {
    if (file != nullptr) {
      const size_t got = std::fread(to, 1, n, file);
      if (got < n && std::ferror(file)) failed = true;
      return got;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, length - at));
    if (take != 0) std::memcpy(to, memory + at, take);
    at += take;
    return take;
  }
};

// A regular file mapped into memory, read only; nothing when it is empty
// or cannot be mapped (it is then read through its stream).
struct Mapping {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  Mapping() = default;
#ifdef _WIN32
  void map(FILE*, uint64_t) {}
#else
  void map(FILE* f, uint64_t length) {
    if (length == 0 || length > SIZE_MAX) return;
    void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (p == MAP_FAILED) return;
    data = static_cast<const uint8_t*>(p);
    size = length;
  }
  ~Mapping() {
    if (data != nullptr) munmap(const_cast<uint8_t*>(data), static_cast<size_t>(size));
  }
#endif
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
};

// Opens the input; false after saying why it was not.
bool open_input(const std::string& path, Input& in, Report& r);

// Asks the system to start reading the first PREFETCHED bytes of the
// regular file at `path` (anything else is left alone), for a job that
// starts a little later: files decoded on many threads are read as one
// file is, ahead of the reader, instead of each job waiting for the device
// when the pages are not cached.
inline constexpr uint64_t PREFETCHED = 16u << 20;
void prefetch(const std::string& path);

// True when the file at `path` is no longer the input as it was opened:
// another file, or the same one written to since (its size or times moved).
bool changed_since_opened(const Input& in, const std::string& path);

// Reads a stream input whole into the spool; false on a read error.
bool spool(FILE* in, Spool& s);

// A source over the spool.
std::unique_ptr<quelp_stream::Source> source_of(Spool& s);

// The input's bytes to read again: the file itself, or its spool.
Rereadable rereadable(Input& in, Spool& s);

}  // namespace qlp
