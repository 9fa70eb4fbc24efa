// The rescue of one flipped bit or one changed byte: candidates from the
// CRC word, the three levels, the outcomes; and where the damage of a
// stream lies.

#include "../engine/rescue/repair.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../engine/run/memory.h"
#include "support.h"

namespace {

using quelp_repair::Bit;
using quelp_repair::Rescue;

Bytes corpus_text(size_t n) {
  const Bytes alice = read_file(std::string(QUELP_CORPUS) + "/alice29.txt");
  Bytes out;
  while (out.size() < n) out.insert(out.end(), alice.begin(), alice.end());
  out.resize(n);
  return out;
}

Bytes crc_stream(const Bytes& data) {
  Bytes stream(static_cast<size_t>(quelp_memory::encode_bound(data.size())));
  size_t written = 0;
  EXPECT_EQ(quelp_memory::encode(1, data.data(), data.size(), stream.data(), stream.size(), &written),
            quelp_memory::ok);
  stream.resize(written);
  return stream;
}

Bytes flip(Bytes b, uint64_t byte, unsigned bit) {
  b[byte] ^= static_cast<uint8_t>(1u << bit);
  return b;
}

// The stored CRC word against the CRC of the bytes after it.
uint16_t syndrome_of(const Bytes& stream) {
  uint16_t crc = 0;
  quelp_engine::crc_fold_block(crc, stream.data() + 2, stream.size() - 2);
  return static_cast<uint16_t>((stream[0] | stream[1] << 8) ^ crc);
}

// Every single flip's bit is among the candidates the syndrome names, and
// they are 32,767 bits apart.
TEST(Repair, TheSyndromeNamesTheFlippedBitAmongCandidatesAPeriodApart) {
  const Bytes stream = crc_stream(corpus_text(60000));
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const uint64_t byte = 2 + rng() % (stream.size() - 2);
    const unsigned bit = rng() % 8;
    const Bytes bad = flip(stream, byte, bit);
    const std::vector<Bit> found = quelp_repair::syndrome_candidates(bad.size(), syndrome_of(bad));
    EXPECT_NE(std::find(found.begin(), found.end(), Bit{byte, bit}), found.end()) << byte << "." << bit;
    for (size_t k = 1; k < found.size(); ++k)
      EXPECT_EQ((8 * found[k].byte + 7 - found[k].bit) - (8 * found[k - 1].byte + 7 - found[k - 1].bit), 32767u);
  }
  // Two flipped bits change the CRC by a word of even weight: no candidate.
  const Bytes two = flip(flip(stream, 100, 1), 5000, 6);
  EXPECT_TRUE(quelp_repair::syndrome_candidates(two.size(), syndrome_of(two)).empty());
}

struct Damage {
  const char* what;
  size_t size;        // of the data
  bool random;        // random data, else text
  double at;          // where, as a share of the stream (or a byte when >= 1)
  uint8_t pattern;    // the bits of that byte changed
  int second_byte;    // >= 0: another byte changed too, this many bytes on (0x18 flipped there)
  Rescue::Outcome expected;
};

// A table of streams and damage, each with its outcome; a repair gives the
// stream as it was written. A changed byte is weighed with the flipped bits:
// it is repaired as itself, never as some bit that explains the word too.
TEST(Repair, EachDamageHasItsOutcome) {
  using O = Rescue::Outcome;
  const Damage cases[] = {
      {"a 1 KB text, early", 1000, false, 0.1, 0x01, -1, O::repaired},
      {"a 20 KB text, late", 20000, false, 0.95, 0x20, -1, O::repaired},
      {"a 20 KB text, the last byte", 20000, false, 0.99999, 0x02, -1, O::repaired},
      {"a 300 KB text, in the middle", 300000, false, 0.5, 0x10, -1, O::repaired},
      {"4 KB of random bytes", 4000, true, 0.5, 0x08, -1, O::repaired},
      // The word on a short stream: on a long one some change of the data
      // often passes every check too, and nothing is certain.
      {"the CRC word's low byte, one bit", 1000, false, 0, 0x40, -1, O::repaired},
      {"the CRC word's high byte, three bits", 1000, false, 1, 0x70, -1, O::repaired},
      {"size byte 2, one bit", 1000, false, 2, 0x04, -1, O::repaired},
      {"size byte 3, one bit", 1000, false, 3, 0x01, -1, O::repaired},
      {"size byte 4, bit 7 (the size no longer fits)", 1000, false, 4, 0x80, -1, O::repaired},
      {"size byte 5, one bit (the size no longer fits)", 1000, false, 5, 0x10, -1, O::repaired},
      {"size byte 5 changed (the size no longer fits)", 1000, false, 5, 0x5a, -1, O::repaired},
      {"1 KB text, 3 bits of an early byte", 1000, false, 0.1, 0x29, -1, O::repaired},
      {"1 KB text, 5 bits of the last byte", 1000, false, 0.99999, 0x1f, -1, O::repaired},
      {"20 KB text, 5 bits of an early byte", 20000, false, 0.05, 0x5b, -1, O::repaired},
      {"20 KB text, 7 bits of a late byte", 20000, false, 0.9, 0x7f, -1, O::repaired},
      {"300 KB text, 3 bits of a byte", 300000, false, 0.7, 0xa1, -1, O::repaired},
      // Random data are literals, whose codes change into other literals'
      // codes: another change passes too.
      {"4 KB of random bytes, 5 bits of a byte", 4000, true, 0.5, 0xe3, -1, O::several},
      {"two bits in two bytes", 20000, false, 0.3, 0x04, 4000, O::none},
      {"two changed bytes", 20000, false, 0.4, 0x5d, 3, O::none},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    const Bytes stream = crc_stream(d.random ? random_bytes(d.size, 3) : corpus_text(d.size));
    const uint64_t byte = d.at >= 1 || d.at == 0 ? static_cast<uint64_t>(d.at)
                                    : std::min<uint64_t>(stream.size() - 1, 6 + static_cast<uint64_t>(d.at * static_cast<double>(stream.size() - 6)));
    Bytes bad = stream;
    bad[byte] ^= d.pattern;
    if (d.second_byte >= 0) bad[byte + static_cast<uint64_t>(d.second_byte)] ^= 0x18;
    const Rescue r = quelp_repair::rescue_one_change(bad.data(), bad.size());
    EXPECT_EQ(r.outcome, d.expected);
    if (r.outcome == Rescue::Outcome::repaired) {
      EXPECT_EQ(r.repair.change, (quelp_repair::Change{byte, d.pattern}));
      Bytes mended = bad;
      mended[r.repair.change.byte] ^= r.repair.change.pattern;
      EXPECT_EQ(mended, stream);
    }
    if (d.expected == Rescue::Outcome::none) {
      for (const auto& c : r.candidates) EXPECT_LT(c.level, 3) << c.change.byte;
    }
    if (d.expected == Rescue::Outcome::several) {
      const auto right = std::find_if(r.candidates.begin(), r.candidates.end(), [&](const quelp_repair::Candidate& c) {
        return c.change == quelp_repair::Change{byte, d.pattern};
      });
      ASSERT_NE(right, r.candidates.end());
      EXPECT_EQ(right->level, 3) << "the change made is among those that pass";
    }
  }
}

// A candidate in the stream's first step, where the damaged stream's data
// end before the candidate's do: encoded again from the start, not from a
// checkpoint of the damaged data (found by fuzz_repair).
TEST(Repair, ACandidateInTheFirstStepIsEncodedFromTheStart) {
  const Bytes stream = crc_stream(Bytes{0xf4});
  Bytes bad = stream;
  bad[6] ^= 0x60;
  const Rescue r = quelp_repair::rescue_one_change(bad.data(), bad.size());
  ASSERT_EQ(r.outcome, Rescue::Outcome::repaired);
  EXPECT_EQ(r.repair.change, (quelp_repair::Change{6, 0x60}));
}

// Every changed byte's pattern is named for its byte, among about one
// candidate in 256 bytes; the flipped bits' candidates are among them.
TEST(Repair, TheSyndromeNamesAChangedBytesPattern) {
  const Bytes stream = crc_stream(corpus_text(60000));
  std::mt19937 rng(9);
  for (int trial = 0; trial < 40; ++trial) {
    const uint64_t byte = 2 + rng() % (stream.size() - 2);
    const auto pattern = static_cast<uint8_t>(1 + rng() % 255);
    Bytes bad = stream;
    bad[byte] ^= pattern;
    const auto found = quelp_repair::changed_byte_candidates(bad.size(), syndrome_of(bad));
    EXPECT_NE(std::find(found.begin(), found.end(), quelp_repair::Change{byte, pattern}), found.end()) << byte;
    EXPECT_LT(found.size(), 4 * (stream.size() / 256) + 8);
    EXPECT_GT(found.size(), stream.size() / 256 / 4);
    // Each of them, undone, makes the word match: a pattern named for a
    // byte is the one that explains the syndrome there, none other.
    for (const quelp_repair::Change& c : found) {
      ASSERT_NE(c.pattern, 0);
      Bytes undone = bad;
      undone[c.byte] ^= c.pattern;
      ASSERT_EQ(syndrome_of(undone), 0) << c.byte;
    }
    for (const quelp_repair::Bit& b : quelp_repair::syndrome_candidates(bad.size(), syndrome_of(bad)))
      EXPECT_NE(std::find(found.begin(), found.end(), quelp_repair::Change{b.byte, static_cast<uint8_t>(1u << b.bit)}),
                found.end());
  }
}

// A flip that leaves the stream decoding in step to its end: many other
// candidates do too, and only encoding again tells them apart.
TEST(Repair, AFlipThatStaysInStepIsFoundByEncodingAgain) {
  const Bytes stream = crc_stream(corpus_text(1000000));
  std::mt19937 rng(11);
  for (int tries = 0; tries < 200; ++tries) {
    const uint64_t byte = 6 + rng() % (stream.size() - 6);
    const unsigned bit = rng() % 8;
    const Bytes bad = flip(stream, byte, bit);
    if (!quelp_repair::walk_stream(bad.data(), bad.size(), 1).clean) continue;
    const Rescue r = quelp_repair::rescue_one_change(bad.data(), bad.size());
    ASSERT_EQ(r.outcome, Rescue::Outcome::repaired);
    EXPECT_EQ(r.repair.change, (quelp_repair::Change{byte, static_cast<uint8_t>(1u << bit)}));
    size_t in_step = 0;
    for (const auto& c : r.candidates) in_step += c.level == 2;
    EXPECT_GT(in_step, 0u) << "level 3 had nothing to tell apart";
    return;
  }
  FAIL() << "no flip stayed in step";
}

// Whether the stream's data, decoded whole and encoded again, give the
// stream itself.
bool encodes_to_itself(const Bytes& stream) {
  uint32_t size = 0;
  if (quelp_memory::stream_size(1, stream.data(), stream.size(), &size) != quelp_memory::ok) return false;
  Bytes data(size == 0 ? 1 : size);
  size_t written = 0;
  quelp_memory::decode(1, stream.data(), stream.size(), data.data(), size, &written);
  data.resize(written);
  return crc_stream(data) == stream;
}

// The rescue's levels as the slow way finds them: each candidate undone, the
// whole stream walked from its start, its data decoded and encoded again.
// The rescue's short cuts (a walk that ends at the first position the
// encoder never writes, one in step that ends as the damaged stream's, an
// encoding that meets the reference's) must give the same answers. Half the
// damages on text are kept to those that leave the stream decoding whole
// (a flip in a match position's low bits, say), where many candidates
// decode in step and the short cuts do most.
TEST(Repair, EveryCandidatesLevelIsWhatTheSlowWayFinds) {
  struct Data {
    const char* name;
    Bytes stream;
    bool in_step_first;
  } cases[] = {{"text", crc_stream(corpus_text(60000)), true}, {"random", crc_stream(random_bytes(3000, 5)), false}};
  std::mt19937 rng(23);
  for (const Data& d : cases) {
    for (int trial = 0; trial < 12; ++trial) {
      Bytes bad;
      uint64_t byte = 0;
      do {
        byte = 6 + rng() % (d.stream.size() - 6);
        const auto pattern = static_cast<uint8_t>(trial % 3 == 0 ? 1u << (rng() % 8) : 1 + rng() % 255);
        bad = d.stream;
        bad[byte] ^= pattern;
      } while (d.in_step_first && trial < 6 && !quelp_repair::walk_stream(bad.data(), bad.size(), 1).clean);
      const Rescue r = quelp_repair::rescue_one_change(bad.data(), bad.size());
      ASSERT_NE(r.outcome, Rescue::Outcome::out_of_time);
      for (const auto& c : r.candidates) {
        Bytes mended = bad;
        mended[c.change.byte] ^= c.change.pattern;
        const bool walks = quelp_repair::walk_stream(mended.data(), mended.size(), 1).positions_fit;
        EXPECT_EQ(c.level >= 2, walks) << d.name << ": damage at " << byte << ", candidate " << c.change.byte;
        if (walks) {
          EXPECT_EQ(c.level == 3, encodes_to_itself(mended))
              << d.name << ": damage at " << byte << ", candidate " << c.change.byte;
        }
      }
    }
  }
}

TEST(Repair, IntactStreamsAndTheTimeLimit) {
  const Bytes stream = crc_stream(corpus_text(300000));
  EXPECT_EQ(quelp_repair::rescue_one_change(stream.data(), stream.size()).outcome, Rescue::Outcome::intact);
  EXPECT_EQ(quelp_repair::rescue_one_change(stream.data(), 4).outcome, Rescue::Outcome::not_crc_form);
  const Bytes bad = flip(stream, stream.size() / 2, 4);
  quelp_repair::Limits none;
  none.seconds = 0;
  EXPECT_EQ(quelp_repair::rescue_one_change(bad.data(), bad.size(), none).outcome, Rescue::Outcome::out_of_time);
}

// The decoding of a damaged stream breaks after the damage, never before.
TEST(Repair, DecodingBreaksAfterTheDamage) {
  const Bytes data = corpus_text(50000);
  const Bytes stream = crc_stream(data);
  std::mt19937 rng(5);
  int broke = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const uint64_t byte = 6 + rng() % (stream.size() - 6);
    const Bytes bad = flip(stream, byte, rng() % 8);
    const quelp_repair::Walk w = quelp_repair::walk_stream(bad.data(), bad.size(), 1);
    if (w.clean) continue;
    ++broke;
    EXPECT_GE(w.break_byte, byte);
  }
  EXPECT_GT(broke, 20);
  const quelp_repair::Walk whole = quelp_repair::walk_stream(stream.data(), stream.size(), 1);
  EXPECT_TRUE(whole.clean && whole.positions_fit);
  EXPECT_EQ(whole.break_byte, stream.size());
}

}  // namespace
