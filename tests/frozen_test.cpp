// Freezes the bytes that the encoder writes. The format is fixed to the bit,
// so a faster engine must reproduce these digests exactly; they were taken
// from the straightforward engine before any speed work. Decoding each stream
// must give back the input, whose digest is frozen too.
//
// To print the table anew (only after a deliberate, reviewed change):
//   QUELP_PRINT_FROZEN=1 build/tests/quelp_tests --gtest_filter='Frozen*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "sha256.h"
#include "support.h"

namespace {

struct FrozenDigests {
  const char* name;
  const char* input;   // digest of the input
  const char* plain;   // digest of the plain stream
  const char* crc;     // digest of the CRC-form stream
};

// clang-format off
const FrozenDigests FROZEN[] = {
#include "data/frozen_digests.inc"
};
// clang-format on

// The inputs: every corpus file, and generated files around the limits.
std::map<std::string, Bytes> frozen_inputs() {
  std::map<std::string, Bytes> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(QUELP_CORPUS))
    if (entry.is_regular_file()) inputs["corpus/" + entry.path().filename().string()] = read_file(entry.path().string());
  for (size_t n : {1u, 2u, 60u, 61u, 119u, 2048u, 2049u, 65536u, 1100000u}) {
    inputs["random/" + std::to_string(n)] = random_bytes(n, static_cast<uint32_t>(n) + 17);
    inputs["repetitive/" + std::to_string(n)] = repetitive_bytes(n, static_cast<uint32_t>(n) + 17);
    inputs["spaces/" + std::to_string(n)] = Bytes(n, ' ');
  }
  return inputs;
}

// Both dictionaries, the sequential one and the parallel one (with 3
// workers, forced even for the smallest inputs; the coder in one thread or
// in two stages), must write these streams.
class Frozen : public testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(BothDictionaries, Frozen, testing::Values(0u, 1u, 2u), [](const testing::TestParamInfo<unsigned>& p) {
  return p.param == 0 ? "Sequential" : p.param == 1 ? "Parallel" : "ParallelInTwoStages";
});

TEST_P(Frozen, StreamsAreByteIdenticalToTheFrozenDigests) {
  const DictionaryChoice dictionary(GetParam() == 0 ? 0 : 3, GetParam() == 0 ? 1 : GetParam());
  const std::map<std::string, Bytes> inputs = frozen_inputs();
  if (std::getenv("QUELP_PRINT_FROZEN")) {
    for (const auto& [name, data] : inputs)
      std::printf("    {\"%s\", \"%s\",\n     \"%s\",\n     \"%s\"},\n", name.c_str(), sha256_hex(data).c_str(),
                  sha256_hex(encode_in_process(data, false)).c_str(), sha256_hex(encode_in_process(data, true)).c_str());
    return;
  }
  size_t checked = 0;
  for (const FrozenDigests& f : FROZEN) {
    SCOPED_TRACE(f.name);
    const auto it = inputs.find(f.name);
    ASSERT_NE(it, inputs.end());
    const Bytes& data = it->second;
    ASSERT_EQ(sha256_hex(data), f.input);
    ++checked;
    const Bytes plain = encode_in_process(data, false);
    const Bytes crc = encode_in_process(data, true);
    EXPECT_EQ(sha256_hex(plain), f.plain);
    EXPECT_EQ(sha256_hex(crc), f.crc);
    EXPECT_EQ(sha256_hex(decode_in_process(plain, false).output), f.input);
    EXPECT_EQ(sha256_hex(decode_in_process(crc, true).output), f.input);
  }
  EXPECT_EQ(checked, std::size(FROZEN));
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(to_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
