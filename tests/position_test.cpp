// The fixed prefix code of match positions.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// The bits of one value as text: the value is coded into a temporary file, read back and cut to
// the code's own length.
std::string position_bits(uint16_t value) {
  fresh_codec_state();
  OUTFILE = std::tmpfile();
  ENCODEPOSITION(value);
  // Read before ENCODEEND writes out the pending bits: the file holds whole bytes, so a 9-bit code
  // takes two of them and n tells where it ends.
  const size_t n = CODESIZE * 8u + PUTLEN;
  ENCODEEND();
  std::fflush(OUTFILE);
  std::rewind(OUTFILE);
  Bytes bytes;
  for (int c; (c = std::fgetc(OUTFILE)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(OUTFILE);
  return bits_of(bytes, n);
}

TEST(PositionCode, KnownCodes) {
  const struct {
    uint16_t value;
    const char* bits;
  } cases[] = {{0, "000000000"},     {63, "000111111"},      {64, "0010000000"},
               {255, "0100111111"},  {256, "01010000000"},   {1987, "1100111000011"},
               {4095, "11111111111111"}};
  // The low six bits follow the prefix as they are: 1987 is 31 * 64 + 3, so prefix 1100111, then
  // 000011.
  for (const auto& c : cases) EXPECT_EQ(position_bits(c.value), c.bits) << c.value;
}

TEST(PositionCode, TablesFollowFromTheCodeLengths) {
  int code = 0;
  for (int u = 0; u < 64; ++u) {
    EXPECT_EQ(P_CODE[static_cast<size_t>(u)], code) << u;
    // A prefix of length L owns 1 << (8 - L) byte values: length 3 covers 0 to 31, so the next one
    // starts at 32.
    for (int n = 0; n < (1 << (8 - P_LEN[static_cast<size_t>(u)])); ++n, ++code) {
      EXPECT_EQ(D_CODE[static_cast<size_t>(code)], u);
      EXPECT_EQ(D_LEN[static_cast<size_t>(code)], P_LEN[static_cast<size_t>(u)]);
    }
  }
  // The prefixes fill the byte range without gap or overlap.
  EXPECT_EQ(code, 256);
}

TEST(PositionCode, DecodesKnownBitsAndReadsOnlyWhatItNeeds) {
  const struct {
    const char* bits;
    int value;
  } cases[] = {{"000000001", 1}, {"11111111111111", 4095}, {"1101000000000", 2048}};
  for (const auto& c : cases) {
    BitString s;
    s.append(c.bits);
    s.append("1");  // a marker bit right after the code
    fresh_codec_state();
    INFILE = memory_file(s.bytes());
    EXPECT_EQ(DECODEPOSITION(), c.value) << c.bits;
    EXPECT_EQ(GETBIT(), 1) << "the code used more or fewer bits than it has: " << c.bits;
    std::fclose(INFILE);
  }
}

TEST(PositionCode, EveryValueRoundTrips) {
  fresh_codec_state();
  OUTFILE = std::tmpfile();
  for (uint16_t v = 0; v < 4096; ++v) ENCODEPOSITION(v);
  ENCODEEND();
  std::rewind(OUTFILE);
  // The same handle is read back, so it is closed once.
  INFILE = OUTFILE;
  for (int v = 0; v < 4096; ++v) ASSERT_EQ(DECODEPOSITION(), v);
  std::fclose(OUTFILE);
}

}  // namespace
