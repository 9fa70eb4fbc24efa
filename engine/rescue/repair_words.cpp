// The rescue's words. See repair_words.h.

#include "repair_words.h"

#include <algorithm>

namespace quelp_repair {

namespace {

// "0x7a" (no printf: the page's engine carries none).
std::string hex(unsigned byte) {
  const char* digits = "0123456789abcdef";
  // The shift binds tighter than the mask, so each index is one four-bit half: 0x7a gives 7, then
  // 10, printed as "a". Bits above the low eight are dropped.
  return std::string("0x") + digits[byte >> 4 & 15] + digits[byte & 15];
}

}  // namespace

std::string change_text(const Candidate& c, const uint8_t* stream) {
  const Change& ch = c.change;
  if (ch.one_bit()) return "bit " + std::to_string(ch.first_bit()) + " of byte " + std::to_string(ch.byte);
  // The stream still holds the changed byte, so XOR with the pattern gives back the earlier one:
  // 0x7a with pattern 0x46 was 0x3c. ch.byte must lie inside the stream; a one-bit change has
  // returned before this read.
  const unsigned now = stream[static_cast<size_t>(ch.byte)];
  return "byte " + std::to_string(ch.byte) + " (" + hex(now) + ", was " + hex(now ^ ch.pattern) + ")";
}

std::string walked_text(const Rescue& r) {
  return std::to_string(r.candidates_walked) + " of " + std::to_string(r.candidates_total) + " candidates walked";
}

std::string found_text(const Rescue& r, const uint8_t* stream, size_t n) {
  // Several and none leave the switch, because their words also depend on the candidates or on
  // where decoding broke.
  switch (r.outcome) {
    case Rescue::Outcome::intact:
      return "no damage found: the stream decodes whole and its CRC word matches";
    case Rescue::Outcome::not_crc_form:
      return "too short for a stream of the CRC form";
    case Rescue::Outcome::out_of_time:
      return "stopped, " + walked_text(r);
    case Rescue::Outcome::repaired:
      if (r.repair.in_word)
        return "the data are intact; the CRC word had " + change_text(r.repair, stream) +
               (r.repair.change.one_bit() ? " flipped" : " changed");
      return "repaired " + change_text(r.repair, stream) + " (bytes counted from 0, bit 0 the lowest)";
    case Rescue::Outcome::several:
    case Rescue::Outcome::none:
      break;
  }
  // Level 3 marks a candidate that passed every check; a candidate in the CRC word counts here
  // too.
  const size_t passing = static_cast<size_t>(
      std::count_if(r.candidates.begin(), r.candidates.end(), [](const Candidate& c) { return c.level == 3; }));
  const auto word =
      std::find_if(r.candidates.begin(), r.candidates.end(), [](const Candidate& c) { return c.in_word && c.level == 3; });
  // The iterator may be end(), so it is tested before change_text reads through it. The word's own
  // candidate is taken off the count: passing 2 leaves one change of the data, passing 4 leaves "3
  // changes".
  if (r.outcome == Rescue::Outcome::several && word != r.candidates.end())
    // The stream as it is, is exactly what the encoder writes for its data:
    // the word's change explains the mismatch as well as any of the data.
    return "the data as they are decode whole and encode to this stream again, and the CRC word differs from theirs in " +
           change_text(*word, stream) + ": the word may be what changed, but " +
           (passing == 2 ? std::string("a change of the data passes")
                         : std::to_string(passing - 1) + " changes of the data pass") +
           " every check too";
  if (r.outcome == Rescue::Outcome::several)
    return std::to_string(passing) +
           " candidates (flipped bits or changed bytes) pass every check: which one it was is not certain";
  // A break_byte of n or more means no break inside the stream: with n = 700, 699 names a byte and
  // 700 blames the CRC word's mismatch.
  const std::string where = r.break_byte >= n ? "the stream decodes to its end, but its CRC word does not match"
                                              : "decoding breaks at stream byte " + std::to_string(r.break_byte) +
                                                    "; the damage lies before it";
  return "the damage is not a single flipped bit or changed byte (two bytes or more changed): " + where;
}

}  // namespace quelp_repair
