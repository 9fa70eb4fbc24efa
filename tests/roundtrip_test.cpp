// Every file comes back exactly, in both forms, through the real binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace {

// Both forms reuse the scratch names q and back, so the second pass overwrites the first. A failed
// ASSERT leaves this helper alone: the caller's loop goes on with its next input.
void expect_round_trip(const std::string& input, const Bytes& original, TempDir& dir) {
  for (bool v1 : {false, true}) {
    const RunResult enc = run_quelp({v1 ? "e1" : "e", input, dir.path("q")});
    ASSERT_EQ(enc.status, 0) << input << enc.out;
    const RunResult dec = run_quelp({v1 ? "d1" : "d", dir.path("q"), dir.path("back")});
    ASSERT_EQ(dec.status, 0) << input << dec.out;
    ASSERT_EQ(read_file(dir.path("back")), original) << input << (v1 ? " e1" : " e");
    if (!original.empty()) {
      const std::string size = std::to_string(original.size());
      // An empty input is held to exit status and bytes alone; the printed figures are compared
      // for the others.
      EXPECT_NE(enc.out.find("In : " + size + " bytes\n"), std::string::npos);
      EXPECT_NE(dec.out.find("File Size = " + size + "\n"), std::string::npos);
    }
    if (v1 && !original.empty()) {
      // The 5 steps over the label "CRC: " and the 4 takes the word's characters, which the
      // decoder must print twice: as stored and as computed.
      const std::string crc = enc.out.substr(enc.out.find("CRC: ") + 5, 4);
      EXPECT_NE(dec.out.find("File CRC  = " + crc + "\n"), std::string::npos);
      EXPECT_NE(dec.out.find("Computed CRC = " + crc + "\n"), std::string::npos);
    }
  }
}

TEST(RoundTrip, EveryCorpusFile) {
  TempDir dir;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUELP_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    expect_round_trip(entry.path().string(), read_file(entry.path().string()), dir);
    ++files;
  }
  // Without a floor, a directory holding no files would pass with nothing checked.
  EXPECT_GE(files, 10u);
}

TEST(RoundTrip, GeneratedFilesOfManySizes) {
  TempDir dir;
  // The size doubles as the seed, so sizes differ in content yet repeat from run to run.
  for (size_t n : {0u, 1u, 2u, 3u, 59u, 60u, 61u, 119u, 120u, 2047u, 2048u, 2049u, 4096u, 65536u, 1200000u}) {
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes data = kind == 0 ? random_bytes(n, static_cast<uint32_t>(n))
                         : kind == 1 ? repetitive_bytes(n, static_cast<uint32_t>(n))
                                     : Bytes(n, static_cast<uint8_t>(0xFF));
      write_file(dir.path("in"), data);
      expect_round_trip(dir.path("in"), data, dir);
    }
  }
}

}  // namespace
