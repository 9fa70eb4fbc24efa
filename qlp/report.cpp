// What a job has to say. See report.h.

#include "report.h"

#include <cerrno>
#include <cstring>

namespace qlp {

// The numbers do not rank the severities: ERROR_STATUS is 1 and WARNING is 2, so taking the larger
// would let a warning hide an error. An error replaces whatever is there, a warning replaces only
// OK, and noting OK changes nothing.
void Report::note(int s) {
  if (s == ERROR_STATUS || (s == WARNING && severity == OK)) severity = s;
}

void say(Report& r, int severity, const std::string& name, const std::string& text) {
  r.note(severity);
  r.messages += "qlp: " + name + ": " + text + "\n";
}

std::string failure_text(Failure failure) {
  switch (failure) {
    case Failure::truncated:
      return "the stream is cut short (truncated input)";
    case Failure::damaged:
      return "the stream is damaged";
    case Failure::crc_mismatch:
      return "the CRC word does not match: the stream is damaged";
    case Failure::too_large:
      return "4 GiB or more: too large for the stream's 32-bit size field";
    case Failure::changed:
      return "the input changed while it was read";
    case Failure::read_error:
      return "cannot read";
    case Failure::write_error:
      // Reads errno at this moment, so call it right after the failed write, before another
      // library call can change it.
      return std::string("cannot write: ") + std::strerror(errno);
    case Failure::output_full:  // only a caller's buffer fills up, never a file
      break;
  }
  return message_of(failure);
}

}  // namespace qlp
