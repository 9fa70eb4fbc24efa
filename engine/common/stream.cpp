// The engine's sources and sinks over files and over callers' buffers. See
// stream.h.

#include "stream.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <io.h>
// A plain fseek takes a long, which has 32 bits on Windows, so offsets from 2 GiB on need the
// 64-bit calls.
#define QUELP_FSEEK _fseeki64
#define QUELP_FTELL _ftelli64
#else
#include <unistd.h>
#define QUELP_FSEEK fseeko
#define QUELP_FTELL ftello
#endif

namespace quelp_stream {

// ---- Source ----------------------------------------------------------------

Source::Source(FILE* f) : file_(f), buffer_(new uint8_t[BUFFER]) {
  // Equal pointers mean an empty window, so the first read refills.
  at_ = end_ = buffer_.get();
}

Source::Source(const uint8_t* data, size_t size) : memory_(data), memory_size_(size) { rewind(); }

// Leaves a file positioned at its end, so rewind must come before the next sequential read. Input
// that cannot seek, such as a pipe, gives false.
bool Source::measure(uint64_t& size) {
  if (file_ == nullptr) {
    size = memory_size_;
    return true;
  }
  if (QUELP_FSEEK(file_, 0, SEEK_END) != 0) return false;
  const int64_t at = QUELP_FTELL(file_);
  if (at < 0) return false;
  size = static_cast<uint64_t>(at);
  return true;
}

uint64_t Source::known_length() const { return file_ == nullptr ? memory_size_ : regular_file_size(file_); }

bool Source::rewind(uint64_t limit) {
  limit_ = limit;
  end_state_ = InputEnd::none;
  if (file_ == nullptr) {
    // Everything is there at once; only the limit decides how much counts.
    const uint64_t n = std::min(memory_size_, limit);
    at_ = memory_;
    // With 10 bytes and a limit of 4 the window holds 4; the pull after them finds 4 < 10 and
    // reports changed.
    end_ = memory_ + n;
    delivered_ = n;
    return true;
  }
  at_ = end_ = buffer_.get();
  delivered_ = 0;
  // A seek clears the end-of-file mark but not the error mark, which would make a later short read
  // count as read_error.
  std::clearerr(file_);
  return QUELP_FSEEK(file_, 0, SEEK_SET) == 0;
}

void Source::feed(const uint8_t* data, size_t size) {
  memory_ = data;
  memory_size_ = size;
  at_ = data;
  end_ = data + size;
  delivered_ = size;
  end_state_ = InputEnd::none;
}

// On a file this drops the buffered bytes and moves the position without touching delivered_, so
// sequential reading has to start again with rewind. A short got is no failure.
bool Source::read_at(uint64_t at, uint8_t* block, size_t n, size_t& got) {
  if (file_ == nullptr) {
    // Comparing first keeps memory_size_ - at from wrapping below zero.
    got = at < memory_size_ ? static_cast<size_t>(std::min<uint64_t>(n, memory_size_ - at)) : 0;
    if (got != 0) std::memcpy(block, memory_ + at, got);
    return true;
  }
  at_ = end_ = buffer_.get();
  got = 0;
  if (QUELP_FSEEK(file_, static_cast<int64_t>(at), SEEK_SET) != 0) return false;
  got = std::fread(block, 1, n, file_);
  return !std::ferror(file_);
}

// A block read gives the same bytes, and stops at the same read error, as
// byte reads do. A byte beyond the limit ends the input there.
size_t Source::pull(uint8_t* to, size_t n) {
  // An end state sticks until rewind or feed. A memory source has its whole window from the start,
  // so a pull there only settles why the bytes ran out.
  if (end_state_ != InputEnd::none || file_ == nullptr) {
    if (end_state_ == InputEnd::none) end_state_ = delivered_ < memory_size_ ? InputEnd::changed : InputEnd::end;
    return 0;
  }
  size_t got = std::fread(to, 1, n, file_);
  if (got < n) end_state_ = std::ferror(file_) ? InputEnd::read_error : InputEnd::end;
  // With limit 100, 96 delivered and 10 more read, 4 count and the state becomes changed. Reaching
  // the limit exactly is no change.
  if (delivered_ + got > limit_) {
    got = static_cast<size_t>(limit_ - delivered_);
    end_state_ = InputEnd::changed;
  }
  delivered_ += got;
  return got;
}

bool Source::refill() {
  uint8_t* const buffer = buffer_.get();
  // Without a buffer the call only sets the end state; the window stays as it is, used up.
  const size_t n = buffer == nullptr ? pull(nullptr, 0) : pull(buffer, BUFFER);
  if (buffer != nullptr) {
    at_ = buffer;
    end_ = buffer + n;
  }
  return n != 0;
}

size_t Source::read(uint8_t* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (at_ == end_) {
      // Tried only once the window is empty, otherwise these bytes would overtake buffered ones.
      if (file_ != nullptr && n - done >= BUFFER) {
        // Large reads go straight to their destination.
        const size_t got = pull(to + done, n - done);
        done += got;
        if (got == 0 || end_state_ != InputEnd::none) break;
        continue;
      }
      if (!refill()) break;
    }
    const size_t take = std::min(n - done, static_cast<size_t>(end_ - at_));
    std::memcpy(to + done, at_, take);
    at_ += take;
    done += take;
  }
  return done;
}

// ---- Sink ------------------------------------------------------------------

Sink::Sink(FILE* f) : file_(f), buffer_(new uint8_t[BUFFER]) {
  start_ = at_ = buffer_.get();
  end_ = start_ + BUFFER;
}

Sink::Sink(uint8_t* data, size_t capacity) : start_(data), at_(data), end_(data + capacity), handed_(data) {}

// The result of this drain is lost; a caller that must know whether the last bytes went out calls
// flush first.
Sink::~Sink() {
  if (file_ != nullptr) drain();
}

// Has to run before at_ moves back to the start, or the observer would miss the bytes since
// observed_.
void Sink::settle() {
  if (observer_ == nullptr) return;
  observer_(observer_context_, observed_, static_cast<size_t>(at_ - observed_));
  observed_ = at_;
}

size_t Sink::hand_out(uint8_t* to, size_t room) {
  settle();
  const size_t n = std::min(room, static_cast<size_t>(at_ - handed_));
  if (n != 0) std::memcpy(to, handed_, n);
  handed_ += n;
  // Space is reused only when everything is taken: 10 bytes with room for 4 go out as 4, 4 and 2,
  // and only then does at_ return to the start.
  if (handed_ == at_) {
    written_ += static_cast<uint64_t>(at_ - start_);
    at_ = observed_ = handed_ = start_;
  }
  return n;
}

void Sink::restart() {
  at_ = observed_ = handed_ = start_;
  written_ = 0;
  // The observer goes too and must be set again for the next run.
  observer_ = nullptr;
  failure_ = OutputFailure::none;
}

bool Sink::drain() {
  // The first failure stays until restart, so later calls cannot write after a gap.
  if (failure_ != OutputFailure::none) return false;
  if (file_ == nullptr) {
    failure_ = OutputFailure::full;
    return false;
  }
  settle();
  const auto n = static_cast<size_t>(at_ - start_);
  if (n != 0 && std::fwrite(start_, 1, n, file_) != n) {
    failure_ = OutputFailure::write_error;
    return false;
  }
  written_ += n;
  at_ = observed_ = start_;
  return true;
}

bool Sink::write(const uint8_t* bytes, size_t n) {
  while (n != 0) {
    if (at_ == end_ && !drain()) return false;
    // The buffer must be empty here to keep the byte order.
    if (file_ != nullptr && at_ == start_ && n >= BUFFER) {
      // A whole buffer or more goes straight to the file.
      if (observer_ != nullptr) observer_(observer_context_, bytes, n);
      if (std::fwrite(bytes, 1, n, file_) != n) {
        failure_ = OutputFailure::write_error;
        return false;
      }
      written_ += n;
      return true;
    }
    const size_t room = std::min(n, static_cast<size_t>(end_ - at_));
    std::memcpy(at_, bytes, room);
    at_ += room;
    bytes += room;
    n -= room;
  }
  return true;
}

// Replaces bytes already written, so neither written_ nor the observer hears of it. A file is left
// positioned just after the n bytes, not at its end.
bool Sink::rewrite_start(const uint8_t* bytes, size_t n) {
  if (file_ == nullptr) {
    if (static_cast<size_t>(at_ - start_) < n) return false;
    std::memcpy(start_, bytes, n);
    return true;
  }
  if (!drain()) return false;
  if (QUELP_FSEEK(file_, 0, SEEK_SET) != 0 || std::fwrite(bytes, 1, n, file_) != n) {
    failure_ = OutputFailure::write_error;
    return false;
  }
  return true;
}

bool Sink::flush() {
  if (file_ == nullptr) return failure_ == OutputFailure::none;
  if (!drain()) return false;
  if (std::fflush(file_) != 0) {
    failure_ = OutputFailure::write_error;
    return false;
  }
  return true;
}

// ---- Files -----------------------------------------------------------------

bool stdout_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

// Returns 0 for a pipe, a terminal or a failed query as well as for an empty file, so 0 cannot be
// read as "empty". The file position does not move.
uint64_t regular_file_size(FILE* f) {
#ifdef _WIN32
  struct _stat64 st {};
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
#else
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
#endif
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quelp_stream
