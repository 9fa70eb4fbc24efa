// The engine on callers' buffers: the same streams as the command line, the
// same failures as the file decoder, a size bound that holds, nothing
// printed, and the ring that the library's file calls keep left alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>

#include "run/memory.h"
#include "support.h"

namespace {

using quelp_memory::Result;

Bytes memory_encode(const Bytes& input, bool version_1, const quelp_engine::RunOptions& options = {},
                    quelp_engine::RunRecord* record = nullptr) {
  Bytes out(quelp_memory::encode_bound(input.size()));
  size_t written = 0;
  const Result r =
      quelp_memory::encode(version_1, input.data(), input.size(), out.data(), out.size(), &written, options, record);
  EXPECT_EQ(r, quelp_memory::ok) << quelp_memory::result_text(r);
  out.resize(written);
  return out;
}

struct Decoded {
  Result result;
  Bytes output;
};

Decoded memory_decode(const Bytes& stream, bool version_1) {
  uint32_t announced = 0;
  const Result header = quelp_memory::stream_size(version_1, stream.data(), stream.size(), &announced);
  if (header != quelp_memory::ok) return {header, {}};
  Bytes out(announced);
  size_t written = SIZE_MAX;
  const Result r = quelp_memory::decode(version_1, stream.data(), stream.size(), out.data(), out.size(), &written);
  EXPECT_LE(written, out.size());
  out.resize(std::min(written, out.size()));
  return {r, out};
}

// The memory result that stands for the file decoder's message.
Result result_for(const Outcome& file) {
  if (!file.failed) return quelp_memory::ok;
  if (file.failure == Failure::damaged) return quelp_memory::damaged;
  if (file.failure == Failure::crc_mismatch) return quelp_memory::crc_mismatch;
  EXPECT_TRUE(file.failure == Failure::truncated || file.failure == Failure::read_error) << file.message;
  return quelp_memory::truncated;  // also for a cut CRC word: "Can't read"
}

TEST(Memory, StreamsAreTheCommandLinesOnTheCorpusAndTheHardInputs) {
  std::vector<std::pair<std::string, Bytes>> inputs = adversarial_inputs();
  for (const auto& entry : std::filesystem::directory_iterator(QUELP_CORPUS))
    if (entry.is_regular_file() && entry.path().filename() != "README.md")
      inputs.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
  inputs.emplace_back("empty", Bytes{});
  inputs.emplace_back("abc", to_bytes("abc"));
  for (const auto& [name, input] : inputs) {
    for (bool v1 : {false, true}) {
      SCOPED_TRACE(name + (v1 ? " e1" : " e"));
      const Bytes stream = memory_encode(input, v1);
      ASSERT_EQ(stream, encode_in_process(input, v1));
      const Decoded back = memory_decode(stream, v1);
      ASSERT_EQ(back.result, quelp_memory::ok);
      ASSERT_EQ(back.output, input);
    }
  }
}

TEST(Memory, LargeBuffersUseTheParallelDictionary) {
  const Bytes input = read_file(std::string(QUELP_CORPUS) + "/urls.10K");
  for (int workers : {0, 3}) {
    quelp_engine::RunOptions options;
    options.workers = workers;
    quelp_engine::RunRecord record;
    const Bytes stream = memory_encode(input, true, options, &record);
    EXPECT_EQ(record.workers, static_cast<unsigned>(workers));
    EXPECT_EQ(stream, encode_in_process(input, true)) << workers;
  }
}

TEST(Memory, FailuresAreTheFileDecodersWithTheSameBytesBeforeThem) {
  const Bytes data = repetitive_bytes(12000, 77);
  const Bytes stream = encode_in_process(data, true);
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
    const Decoded d = memory_decode(part, true);
    ASSERT_EQ(d.result, quelp_memory::truncated) << cut;
    if (cut >= 6) {
      ASSERT_EQ(d.output, decode_in_process(part, true).output) << cut;
    }
  }
  size_t compared = 0;
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes damaged = stream;
    damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
    uint32_t announced = 0;
    ASSERT_EQ(quelp_memory::stream_size(1, damaged.data(), damaged.size(), &announced), quelp_memory::ok);
    if (announced > (1u << 24)) continue;  // a flip in the size field's high bytes: no 4 GiB buffers here
    const Decoded d = memory_decode(damaged, true);
    const Outcome file = decode_in_process(damaged, true);
    ASSERT_EQ(d.result, result_for(file)) << "bit " << bit;
    ASSERT_EQ(d.output, file.output) << "bit " << bit;
    ++compared;
  }
  EXPECT_GT(compared, stream.size() * 8 - 24);
}

TEST(Memory, BadCallsAndSmallBuffers) {
  const Bytes input = repetitive_bytes(5000, 3);
  const Bytes stream = encode_in_process(input, false);
  uint8_t out[16];
  size_t written = 99;
  EXPECT_EQ(quelp_memory::encode(0, nullptr, 10, out, sizeof out, &written), quelp_memory::bad_argument);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(quelp_memory::encode(0, input.data(), input.size(), nullptr, 100, &written), quelp_memory::bad_argument);
  EXPECT_EQ(quelp_memory::decode(0, nullptr, 4, out, sizeof out, &written), quelp_memory::bad_argument);
  uint32_t size = 0;
  EXPECT_EQ(quelp_memory::stream_size(0, stream.data(), stream.size(), nullptr), quelp_memory::bad_argument);
  EXPECT_EQ(quelp_memory::stream_size(1, stream.data(), 5, &size), quelp_memory::truncated);
  EXPECT_EQ(quelp_memory::stream_size(0, stream.data(), stream.size(), &size), quelp_memory::ok);
  EXPECT_EQ(size, input.size());
  // An input of 4 GiB is refused before a byte of it is read.
  EXPECT_EQ(quelp_memory::encode(0, input.data(), size_t{1} << 32, out, sizeof out, &written),
            quelp_memory::input_too_large);
  EXPECT_EQ(quelp_memory::encode_bound(uint64_t{1} << 32), 0u);
  // An empty input needs no buffers at all beyond its header.
  uint8_t header[6];
  EXPECT_EQ(quelp_memory::encode(1, nullptr, 0, header, sizeof header, &written), quelp_memory::ok);
  EXPECT_EQ(Bytes(header, header + written), Bytes(6, 0));
  // Too small: the encoder stops at the capacity; the decoder refuses first.
  Bytes small(stream.size() - 1, 0xEE);
  small.push_back(0x5A);  // a guard byte after the capacity
  EXPECT_EQ(quelp_memory::encode(0, input.data(), input.size(), small.data(), stream.size() - 1, &written),
            quelp_memory::buffer_too_small);
  EXPECT_EQ(written, stream.size() - 1);
  EXPECT_EQ(small.back(), 0x5A);
  Bytes back(input.size() - 1);
  EXPECT_EQ(quelp_memory::decode(0, stream.data(), stream.size(), back.data(), back.size(), &written),
            quelp_memory::buffer_too_small);
  EXPECT_EQ(written, 0u);
  for (int r : {0, 1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23})
    EXPECT_STRNE(quelp_memory::result_text(r), "unknown result") << r;
}

// Decoded in the wrong form, a stream announces a size it cannot hold: the
// answer says so (or that the stream looks damaged), not that the buffer
// given for the true size is too small.
TEST(Memory, TheWrongFormIsSaidSoBeforeTheCapacity) {
  const Bytes input = read_file(std::string(QUELP_CORPUS) + "/alice29.txt");
  Bytes out(input.size());
  size_t written = 99;
  for (bool v1 : {false, true}) {
    const Bytes stream = encode_in_process(input, v1);
    EXPECT_EQ(quelp_memory::decode(!v1, stream.data(), stream.size(), out.data(), out.size(), &written),
              quelp_memory::wrong_form) << v1;
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(quelp_memory::decode(v1, stream.data(), stream.size(), out.data(), out.size(), &written), quelp_memory::ok);
  }
  const Bytes no_stream = to_bytes("this is plain text, no stream of either form");
  EXPECT_EQ(quelp_memory::decode(0, no_stream.data(), no_stream.size(), out.data(), out.size(), &written),
            quelp_memory::damaged);
}

// The deepest code the adaptive tree can give stays within the bound's 21
// bits, for the steepest counts there are: most symbols never seen (a
// subtree of about 300 leaves of weight 1), and a chain of symbols above
// them whose counts grow as Fibonacci numbers from 1000, the lightest
// first, on through the rebuilds.
TEST(Memory, NoCodeIsLongerThanTheBoundAllows) {
  fresh_codec_state();
  STARTHUFF();
  auto depth = [](int position) {
    int d = 0;
    for (int n = position; n != ROOT_NODE; n = PRNT[n]) ++d;
    return d;
  };
  int deepest = 0;
  uint64_t a = 1000, b = 1000;
  for (int k = 0; k < 14; ++k) {
    for (uint64_t i = 0; i < a; ++i) {
      UPDATE(static_cast<int16_t>(256 + k));
      // The lightest leaves stand first; every 64 updates, all of them.
      for (int p = 0; p < ((i & 63) == 0 ? TREE_SIZE : 4); ++p)
        if (SON[p] >= TREE_SIZE) deepest = std::max(deepest, depth(p));
    }
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  EXPECT_LE(deepest, 21);
  EXPECT_GE(deepest, 17);  // the construction reaches codes longer than 16 bits
}

TEST(Memory, EncodedSizeStaysWithinTheBound) {
  std::vector<Bytes> inputs = {random_bytes(100000, 9), random_bytes(1, 2), Bytes{}};
  // Mostly literals, a few byte values far more frequent than the rest
  // (each value half as frequent as the one before): deep codes for the rare.
  Bytes skewed = random_bytes(200000, 10);
  for (auto& v : skewed) v = static_cast<uint8_t>(std::countr_zero(v | 0x100u) * 23);
  inputs.push_back(skewed);
  for (const Bytes& input : inputs) {
    for (bool v1 : {false, true}) {
      const Bytes stream = encode_in_process(input, v1);
      EXPECT_LE(stream.size(), quelp_memory::encode_bound(input.size())) << input.size();
    }
  }
}

// Captures what the calls print on standard output.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::rewind(file_);
    std::string printed;
    for (int c; (c = std::fgetc(file_)) != EOF;) printed.push_back(static_cast<char>(c));
    std::fclose(file_);
    return printed;
  }

 private:
  FILE* file_;
  int saved_ = -1;
};

TEST(Memory, PrintsNothingAndKeepsTheRingOfTheFileCalls) {
  const Bytes input = repetitive_bytes(300000, 12);
  uint8_t ring[sizeof TEXT_BUF];
  for (size_t i = 0; i < sizeof ring; ++i) ring[i] = static_cast<uint8_t>(i * 7);
  std::memcpy(TEXT_BUF, ring, sizeof ring);
  StdoutCapture capture;
  const Bytes stream = memory_encode(input, true);
  Bytes cut(stream.begin(), stream.begin() + 1000);
  const Decoded d = memory_decode(cut, true);
  const Decoded flipped = memory_decode([&] {
    Bytes s = stream;
    s[0] ^= 1;
    return s;
  }(), true);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(d.result, quelp_memory::truncated);
  EXPECT_EQ(flipped.result, quelp_memory::crc_mismatch);
  EXPECT_EQ(flipped.output, input);  // the data is all there; only the word is wrong
  EXPECT_EQ(std::memcmp(TEXT_BUF, ring, sizeof ring), 0);
}

}  // namespace

namespace {

// A decoding on a buffer records where its stream ends and whether its
// padding is zero, also when other bytes (the next stream) follow it: as the
// streaming decoder finds them.
TEST(Memory, ADecodingRecordsTheStreamsLengthAndPaddingWhateverFollows) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{24}, size_t{5000}, size_t{70000}}) {
    for (bool v1 : {false, true}) {
      const Bytes input = repetitive_bytes(n, static_cast<uint32_t>(n));
      const Bytes stream = encode_in_process(input, v1);
      for (const Bytes& after : {Bytes{}, Bytes{0}, to_bytes("junk after it"), encode_in_process(input, v1)}) {
        SCOPED_TRACE(std::to_string(n) + (v1 ? " e1" : " e") + ", " + std::to_string(after.size()) + " after");
        Bytes joined = stream;
        joined.insert(joined.end(), after.begin(), after.end());
        Bytes out(n);
        size_t written = 0;
        quelp_engine::RunRecord record;
        ASSERT_EQ(quelp_memory::decode(v1, joined.data(), joined.size(), out.data(), out.size(), &written, &record),
                  quelp_memory::ok);
        EXPECT_EQ(out, input);
        EXPECT_EQ(record.stream_length, stream.size());
        EXPECT_TRUE(record.padding_zero);
        quelp_engine::StreamDecoder decoder;
        decoder.start(v1);
        size_t used = 0, made = 0, at = 0;
        Bytes room(n + 1);
        while (decoder.run(joined.data() + at, joined.size() - at, used, room.data(), room.size(), made, true) !=
               quelp_engine::StreamDecoder::Progress::done)
          at += used;
        EXPECT_EQ(decoder.consumed(), record.stream_length);
        EXPECT_EQ(decoder.padding_is_zero(), record.padding_zero);
      }
    }
  }
}

}  // namespace
