// Where the engine's bytes come from and where they go: a Source (a file, or
// a caller's buffer) and a Sink (a file, or a caller's buffer of fixed
// capacity), with every platform call the engine makes on them.
//
// The layer raises nothing. A read or write that cannot be done shows in the
// result and in the state that it leaves (`end()`, `failure()`); the engine
// decides what that means at the point its loop reaches it. Neither class
// folds a CRC: which bytes the CRC covers is the format's business.
//
// Only the thread that runs the engine's loop touches a Source or a Sink;
// the encoder's workers see input only as the chunks the coder hands them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace quelp_stream {

// Why a Source has no more bytes.
enum class InputEnd {
  none,        // it may still have bytes
  end,         // the end of the input
  read_error,  // a read failed: the bytes before the failure were delivered
  changed,     // the input holds more bytes than the limit it was measured at
};

class Source {
 public:
  static constexpr size_t BUFFER = 64 * 1024;

  // A file open for binary reading (not closed here).
  explicit Source(FILE* f);
  // A caller's bytes; nothing before `data` or after `data + size` is read.
  Source(const uint8_t* data, size_t size);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The size of the input as seeking to its end reports it; false when it
  // cannot be measured.
  bool measure(uint64_t& size);
  // The length of a regular file or of the buffer; 0 for anything else.
  uint64_t known_length() const;
  // Starts reading again from the first byte. From then on a byte beyond
  // `limit` is not delivered: the input ends there with InputEnd::changed.
  bool rewind(uint64_t limit = UINT64_MAX);
  // Up to n bytes from offset `at`, for a sample of the input; the reading
  // position is lost (rewind afterwards). False when the seek or the read
  // fails; `got` is what was read.
  bool read_at(uint64_t at, uint8_t* block, size_t n, size_t& got);

  // The next byte, or EOF when there is none (end() says why).
  int next_byte() {
    if (at_ != end_) return *at_++;
    return refill() ? *at_++ : EOF;
  }
  // Up to n bytes; fewer only when the input has no more (end() says why).
  size_t read(uint8_t* to, size_t n);
  // The bytes already buffered ahead: a reader may take them at once and
  // then skip() them.
  const uint8_t* buffered() const { return at_; }
  size_t buffered_size() const { return static_cast<size_t>(end_ - at_); }
  void skip(size_t n) { at_ += n; }

  // Buffers only: the bytes back to the last n taken are taken again.
  void unskip(size_t n) { at_ -= n; }
  // Buffers only: reading goes on in these bytes, as if the input had
  // always been them (a context's stage, filled chunk by chunk).
  void feed(const uint8_t* data, size_t size);

  // Why no byte is left; none while there are bytes to take.
  InputEnd end() const { return at_ == end_ ? end_state_ : InputEnd::none; }
  // The bytes handed out since the last rewind (or since the start).
  uint64_t bytes_delivered() const { return delivered_ - static_cast<uint64_t>(end_ - at_); }

 private:
  bool refill();               // false when no byte is left
  size_t pull(uint8_t* to, size_t n);  // from the file or the buffer, within the limit

  FILE* file_ = nullptr;
  const uint8_t* memory_ = nullptr;  // the caller's bytes, when not a file
  uint64_t memory_size_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;  // a file's bytes read ahead
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t delivered_ = 0;  // bytes pulled from the input since the rewind
  uint64_t limit_ = UINT64_MAX;
  InputEnd end_state_ = InputEnd::none;
};

// Why a Sink refused a byte.
enum class OutputFailure {
  none,
  write_error,  // the file refused a write (a full disk, a closed pipe)
  full,         // the caller's buffer has no room left
};

class Sink {
 public:
  static constexpr size_t BUFFER = 64 * 1024;

  // A file open for binary writing (not closed here).
  explicit Sink(FILE* f);
  // A caller's buffer; nothing is written at or after `data + capacity`.
  Sink(uint8_t* data, size_t capacity);
  // What is still buffered goes to the file, unchecked: a run that stopped
  // keeps every byte it produced.
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // False when the byte could not be stored (failure() says why).
  bool put(uint8_t byte) {
    if (at_ == end_ && !drain()) return false;
    *at_++ = byte;
    return true;
  }
  bool write(const uint8_t* bytes, size_t n);
  // Writes the bytes over the start of the output (the CRC word), leaving
  // everything after them as it is.
  bool rewrite_start(const uint8_t* bytes, size_t n);
  // Everything written so far reaches the file; a full disk shows here.
  bool flush();

  // Every byte stored from here on is shown to `observer` once, in order,
  // before it leaves the buffer, and at settle() (the encoder folds its CRC
  // over the bytes in blocks there, not one at a time).
  using Observer = void (*)(void* context, const uint8_t* bytes, size_t n);
  void observe(Observer observer, void* context) {
    observer_ = observer;
    observer_context_ = context;
    observed_ = at_;
  }
  // The observer sees what it has not seen yet.
  void settle();

  // Buffers only, a context's stage that its caller empties: the bytes
  // stored and not handed out yet, and their handing out, as far as `room`
  // goes (once all are out, the buffer is empty again). restart() empties
  // it at once and forgets the observer.
  size_t stored() const { return static_cast<size_t>(at_ - start_); }
  size_t hand_out(uint8_t* to, size_t room);
  void restart();

  OutputFailure failure() const { return failure_; }
  // Bytes stored in a caller's buffer (for a file: handed to it).
  uint64_t bytes_written() const { return written_ + static_cast<uint64_t>(at_ - start_); }

 private:
  bool drain();  // makes room; false when there is none

  FILE* file_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;  // a file's bytes not yet written
  uint8_t* start_ = nullptr;
  uint8_t* at_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t written_ = 0;  // bytes handed to the file
  OutputFailure failure_ = OutputFailure::none;
  Observer observer_ = nullptr;
  void* observer_context_ = nullptr;
  uint8_t* observed_ = nullptr;  // the bytes from here to at_ are not shown yet
  uint8_t* handed_ = nullptr;    // hand_out: the bytes from here to at_ are not handed out yet
};

// ---- Facts about files that the engine and the front ends ask for ----------

// True when standard output is a terminal: progress texts, which end in a
// carriage return, must then be flushed as they are printed.
bool stdout_is_terminal();
// The size of the file that the stream reads, when it is a regular file; 0
// for anything else.
uint64_t regular_file_size(FILE* f);

}  // namespace quelp_stream

namespace quelp_stream {

// The standard library's single-byte read and write, without the stream
// lock: only the engine's thread touches the engine's streams.
inline int getc_unlocked_stream(FILE* f) {
#ifdef _WIN32
  return getc(f);
#else
  return getc_unlocked(f);
#endif
}
inline int putc_unlocked_stream(int c, FILE* f) {
#ifdef _WIN32
  return putc(c, f);
#else
  return putc_unlocked(c, f);
#endif
}

}  // namespace quelp_stream
