// The words of a walk's verdict. See verdict.h.

#include "verdict.h"

#include <initializer_list>


namespace quelp_walk {

// Turns a walk's Verdict into English text. describe chooses a pattern by the ending, and fill
// puts the verdict's numbers and names in place of its '@' marks. Where a message names the
// failing stream, stream_in builds that phrase first, with fill and form_name, and it goes into
// the outer pattern as one part. The functions that return const char* hand out string literals,
// so callers have nothing to free.
const char* form_name(int form) { return form == 1 ? "CRC form" : form == 0 ? "plain form" : "either form"; }

const char* found_text(Found found) {
  switch (found) {
    case Found::told:
      return "as told";
    case Found::crc_matches:
      return "certain: its CRC word matches";
    case Found::only_fit:
      return "likely: the only reading that fits";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new enumerator is not handled.
  return "";
}

const char* ending_name(Ending ending) {
  switch (ending) {
    case Ending::clean:
      return "clean";
    case Ending::trailing_zeros:
      return "trailing_zeros";
    case Ending::trailing_bytes:
      return "trailing_bytes";
    case Ending::resumes:
      return "resumes";
    case Ending::no_stream:
      return "no_stream";
    case Ending::cut_short:
      return "cut_short";
    case Ending::damaged:
      return "damaged";
    case Ending::crc_mismatch:
      return "crc_mismatch";
    case Ending::ambiguous:
      return "ambiguous";
    case Ending::unsettled:
      return "unsettled";
  }
  return "";
}

namespace {

// A number or a text for fill().
struct Part {
  Part(uint64_t n) : number(n) {}  // NOLINT: parts are numbers and texts alike
  Part(const char* t) : text(t) {}  // NOLINT
  // Keeps only the pointer, so the string must outlive the Part. A temporary such as stream_in(v)
  // inside a fill call lives until that whole expression ends, which is long enough.
  Part(const std::string& t) : text(t.c_str()) {}  // NOLINT
  const char* text = nullptr;
  uint64_t number = 0;
};

// The pattern with each '@' replaced by the next part, numbers in decimal
// (one loop for every message: small where the engine is compiled for the
// web, and no formatted printing).
std::string fill(const char* pattern, std::initializer_list<Part> parts) {
  std::string out;
  const Part* next = parts.begin();
  for (const char* c = pattern; *c != '\0'; ++c) {
    // An '@' with no part left is copied as it stands, so too few parts never read past the list.
    // Inserted text goes straight to `out` and is not searched for '@'.
    if (*c != '@' || next == parts.end()) {
      out += *c;
      continue;
    }
    if (next->text != nullptr) {
      out += next->text;
    } else {
      // The largest uint64_t, 18446744073709551615, has exactly 20 digits.
      char digits[20];
      int n = 0;
      uint64_t v = next->number;
      // Digits come out lowest first and are appended backwards: 305 is stored as 5, 0, 3. Testing
      // after the first digit makes 0 print as "0".
      do digits[n++] = static_cast<char>('0' + v % 10);
      while ((v /= 10) != 0);
      while (n != 0) out += digits[--n];
    }
    ++next;
  }
  return out;
}

std::string stream_in(const Verdict& v) {
  // With streams 2, form 0 and at 120 this gives "stream 3 (plain form, at offset 120)".
  return fill("stream @ (@, at offset @)", {v.failing_stream(), form_name(v.form), v.at});
}

}  // namespace

std::string describe(const Verdict& v) {
  switch (v.ending) {
    case Ending::clean:
    case Ending::trailing_zeros:
      return "";
    case Ending::trailing_bytes:
      return fill("trailing garbage: the @ bytes at offset @ are no stream", {v.trailing, v.at});
    case Ending::resumes:
      return fill("damaged: the bytes after stream @ (at offset @) are no stream, but streams start again at offset @",
                  {v.streams, v.at, v.resumes_at});
    case Ending::no_stream:
      return "not a stream in either form";
    case Ending::cut_short:
      // An empty input has no header, so there is no stream or announced size to report.
      if (v.empty) return "cut short: the input is empty";
      return fill("cut short: @ ends after @ of its @ bytes", {stream_in(v), v.made, v.announced});
    case Ending::damaged:
      // Tested before the sizes: a stream that decoded whole can have made equal to announced, and
      // the next test would call that a match running past the end.
      if (v.padding) return fill("damaged: @ decodes whole, but its last byte's unused bits are not zero", {stream_in(v)});
      if (v.made >= v.announced) return fill("damaged: the last match of @ runs past its @ bytes", {stream_in(v), v.announced});
      return fill("damaged: @ breaks after @ of its @ bytes", {stream_in(v), v.made, v.announced});
    case Ending::crc_mismatch:
      return fill("damaged: the CRC word of @ does not match", {stream_in(v)});
    case Ending::ambiguous:
      return "cannot tell the form: both readings fit and decode to different bytes";
    case Ending::unsettled:
      return fill("cannot tell the form: both readings still fit after @ bytes", {v.held});
  }
  return "";
}



}  // namespace quelp_walk
