// The library's contexts: streams fed and drained in chunks of any size
// give the one-shot bytes and results; many contexts run at once, beside
// the file calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "quelp_1.h"
#include "support.h"

namespace {

// The size of each next chunk, in and out.
using Chunking = std::function<size_t()>;

Chunking fixed(size_t n) {
  return [n] { return n; };
}
Chunking random_up_to(size_t most, uint32_t seed) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine, most] { return std::uniform_int_distribution<size_t>(1, most)(*engine); };
}

struct Coded {
  int result = -1;
  Bytes bytes;
  size_t consumed = 0;   // input bytes taken, over all calls
  uint64_t trailing = 0;
  size_t left_in_final_call = 0;   // bytes offered in the call that ended it, not taken
  bool header_before_data = true;  // LZ_HEADER_READ came before any byte (decoder)
};

// Bytes through a context in chunks of `in` bytes and `out` bytes of room,
// `last` set with the final chunk, until it ends or fails; `chunk` is
// LZ_ENCODE_CHUNK or LZ_DECODE_CHUNK on it.
template <class Context>
Coded feed_in_chunks(Context* context, const Bytes& bytes, const Chunking& in, const Chunking& out,
                     int (*chunk)(Context*, const void*, size_t, size_t*, void*, size_t, size_t*, int)) {
  Coded c;
  EXPECT_NE(context, nullptr);
  Bytes room;
  for (;;) {
    const size_t offered = std::min(in(), bytes.size() - c.consumed);
    room.resize(out());
    size_t used = 0, made = 0;
    const bool last = c.consumed + offered == bytes.size();
    c.result = chunk(context, bytes.data() + c.consumed, offered, &used, room.data(), room.size(), &made, last);
    c.consumed += used;
    c.left_in_final_call = offered - used;
    c.bytes.insert(c.bytes.end(), room.begin(), room.begin() + static_cast<long>(made));
    if (c.result == LZ_HEADER_READ) {
      c.header_before_data = c.bytes.empty();
      continue;
    }
    if (c.result != LZ_NEEDS_INPUT && c.result != LZ_OUTPUT_FULL) break;
    if (c.result == LZ_NEEDS_INPUT && last && offered == used) {
      ADD_FAILURE() << "a context that was told the last chunk waits for more";
      break;
    }
  }
  return c;
}

// The whole input through an encoder context; the CRC word written at the
// start at the end.
Coded encode_in_chunks(const Bytes& input, bool version_1, const Chunking& in, const Chunking& out) {
  LZ_ENCODER* encoder = LZ_ENCODER_CREATE(version_1, input.size());
  Coded c = feed_in_chunks(encoder, input, in, out, LZ_ENCODE_CHUNK);
  uint16_t crc = 0;
  if (c.result == LZ_OK && version_1 && LZ_ENCODER_CRC(encoder, &crc) == LZ_OK && c.bytes.size() >= 2) {
    c.bytes[0] = static_cast<uint8_t>(crc);
    c.bytes[1] = static_cast<uint8_t>(crc >> 8);
  }
  LZ_ENCODER_FREE(encoder);
  return c;
}

// The stream through a decoder context.
Coded decode_in_chunks(const Bytes& stream, bool version_1, const Chunking& in, const Chunking& out) {
  LZ_DECODER* decoder = LZ_DECODER_CREATE(version_1);
  Coded c = feed_in_chunks(decoder, stream, in, out, LZ_DECODE_CHUNK);
  c.trailing = LZ_DECODER_TRAILING(decoder);
  LZ_DECODER_FREE(decoder);
  return c;
}

std::vector<std::pair<std::string, Bytes>> corpus_and_hard_inputs() {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(QUELP_CORPUS))
    if (entry.path().filename() != "README.md")
      inputs.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
  for (auto& hard : adversarial_inputs()) inputs.push_back(std::move(hard));
  inputs.emplace_back("empty", Bytes{});
  inputs.emplace_back("one byte", Bytes{'A'});
  return inputs;
}

TEST(Context, ChunkedStreamsAreTheCommandLinesBothWays) {
  const struct {
    const char* name;
    Chunking in, out;
  } chunkings[] = {
      {"1", fixed(1), fixed(1)},          {"2", fixed(2), fixed(2)},
      {"7", fixed(7), fixed(7)},          {"4096", fixed(4096), fixed(4096)},
      {"random", random_up_to(9000, 5), random_up_to(9000, 6)},
      {"1 in, all out", fixed(1), fixed(1 << 20)},
  };
  for (const auto& [name, input] : corpus_and_hard_inputs()) {
    for (bool v1 : {false, true}) {
      const Bytes expected = encode_in_process(input, v1);
      for (const auto& chunking : chunkings) {
        SCOPED_TRACE(name + (v1 ? " e1" : " e") + ", chunks " + chunking.name);
        const Coded encoded = encode_in_chunks(input, v1, chunking.in, chunking.out);
        ASSERT_EQ(encoded.result, LZ_OK) << LZ_RESULT_TEXT(encoded.result);
        ASSERT_EQ(encoded.bytes, expected);
        const Coded decoded = decode_in_chunks(expected, v1, chunking.in, chunking.out);
        ASSERT_EQ(decoded.result, LZ_OK) << LZ_RESULT_TEXT(decoded.result);
        ASSERT_TRUE(decoded.header_before_data);
        ASSERT_EQ(decoded.bytes, input);
        ASSERT_EQ(decoded.consumed, expected.size());
      }
    }
  }
}

// One-shot decoding of the stream with the capacity it announces.
Coded decode_at_once(const Bytes& stream, bool version_1) {
  Coded c;
  uint32_t size = 0;
  c.result = LZ_STREAM_SIZE(version_1, stream.data(), stream.size(), &size);
  if (c.result != LZ_OK) return c;
  c.bytes.resize(size);
  size_t got = 0;
  c.result = LZ_DECODE_MEMORY(version_1, stream.data(), stream.size(), c.bytes.data(), c.bytes.size(), &got);
  c.bytes.resize(got);
  return c;
}

// Every cut of the stream, and the stream with each bit flipped in turn
// (but the size field's high bytes of the CRC form: 4 GiB buffers).
void check_every_cut_and_flip(const Bytes& stream, const std::function<void(const Bytes&, const std::string&)>& check) {
  for (size_t cut = 0; cut < stream.size(); ++cut)
    check(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), "cut " + std::to_string(cut));
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes damaged = stream;
    damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
    if (bit / 8 >= 4 && bit / 8 < 6) continue;
    check(damaged, "bit " + std::to_string(bit));
  }
}

TEST(Context, EveryCutAndFlipGivesTheOneShotResultAndBytes) {
  const Bytes stream = encode_in_process(repetitive_bytes(12000, 77), true);
  uint32_t seed = 1;
  const auto check = [&](const Bytes& damaged, const std::string& what) {
    const Coded once = decode_at_once(damaged, true);
    const Coded chunked = decode_in_chunks(damaged, true, random_up_to(64, seed), random_up_to(64, seed + 1));
    seed += 2;
    ASSERT_EQ(chunked.result, once.result) << what;
    ASSERT_EQ(chunked.bytes, once.bytes) << what;
  };
  check_every_cut_and_flip(stream, check);
}

// More than one output window (16 KB) of data, the whole rest of the stream
// offered on every call: the reader meets the end before the room runs out.
TEST(Context, EveryCutAndFlipOfferedWholeGivesTheOneShotResultAndBytes) {
  Bytes input(18000, 0);
  const Bytes tail = repetitive_bytes(1500, 31);
  input.insert(input.end(), tail.begin(), tail.end());
  const Bytes stream = encode_in_process(input, false);
  const auto check = [&](const Bytes& damaged, const std::string& what) {
    const Coded once = decode_at_once(damaged, false);
    for (size_t room : {size_t{7}, size_t{4096}}) {
      const Coded chunked = decode_in_chunks(damaged, false, fixed(damaged.size()), fixed(room));
      ASSERT_EQ(chunked.result, once.result) << what << ", room " << room;
      ASSERT_EQ(chunked.bytes, once.bytes) << what << ", room " << room;
    }
  };
  check_every_cut_and_flip(stream, check);
}

// The whole stream offered on every call with `last` set, and the output
// filling up on the way: the reader reaches the stream's end in a call
// that then stops for room, and must read the bytes it gave back again.
TEST(Context, TheWholeStreamOfferedAsLastDecodesAsInOneShot) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  inputs.emplace_back("16442 zeros", Bytes(16442, 0));  // 16,441 bytes and cut, before the mend
  inputs.emplace_back("65762 zeros", Bytes(65762, 0));
  for (size_t size = 16 * 1024; size <= 64 * 1024; size += 2039)
    inputs.emplace_back(std::to_string(size) + " zeros", Bytes(size, 0));
  size_t size = 16 * 1024 + 517;
  for (const auto& entry : std::filesystem::directory_iterator(QUELP_CORPUS)) {
    const Bytes file = read_file(entry.path().string());
    if (entry.path().filename() == "README.md" || file.size() < size) continue;
    inputs.emplace_back(entry.path().filename().string() + " head " + std::to_string(size),
                        Bytes(file.begin(), file.begin() + static_cast<long>(size)));
    size = std::min<size_t>(size + 9973, 64 * 1024);
  }
  for (const auto& [name, input] : inputs) {
    for (bool v1 : {false, true}) {
      const Bytes stream = encode_in_process(input, v1);
      for (size_t room : {size_t{1}, size_t{7}, size_t{4096}, size_t{16384}}) {
        SCOPED_TRACE(name + (v1 ? " e1" : " e") + ", room " + std::to_string(room));
        const Coded decoded = decode_in_chunks(stream, v1, fixed(stream.size()), fixed(room));
        ASSERT_EQ(decoded.result, LZ_OK) << LZ_RESULT_TEXT(decoded.result);
        ASSERT_EQ(decoded.bytes, input);
        ASSERT_EQ(decoded.consumed, stream.size());
      }
    }
  }
}

TEST(Context, BytesAfterTheStreamAreLeftAndCounted) {
  const Bytes input = to_bytes("hello hello hello world\n");
  for (bool v1 : {false, true}) {
    Bytes stream = encode_in_process(input, v1);
    const size_t length = stream.size();
    for (int b : {0x55, 0x66, 0x77}) stream.push_back(static_cast<uint8_t>(b));
    for (size_t chunk : {size_t{1}, size_t{5}, stream.size()}) {
      SCOPED_TRACE(chunk);
      const Coded c = decode_in_chunks(stream, v1, fixed(chunk), fixed(chunk));
      EXPECT_EQ(c.result, LZ_OK);
      EXPECT_EQ(c.bytes, input);
      EXPECT_EQ(c.consumed, length);
      EXPECT_EQ(c.trailing, c.left_in_final_call);
      if (chunk == stream.size()) {
        EXPECT_EQ(c.trailing, 3u);
      }
    }
    // After the end a call takes nothing, gives nothing and counts nothing.
    LZ_DECODER* decoder = LZ_DECODER_CREATE(v1);
    Bytes room(100);
    size_t used = 0, made = 0;
    ASSERT_EQ(LZ_DECODE_CHUNK(decoder, stream.data(), stream.size(), &used, room.data(), room.size(), &made, 1),
              LZ_HEADER_READ);
    const size_t header = used;
    ASSERT_EQ(LZ_DECODE_CHUNK(decoder, stream.data() + header, stream.size() - header, &used, room.data(), room.size(),
                              &made, 1),
              LZ_OK);
    EXPECT_EQ(LZ_DECODER_TRAILING(decoder), 3u);
    EXPECT_EQ(LZ_DECODE_CHUNK(decoder, stream.data(), 4, &used, room.data(), room.size(), &made, 1), LZ_OK);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(LZ_DECODER_TRAILING(decoder), 3u);
    LZ_DECODER_FREE(decoder);
  }
}

TEST(Context, TheHeaderIsToldBeforeAnyByteAndTheSizeWithIt) {
  const Bytes stream = encode_in_process(repetitive_bytes(5000, 3), false);
  LZ_DECODER* decoder = LZ_DECODER_CREATE(0);
  uint32_t size = 1;
  EXPECT_EQ(LZ_DECODER_SIZE(decoder, &size), LZ_NEEDS_INPUT);
  uint8_t out[64];
  size_t used = 0, made = 0;
  EXPECT_EQ(LZ_DECODE_CHUNK(decoder, stream.data(), 3, &used, out, sizeof out, &made, 0), LZ_NEEDS_INPUT);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(LZ_DECODE_CHUNK(decoder, stream.data() + 3, stream.size() - 3, &used, out, sizeof out, &made, 1),
            LZ_HEADER_READ);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(LZ_DECODER_SIZE(decoder, &size), LZ_OK);
  EXPECT_EQ(size, 5000u);
  LZ_DECODER_FREE(decoder);
}

TEST(Context, WrongSizesAndFailuresStopTheContextUntilItIsReset) {
  const Bytes input = repetitive_bytes(3000, 4);
  Bytes room(LZ_MEMORY_BOUND(input.size()));
  size_t used = 0, made = 0;
  const Bytes expected = encode_in_process(input, true);
  // Announced one byte fewer, and one byte more, than fed.
  for (size_t announced : {input.size() - 1, input.size() + 1}) {
    LZ_ENCODER* encoder = LZ_ENCODER_CREATE(1, announced);
    EXPECT_EQ(LZ_ENCODE_CHUNK(encoder, input.data(), input.size(), &used, room.data(), room.size(), &made, 1),
              LZ_WRONG_SIZE) << announced;
    EXPECT_EQ(LZ_ENCODE_CHUNK(encoder, input.data(), 1, &used, room.data(), room.size(), &made, 0), LZ_STOPPED);
    ASSERT_EQ(LZ_ENCODER_RESET(encoder, 1, input.size()), LZ_OK);
    EXPECT_EQ(LZ_ENCODE_CHUNK(encoder, input.data(), input.size(), &used, room.data(), room.size(), &made, 1), LZ_OK);
    ASSERT_EQ(made, expected.size());
    EXPECT_TRUE(std::equal(expected.begin() + 2, expected.end(), room.begin() + 2)) << "the stream after its CRC word";
    LZ_ENCODER_FREE(encoder);
  }
  EXPECT_EQ(LZ_ENCODER_CREATE(0, uint64_t{1} << 32), nullptr);
  // A reset refused mid-stream stops the context: the old stream does not
  // carry on, and no CRC word is offered for it.
  LZ_ENCODER* refused = LZ_ENCODER_CREATE(1, input.size());
  ASSERT_EQ(LZ_ENCODE_CHUNK(refused, input.data(), 100, &used, room.data(), room.size(), &made, 0), LZ_NEEDS_INPUT);
  EXPECT_EQ(LZ_ENCODER_RESET(refused, 1, uint64_t{1} << 32), LZ_INPUT_TOO_LARGE);
  EXPECT_EQ(LZ_ENCODE_CHUNK(refused, input.data() + 100, input.size() - 100, &used, room.data(), room.size(), &made, 1),
            LZ_STOPPED);
  uint16_t crc = 0;
  EXPECT_NE(LZ_ENCODER_CRC(refused, &crc), LZ_OK);
  LZ_ENCODER_FREE(refused);

  Bytes stream = encode_in_process(input, true);
  LZ_DECODER* decoder = LZ_DECODER_CREATE(1);
  // The whole stream in one chunk, the output in one room: the result
  // after the header.
  const auto decode_whole = [&] {
    size_t at = 0;
    made = 0;
    int r = LZ_HEADER_READ;
    while (r == LZ_HEADER_READ) {
      r = LZ_DECODE_CHUNK(decoder, stream.data() + at, stream.size() - at, &used, room.data(), room.size(), &made, 1);
      at += used;
    }
    return r;
  };
  stream[20] ^= 4;
  const int failed = decode_whole();
  EXPECT_TRUE(failed == LZ_CRC_MISMATCH || failed == LZ_DAMAGED || failed == LZ_TRUNCATED) << failed;
  EXPECT_EQ(decode_whole(), LZ_STOPPED);
  stream[20] ^= 4;
  ASSERT_EQ(LZ_DECODER_RESET(decoder, 1), LZ_OK);
  EXPECT_EQ(decode_whole(), LZ_OK);
  EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<long>(made)), input);
  LZ_DECODER_FREE(decoder);
  EXPECT_EQ(LZ_DECODE_CHUNK(nullptr, nullptr, 0, &used, nullptr, 0, &made, 1), LZ_BAD_ARGUMENT);
}

// Sixteen threads, each on contexts of its own, beside file calls on the
// shared state: every stream comes out as one thread alone writes it.
TEST(Context, SixteenThreadsOnSixteenContextsBesideFileCalls) {
  std::vector<Bytes> inputs, streams;
  for (uint32_t t = 0; t < 16; ++t) {
    inputs.push_back(t % 2 ? repetitive_bytes(40000 + 1000 * t, t) : random_bytes(20000 + 500 * t, t));
    streams.push_back(encode_in_process(inputs.back(), t % 3 == 0));
  }
  TempDir dir;
  write_file(dir.path("file.in"), inputs[1]);
  std::vector<std::thread> threads;
  std::vector<int> ok(17, 0);
  for (uint32_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      const bool v1 = t % 3 == 0;
      const Coded e = encode_in_chunks(inputs[t], v1, random_up_to(5000, t), random_up_to(5000, t + 100));
      const Coded d = decode_in_chunks(streams[t], v1, random_up_to(5000, t + 200), random_up_to(5000, t + 300));
      ok[t] = e.result == LZ_OK && e.bytes == streams[t] && d.result == LZ_OK && d.bytes == inputs[t];
    });
  }
  threads.emplace_back([&] {
    bool all = true;
    for (int i = 0; i < 4; ++i) {
      all = all && LZ_ENCODE(1, dir.path("file.in").c_str(), dir.path("file.q").c_str()) == 0;
      all = all && LZ_DECODE(1, dir.path("file.q").c_str(), dir.path("file.out").c_str()) == 0;
    }
    ok[16] = all && read_file(dir.path("file.out")) == inputs[1];
  });
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

// A file call that waits in its open of a FIFO holds the file calls' lock;
// contexts and calls on buffers in another thread do not wait for it.
TEST(Context, AFileCallWaitingOnAFifoBlocksNoContext) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread waiting([&] { LZ_DECODE(0, fifo.c_str(), dir.path("out").c_str()); });
  const Bytes input = repetitive_bytes(100000, 9);
  auto work = std::async(std::launch::async, [&] {
    const Coded e = encode_in_chunks(input, false, fixed(4096), fixed(4096));
    const Coded d = decode_at_once(e.bytes, false);
    return e.result == LZ_OK && d.result == LZ_OK && d.bytes == input;
  });
  const bool finished = work.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Let the file call go: give it a writer with a stream.
  const int writer = open(fifo.c_str(), O_WRONLY);
  const Bytes stream = encode_in_process(to_bytes("x"), false);
  EXPECT_EQ(write(writer, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(writer);
  waiting.join();
  ASSERT_TRUE(finished) << "the context waited for the file call";
  EXPECT_TRUE(work.get());
}

}  // namespace
