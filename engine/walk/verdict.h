// How a walk over a file's streams ended, and the words every surface uses
// for it: qlp's status line, Python's exception and JavaScript's QuelpError
// take them from here (the library's result: quelp_memory::result_of).
#pragma once

#include <cstdint>
#include <string>

namespace quelp_walk {

enum class Ending : uint8_t {
  clean,           // every byte is in a stream
  trailing_zeros,  // zeros after the last stream: padding (or empty streams), silent
  trailing_bytes,  // bytes after the last stream that are no stream
  resumes,         // bytes after a stream are no stream, but streams start again further on: damage
  no_stream,       // the input starts with no stream in either form
  cut_short,       // a stream ends before its data does (also an empty input)
  damaged,         // a stream breaks: a match past its size, or padding bits that are not zero
  crc_mismatch,    // a CRC-form stream decodes whole but its word differs
  ambiguous,       // two divisions of the input fit and decode to different bytes
  unsettled,       // two readings still fit after the bytes a walk may hold
};

// How a stream's form was found.
enum class Found : uint8_t {
  told,         // the caller gave it
  crc_matches,  // its CRC word matches
  only_fit,     // the other reading does not fit
};

struct Verdict {
  Ending ending = Ending::clean;
  uint64_t streams = 0;     // streams decoded whole before the ending
  int form = -1;            // the failing stream's form; -1 when either or none
  uint64_t at = 0;          // where the failing stream or the trailing bytes start
  uint64_t trailing = 0;    // trailing_bytes: how many
  uint64_t made = 0;        // cut_short, damaged, crc_mismatch: the failing stream's bytes that came out
  uint32_t announced = 0;   // the size its header announced
  uint64_t resumes_at = 0;  // resumes: where streams start again
  uint64_t held = 0;        // unsettled: the bytes held when it gave up
  bool empty = false;       // cut_short: the input has no byte at all
  bool padding = false;     // damaged: decoded whole, but its last byte's unused bits are not zero

  bool ok() const { return ending == Ending::clean || ending == Ending::trailing_zeros; }
  // A failure everywhere (trailing bytes are a warning in qlp only).
  bool failed() const { return !ok() && ending != Ending::trailing_bytes; }
  uint64_t failing_stream() const { return streams + 1; }
};

// One line that says what happened, without a name before it ("" when the
// walk ended cleanly or on zeros).
std::string describe(const Verdict& v);
const char* ending_name(Ending ending);
const char* form_name(int form);
const char* found_text(Found found);

}  // namespace quelp_walk
