// Packing codes most significant bit first, and reading them back.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// A code of l bits, held in the top bits of c: {3, 0xA000} stands for the bits 101.
struct Code {
  int16_t l;
  uint16_t c;
};

// Writes the codes (and ENCODEEND when asked) from a fresh state.
Bytes put_codes(std::initializer_list<Code> codes, bool end) {
  fresh_codec_state();
  OUTFILE = std::tmpfile();
  for (const Code& code : codes) PUTCODE(code.l, code.c);
  // Without this call, bits short of a whole byte stay in PUTBUF and are absent from the result.
  if (end) ENCODEEND();
  std::fflush(OUTFILE);
  // The position after the last write is the byte count, so it must be taken before the rewind.
  const long n = std::ftell(OUTFILE);
  std::rewind(OUTFILE);
  Bytes out(static_cast<size_t>(n));
  if (n > 0) {
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), OUTFILE), out.size());
  }
  std::fclose(OUTFILE);
  OUTFILE = nullptr;
  return out;
}

// PUTBUF holds the pending bits from its top down and PUTLEN counts them. Seven ones and the 16
// bits of 0x1234 make 23 bits: 0xFE and 0x24 go out, and 0110100 stays as 0x6800. ENCODEEND writes
// it as 0x68 but leaves PUTBUF and PUTLEN as they were; with nothing pending it adds no byte.
TEST(BitWriter, KnownPackings) {
  const struct {
    std::initializer_list<Code> codes;
    bool end;
    Bytes bytes;
    uint16_t putbuf;
    uint8_t putlen;
    uint32_t codesize;
  } cases[] = {
      {{{3, 0xA000}, {6, 0xFC00}}, true, {0xBF, 0x80}, 0x8000, 1, 2},
      {{{16, 0x1234}}, false, {0x12, 0x34}, 0, 0, 2},
      {{{5, 0xF800}, {3, 0x2000}}, false, {0xF9}, 0, 0, 1},
      {{{7, 0}, {9, 0xFF80}}, false, {0x01, 0xFF}, 0, 0, 2},
      {{{7, 0xFE00}, {16, 0x1234}}, false, {0xFE, 0x24}, 0x6800, 7, 2},
      {{{7, 0xFE00}, {16, 0x1234}}, true, {0xFE, 0x24, 0x68}, 0x6800, 7, 3},
      {{}, true, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "expecting " << c.bytes.size() << " bytes");
    EXPECT_EQ(put_codes(c.codes, c.end), c.bytes);
    EXPECT_EQ(PUTBUF, c.putbuf);
    EXPECT_EQ(PUTLEN, c.putlen);
    EXPECT_EQ(CODESIZE, c.codesize);
  }
}

TEST(BitWriter, FoldsEveryByteIntoCrc) {
  put_codes({{16, 0x3132}, {8, 0x3300}}, false);
  fresh_codec_state();
  FILE* f = std::tmpfile();
  for (char ch : std::string("123")) crc_fputc(ch, f);
  std::fclose(f);
  // Saved here because put_codes starts again from a fresh state.
  const uint16_t expected = CRC;
  put_codes({{16, 0x3132}, {8, 0x3300}}, false);
  EXPECT_EQ(CRC, expected);
}

TEST(BitReader, ReadsBackWhatWasWritten) {
  fresh_codec_state();
  INFILE = memory_file({0xBF, 0x80});
  EXPECT_EQ(GETBIT(), 1);
  EXPECT_EQ(GETBIT(), 0);
  EXPECT_EQ(GETBIT(), 1);
  // After 101, the five ones left of 0xBF and the top bits 100 of 0x80 make 11111100.
  EXPECT_EQ(GETBYTE(), 0xFC);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(GETBIT(), 0);
  std::fclose(INFILE);
}

TEST(BitReader, EmptyStreamGivesZerosAndCountsThem) {
  fresh_codec_state();
  INFILE = memory_file({});
  EXPECT_EQ(GETBYTE(), 0);
  EXPECT_EQ(GETBIT(), 0);
  EXPECT_EQ(GETBYTE(), 0);
  // The zeros supplied past the end are not folded into the CRC.
  EXPECT_EQ(CRC, 0);
  EXPECT_GE(GETPAD, 2u);
  std::fclose(INFILE);
}

TEST(BitReader, RefillReadsTwoBytesFirstThenOneAtATime) {
  fresh_codec_state();
  INFILE = memory_file({0x12, 0x34, 0x56});
  EXPECT_EQ(GETBYTE(), 0x12);
  EXPECT_EQ(std::ftell(INFILE), 2);
  EXPECT_EQ(GETBIT(), 0);  // top bit of 0x34
  // Asking for one bit fetched the third byte, although 0x34 was already buffered.
  EXPECT_EQ(std::ftell(INFILE), 3);
  std::fclose(INFILE);
}

TEST(BitReader, ByteFFIsEightOnesNotEof) {
  fresh_codec_state();
  INFILE = memory_file({0xFF});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GETBIT(), 1);
  EXPECT_EQ(GETPAD, 1u);  // the second byte of the first refill
  EXPECT_EQ(GETBIT(), 0);
  std::fclose(INFILE);
}

}  // namespace
