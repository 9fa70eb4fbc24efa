// Which form a stream is in, when nobody says: the file records neither.
//
// The CRC form is certain when its word matches the CRC of the rest (a
// chance of 1 in 65,536 for bytes that are no such stream). Otherwise each
// reading is scored: its size field against the file's length, and, decoded
// to nowhere, whether it uses the input exactly (no step past the end, no
// byte after it) with zero padding bits, as the encoder writes them. One
// reading that fits is the answer; both or neither is no answer, and the
// caller must be told the form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace quelp_form {

// What the bytes say without decoding.
struct Facts {
  uint64_t length = 0;        // the whole stream's
  bool has_header[2] = {};    // [form]: long enough for that form's header
  uint32_t announced[2] = {}; // [form]: the size that reading announces
  bool crc_matches = false;   // the CRC form's word is the CRC of bytes 2 on
};

// The facts of a stream held in memory.
Facts facts_of(const uint8_t* data, size_t size);
// The facts, from the first 6 bytes (fewer for a short stream), the length
// and the CRC of the bytes from offset 2 on.
Facts facts_from(const uint8_t* first, size_t first_size, uint64_t length, uint16_t crc_after_word);

// True when the reading is worth a decode: a header, and a size that the
// length can hold.
bool plausible(const Facts& facts, int form);

// The bytes of a buffer in memory as the calls below read them: the next
// ones into `to`, 0 at the end. `at = 0` reads them over.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  size_t operator()(uint8_t* to, size_t n) {
    const size_t take = n < size - at ? n : size - at;
    if (take != 0) std::memcpy(to, data + at, take);
    at += take;
    return take;
  }
};

// A reading decoded to nowhere. `read` gives the stream's next bytes (0 at
// its end).
struct Fit {
  bool tried = false;
  bool fits = false;       // decoded whole, every byte used, zero padding (the CRC form: its CRC aside)
  bool crc_matched = false;
};
Fit decode_fit(int form, const std::function<size_t(uint8_t*, size_t)>& read);

// The stream at the start of what `read` gives, decoded to nowhere; bytes
// may follow it (the next stream of a concatenation).
struct MemberFit {
  bool ends = false;        // decoded whole (the CRC form: its CRC aside)
  bool crc_matched = false;
  bool padding_zero = false;
  uint64_t length = 0;      // the stream's bytes, header included, once it ends
  uint64_t offered = 0;     // the bytes read to find it
  bool cut = false;         // it ran out of bytes before its data ended (a cut stream)
};
MemberFit member_fit(int form, const std::function<size_t(uint8_t*, size_t)>& read);
enum class Sure { certain, likely, ambiguous, neither };
struct Choice {
  int form = -1;  // 0 plain, 1 the CRC form; -1 none
  Sure sure = Sure::neither;
  const char* why = "";  // one line
};
// From the facts and the readings decoded (fits[form].tried when it was).
Choice choose(const Facts& facts, const Fit fits[2]);
// The form of one whole stream in memory: its facts, and each plausible
// reading decoded to nowhere unless the word already matches.
Choice choose_for_stream(const uint8_t* data, size_t size);

const char* sure_text(Sure sure);

}  // namespace quelp_form
