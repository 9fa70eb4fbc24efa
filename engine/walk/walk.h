// The walk over a file's streams: the one reading of a concatenation that
// every surface shares. It takes the bytes in chunks (no seeking), and finds
// the division of the input into streams, each in a form that fits, that
// accounts for the whole input: it gives out the data of stream after stream
// and ends with one verdict.
//
// The rule for a stream's reading at an offset, in either form: it fits when
// it decodes whole, its padding bits are zero and, in the CRC form, its word
// matches. A reading whose size the bytes left cannot hold is no stream. Both
// readings are followed where the form is not told; the bytes a reading
// decodes are held until no other division is left, and a division that
// accounts for more of the input beats one that breaks sooner. Zeros after the
// last stream are padding. Bytes after a stream that no reading explains are
// trailing bytes, unless streams start again further on: then they are damage.
//
// Memory: the decoded bytes held while readings disagree are bounded
// (Options::hold_limit; past it the verdict is `unsettled`, unless the
// caller can give the input again: Options::rereadable); trailing bytes are
// kept up to 16 MiB to look for streams further on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "verdict.h"

namespace quelp_walk {

inline constexpr uint64_t UNKNOWN_LENGTH = UINT64_MAX;

// One stream of the division.
struct StreamFound {
  uint64_t at = 0;      // its offset in the input
  uint64_t length = 0;  // its bytes, header included
  uint32_t size = 0;    // the bytes it decodes to
  int form = 0;
  Found found = Found::told;
  uint16_t word = 0;    // the CRC form's word
};

struct Options {
  int form = -1;                     // 0 plain, 1 the CRC form, -1 found for each stream
  uint64_t length = UNKNOWN_LENGTH;  // the input's, when known: readings it cannot hold end at once
  uint64_t hold_limit = uint64_t{64} << 20;
  bool discard = false;              // the data go nowhere (testing, listing): nothing is held
  // The caller can give the input again from its start: past the hold the
  // walk asks for it (Progress::rewind), once to find the streams' forms to
  // nowhere and once to decode with them, and never gives a byte twice.
  bool rereadable = false;
};

class Walk {
 public:
  enum class Progress {
    needs_input,  // every byte given was taken; more are needed (or `last`)
    output_full,  // settled bytes wait for room
    done,         // the verdict is known and every byte of the division is out
    rewind,       // give the input again from its start (rereadable only); the
                  // bytes out of this call are data all the same
  };

  Walk();
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  void start(Options options);
  // Takes what it can of in[0..in_size) (in_used) and writes settled data
  // into out[0..capacity) (out_made). `last`: no byte comes after these.
  // On a failure, the bytes out are those of the division up to the failing
  // stream and what that stream decoded before it broke.
  Progress run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out, size_t capacity, size_t& out_made,
               bool last);
  const Verdict& verdict() const;  // once done
  // The streams settled so far, in order.
  const std::vector<StreamFound>& streams() const;
  // The forms of the streams settled so far.
  std::vector<int8_t> plan() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An input that can be read again from its start: `read` gives its next
// bytes (0 at the end), `rewind` starts it over; `failed` says that a read
// failed.
struct Rereadable {
  std::function<size_t(uint8_t*, size_t)> read;
  std::function<void()> rewind;
  std::function<bool()> failed = [] { return false; };
};
// Where the data go: false stops the walk (a write failed).
using Sink = std::function<bool(const uint8_t*, size_t)>;

struct WalkResult {
  Verdict verdict;
  std::vector<StreamFound> streams;
  bool read_failed = false;
  bool sink_failed = false;
};

// The walk over an input read from its start, its data to `sink` (null:
// nowhere), rereadable: the sink gets each byte once, and the verdict is
// never unsettled.
WalkResult walk_input(const Rereadable& input, Options options, const Sink& sink);

// A whole input in memory, walked at once; the data appended to `out` (may
// be null), the streams to `streams` (may be null).
Verdict walk_memory(const uint8_t* data, size_t size, Options options, std::vector<uint8_t>* out,
                    std::vector<StreamFound>* streams = nullptr);

}  // namespace quelp_walk
