// The decoder's bit reader, the 64-bit reservoir, at its own level: the
// bits it delivers across its refills, the zeros past the end and the sign
// of having used one, the CRC of exactly the bytes used, and, fed in chunks,
// the bytes it hands back and reads again.
#include <gtest/gtest.h>

#include <random>

#include "decode/bit_reservoir.h"
#include "support.h"

namespace {

using quelp_engine::BitReservoir;

// Bit i of the bytes, most significant bit first; zero past the end.
unsigned bit_of(const Bytes& bytes, size_t i) {
  return i / 8 < bytes.size() ? (bytes[i / 8] >> (7 - i % 8)) & 1u : 0u;
}

uint16_t crc_of(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  quelp_engine::crc_fold_block(crc, p, n);
  return crc;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& byte : b) byte = static_cast<uint8_t>(random());
  return b;
}

// Reads of 1 to 32 bits in a drawn order, as the decoding mixes them (its
// symbol walk one bit at a time, its table and positions several), through
// both refill paths (8 bytes at once, then byte by byte near the end) and
// past the end: every bit is the stream's, then zero.
TEST(BitReservoir, DeliversTheStreamsBitsAcrossRefillsThenZeros) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{23}, size_t{300}}) {
    const Bytes bytes = random_bytes(size, static_cast<uint32_t>(size));
    quelp_stream::Source source(bytes.data(), bytes.size());
    uint16_t crc = 0;
    BitReservoir reservoir(source, crc);
    std::mt19937 widths(7);
    size_t at = 0;
    while (at < 8 * size + 100) {
      const unsigned n = 1 + widths() % 32;
      unsigned got = 0;
      if (n == 1) {
        got = reservoir.bit();
      } else {
        reservoir.ensure(n);
        got = reservoir.take(n);
      }
      unsigned expected = 0;
      for (unsigned i = 0; i < n; ++i) expected = expected << 1 | bit_of(bytes, at + i);
      ASSERT_EQ(got, expected) << size << " bytes, bits " << at << " to " << at + n;
      at += n;
      ASSERT_EQ(reservoir.used_bits_past_end(), at > 8 * size) << size << " bytes, at bit " << at;
    }
    EXPECT_TRUE(reservoir.ended());
  }
}

// The CRC holds the bytes of which a bit was used, not those read ahead.
TEST(BitReservoir, TheCrcCoversTheBytesUsedOnly) {
  const Bytes bytes = random_bytes(100, 3);
  for (unsigned used : {1u, 8u, 9u, 63u, 64u, 65u, 300u, 800u}) {
    quelp_stream::Source source(bytes.data(), bytes.size());
    uint16_t crc = 0;
    BitReservoir reservoir(source, crc);
    for (unsigned left = used; left != 0;) {
      const unsigned n = std::min(left, 16u);
      reservoir.ensure(n);
      reservoir.drop(n);
      left -= n;
    }
    reservoir.finish_crc();
    EXPECT_EQ(crc, crc_of(bytes.data(), (used + 7) / 8)) << used << " bits";
  }
}

// Fed in chunks: the reader stops at the end of what is staged; what it
// read ahead goes back, whole bytes to the source and out of the CRC, and
// is read again once more bytes are staged behind it.
TEST(BitReservoir, FedInChunksItHandsBackWhatItReadAheadAndReadsItAgain) {
  const Bytes bytes = random_bytes(64, 11);
  for (size_t first : {size_t{3}, size_t{10}, size_t{17}}) {
    for (unsigned used : {5u, 8u, 13u, 20u}) {
      if (used > 8 * first) continue;
      SCOPED_TRACE(std::to_string(first) + " bytes staged, " + std::to_string(used) + " bits used");
      quelp_stream::Source source(bytes.data(), first);
      uint16_t crc = 0;
      BitReservoir reservoir(source, crc);
      reservoir.more_may_come(true);
      reservoir.ensure(used);
      reservoir.drop(used);
      reservoir.give_back();
      // The bytes wholly unused are the source's again; the CRC holds the rest.
      const size_t kept = (used + 7) / 8;
      EXPECT_EQ(source.buffered_size(), first - kept);
      EXPECT_EQ(crc, crc_of(bytes.data(), kept));
      // The rest of the stream staged behind: every later bit is the stream's.
      reservoir.before_move();
      source.feed(source.buffered(), bytes.size() - kept);
      reservoir.after_move();
      reservoir.more_may_come(false);
      for (size_t at = used; at < 8 * bytes.size(); at += 8) {
        reservoir.ensure(8);
        unsigned expected = 0;
        for (unsigned i = 0; i < 8; ++i) expected = expected << 1 | bit_of(bytes, at + i);
        ASSERT_EQ(reservoir.take(8), expected) << "bit " << at;
      }
    }
  }
}

// The end met inside a call (the whole stream staged, zeros supplied past
// it) and the call stopped: the zeros and the end go with the bytes handed
// back, so that the next call reads the real bytes again, not zeros.
TEST(BitReservoir, TheEndMetAndHandedBackIsMetAgainWhereItIs) {
  const Bytes bytes = random_bytes(12, 5);
  quelp_stream::Source source(bytes.data(), bytes.size());
  uint16_t crc = 0;
  BitReservoir reservoir(source, crc);
  reservoir.more_may_come(false);
  reservoir.ensure(40);  // 8 bytes at once
  reservoir.drop(40);
  reservoir.ensure(40);  // the last 4 bytes one by one, then the end and zeros
  reservoir.drop(4);     // bits 0..43 used: bytes 6..11 read ahead
  ASSERT_TRUE(reservoir.ended());
  reservoir.give_back();
  EXPECT_FALSE(reservoir.ended());
  EXPECT_EQ(source.buffered_size(), bytes.size() - 6);
  EXPECT_EQ(crc, crc_of(bytes.data(), 6));
  for (size_t at = 44; at < 8 * bytes.size(); at += 4) {
    reservoir.ensure(4);
    unsigned expected = 0;
    for (unsigned i = 0; i < 4; ++i) expected = expected << 1 | bit_of(bytes, at + i);
    ASSERT_EQ(reservoir.take(4), expected) << "bit " << at;
  }
  EXPECT_FALSE(reservoir.used_bits_past_end());
  reservoir.ensure(1);
  reservoir.drop(1);
  EXPECT_TRUE(reservoir.used_bits_past_end());
}

}  // namespace
