// Damage of every kind to a few kilobytes of CRC-form stream, decoded
// in-process (fast enough to cover every bit): a cut or a flipped bit is
// reported, or the data comes back exactly.
#include <gtest/gtest.h>

#include "support.h"

namespace {

class Damage : public testing::Test {
 protected:
  void SetUp() override {
    data = repetitive_bytes(12000, 77);
    stream = encode_in_process(data, true);
    ASSERT_GT(stream.size(), 2000u);
  }
  bool prefix_of_data(const Bytes& out) const {
    return out.size() <= data.size() && std::equal(out.begin(), out.end(), data.begin());
  }
  Bytes data, stream;
};

TEST_F(Damage, EveryCutIsReportedAndKeepsWhatCameBefore) {
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    const Outcome d = decode_in_process(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), true);
    ASSERT_TRUE(d.failed) << cut;
    ASSERT_EQ(d.failure, cut < 2 ? Failure::read_error : Failure::truncated) << cut;
    ASSERT_EQ(d.message, std::string(cut < 2 ? RDERR : "Truncated input.")) << cut;
    ASSERT_TRUE(prefix_of_data(d.output)) << cut;
  }
}

TEST_F(Damage, EveryFlippedBitIsReportedOrHarmless) {
  size_t reported = 0;
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes damaged = stream;
    damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
    const Outcome d = decode_in_process(damaged, true);
    if (d.failed) {
      ++reported;
      ASSERT_LE(d.output.size(), uint64_t{damaged[2]} | uint64_t{damaged[3]} << 8 | uint64_t{damaged[4]} << 16 |
                                     uint64_t{damaged[5]} << 24)
          << bit;
    } else {
      ASSERT_EQ(d.output, data) << "bit " << bit << " decoded to other data with success";
    }
  }
  // Only a flip of one of the last byte's padding bits can pass.
  EXPECT_GE(reported, stream.size() * 8 - 7);
}

}  // namespace
