// The CRC-16 table, the byte operations that fold into CRC, and ERROR.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Compares the CRC table with a bit-by-bit computation and checks how the byte calls fold into the
// shared register CRC. This helper clears CRC, sends the text through crc_fputc into a temporary
// file and returns the register, which gives the tests a reference value but overwrites whatever
// CRC held.
uint16_t crc_of(const std::string& text) {
  CRC = 0;
  FILE* f = std::tmpfile();
  for (char ch : text) crc_fputc(static_cast<uint8_t>(ch), f);
  std::fclose(f);
  return CRC;
}

TEST(Crc, TableIsThePublishedOneForPolynomial0x1021) {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reg = i << 8;
    // For index 128, 0x8000 becomes 0x1021 after one step, 0x1231 after five and 0x9188 after
    // eight. Bits shifted past bit 15 stay in reg, so the comparison masks them off.
    for (int step = 0; step < 8; ++step) reg = (reg & 0x8000) ? ((reg << 1) ^ 0x1021) : (reg << 1);
    EXPECT_EQ(crctab[i], reg & 0xFFFF) << "index " << i;
  }
  EXPECT_EQ(crctab[3], 0x3063);
  EXPECT_EQ(crctab[128], 0x9188);
  EXPECT_EQ(crctab[255], 0x1EF0);
}

TEST(Crc, CheckValues) {
  const struct {
    const char* text;
    uint16_t crc;
  } cases[] = {{"123456789", 0x31C3}, {"abc", 0x9DD6}, {"", 0x0000}};
  for (const auto& c : cases) EXPECT_EQ(crc_of(c.text), c.crc) << c.text;
}

TEST(Crc, FputcWritesAndFoldsOnlyTheLowByte) {
  fresh_codec_state();
  FILE* f = std::tmpfile();
  EXPECT_EQ(crc_fputc(static_cast<int16_t>(0x1261), f), 0x61);
  // Copied now because crc_of clears CRC.
  const uint16_t after_high_bits = CRC;
  std::rewind(f);
  EXPECT_EQ(std::fgetc(f), 0x61);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  EXPECT_EQ(after_high_bits, crc_of("a"));
}

TEST(Crc, FputcOnARefusingStreamReturnsEofButStillFolds) {
  fresh_codec_state();
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);  // the write reaches the device at once
  EXPECT_EQ(crc_fputc('a', full), EOF);
  EXPECT_EQ(CRC, crc_of("a"));
  std::fclose(full);
}

TEST(Crc, FgetcReturns255ForFFAndEofAtTheEndWithoutFolding) {
  fresh_codec_state();
  FILE* f = memory_file({0xFF});
  EXPECT_EQ(crc_fgetc(f), 255);
  const uint16_t after = CRC;
  // Proves that 0xFF was folded; otherwise the later equality could hold with CRC untouched.
  EXPECT_NE(after, 0);
  EXPECT_EQ(crc_fgetc(f), EOF);
  EXPECT_EQ(crc_fgetc(f), EOF);
  EXPECT_EQ(CRC, after);
  std::fclose(f);
}

TEST(Crc, ErrorPrintsTheFramedMessageAndDoesNotReturn) {
  testing::internal::CaptureStdout();
  // Without this flag, an ERROR that simply returned would skip the handler unnoticed.
  bool thrown = false;
  try {
    ERROR(WTERR);
  } catch (const EngineFailure& failure) {
    thrown = true;
    EXPECT_STREQ(failure.message(), WTERR);
  }
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCan't write.\n");
  EXPECT_TRUE(thrown);
}

}  // namespace
