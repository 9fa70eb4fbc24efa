// The form of a stream when nobody says: each reading decoded to nowhere
// fits only when it uses the input exactly (no byte after it, even at the
// end of a read chunk) with zero padding bits; the choice from real bytes,
// including bytes where both readings are plausible and bytes where
// neither is.
#include <gtest/gtest.h>

#include <cstring>

#include "walk/form_guess.h"
#include "support.h"

namespace {

quelp_form::Fit fit_of(const Bytes& stream, int form) {
  size_t at = 0;
  return quelp_form::decode_fit(form, [&](uint8_t* to, size_t n) {
    const size_t take = std::min(n, stream.size() - at);
    if (take != 0) std::memcpy(to, stream.data() + at, take);
    at += take;
    return take;
  });
}

quelp_form::Choice choice_of(const Bytes& stream) { return quelp_form::choose_for_stream(stream.data(), stream.size()); }

Bytes with_byte(Bytes b, uint8_t byte) {
  b.push_back(byte);
  return b;
}

Bytes with_last_bit_set(Bytes b) {
  if (!b.empty()) b.back() = static_cast<uint8_t>(b.back() | 1);
  return b;
}

// A plain stream whose last byte has padding bits below its last code bit:
// setting its lowest bit changes nothing that is decoded.
Bytes stream_with_padding() {
  for (size_t n = 20;; ++n) {
    const Bytes stream = encode_in_process(repetitive_bytes(n, 2), false);
    const Bytes flipped = with_last_bit_set(stream);
    if (flipped != stream && decode_in_process(flipped, false).output == decode_in_process(stream, false).output &&
        !decode_in_process(flipped, false).failed)
      return stream;
  }
}

// A plain stream of exactly 65,536 bytes: the end of the first chunk the
// reading takes, so that a byte after it is seen only by reading on.
Bytes stream_of_one_read_chunk() {
  for (size_t n = 65400;; ++n) {
    Bytes stream = encode_in_process(random_bytes(n, 9), false);
    if (stream.size() == 65536) return stream;
    if (stream.size() > 65536) n -= (stream.size() - 65536) + 1;
  }
}

TEST(FormFit, AReadingFitsOnlyWhenItUsesTheInputExactlyWithZeroPadding) {
  const Bytes text = encode_in_process(to_bytes("hello hello hello world\n"), false);
  const Bytes padded = stream_with_padding();
  const Bytes bad_padding = with_last_bit_set(padded);
  const Bytes chunk = stream_of_one_read_chunk();
  Bytes crc_form = encode_in_process(to_bytes("hello hello hello world\n"), true);
  Bytes crc_word_damaged = crc_form;
  crc_word_damaged[0] ^= 0x01;
  const struct {
    const char* name;
    Bytes stream;
    int form;
    bool fits, crc_matched;
  } cases[] = {
      {"a plain stream", text, 0, true, false},
      {"with a byte after it", with_byte(text, 0), 0, false, false},
      {"a stream with padding bits", padded, 0, true, false},
      {"its padding not zero", bad_padding, 0, false, false},
      {"a stream of one read chunk", chunk, 0, true, false},
      {"and a byte after that chunk", with_byte(chunk, 0), 0, false, false},
      {"cut by a byte", Bytes(text.begin(), text.end() - 1), 0, false, false},
      {"the CRC form", crc_form, 1, true, true},
      {"its word damaged", crc_word_damaged, 1, true, false},
      {"the CRC form read plain", crc_form, 0, false, false},
  };
  for (const auto& c : cases) {
    const quelp_form::Fit fit = fit_of(c.stream, c.form);
    EXPECT_TRUE(fit.tried) << c.name;
    EXPECT_EQ(fit.fits, c.fits) << c.name;
    EXPECT_EQ(fit.crc_matched, c.crc_matched) << c.name;
  }
}

// Six bytes in which both readings are plausible: the plain one announces 1
// byte from two zero code bytes (which do not decode to it), the CRC one an
// empty stream behind a word of 1 (which does not match): only the CRC
// reading uses the input exactly.
const Bytes BOTH_PLAUSIBLE = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(FormChoice, FromRealBytes) {
  using quelp_form::Sure;
  const Bytes plain = encode_in_process(repetitive_bytes(3000, 1), false);
  const Bytes crc = encode_in_process(repetitive_bytes(3000, 1), true);
  Bytes crc_word_damaged = crc;
  crc_word_damaged[1] ^= 0x80;
  const struct {
    const char* name;
    Bytes stream;
    int form;
    Sure sure;
  } cases[] = {
      {"the CRC form", crc, 1, Sure::certain},
      {"its word damaged", crc_word_damaged, 1, Sure::likely},
      {"the plain form", plain, 0, Sure::likely},
      {"both plausible", BOTH_PLAUSIBLE, 1, Sure::likely},
      {"neither", to_bytes("this is no stream of either form, only text\n"), -1, Sure::neither},
      {"too short for either", Bytes{1, 2, 3}, -1, Sure::neither},
  };
  for (const auto& c : cases) {
    const quelp_form::Choice decoded = choice_of(c.stream);
    EXPECT_EQ(decoded.form, c.form) << c.name;
    EXPECT_EQ(decoded.sure, c.sure) << c.name;
  }
}

}  // namespace
