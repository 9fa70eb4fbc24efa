// The decoding loop through the real binary: the texts, and damaged streams
// that must never end with status 0 when the decoder can tell.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support.h"

namespace {

const Bytes ABC_PLAIN = {0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
const Bytes ABC_V1 = {0x7d, 0xf6, 0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
const Bytes A_PLAIN = {0x01, 0, 0, 0, 0xe6, 0x80};
const Bytes A_V1 = {0x3c, 0x6e, 0x01, 0, 0, 0, 0xe6, 0x80};

class Decoder : public testing::Test {
 protected:
  // Decodes the stream with the mode and keeps what was written.
  // Into a new output each time: an output that holds data is never
  // decoded over by a file far too short for its size field.
  RunResult decode(const Bytes& stream, const std::string& mode) {
    write_file(dir.path("in.q"), stream);
    std::filesystem::remove(dir.path("out"));
    RunResult r = run_quelp({mode, dir.path("in.q"), dir.path("out")});
    output = read_file(dir.path("out"));
    return r;
  }
  static bool is_prefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
  }
  TempDir dir;
  Bytes output;
};

TEST_F(Decoder, ExampleStreamsWithTheirExactTexts) {
  const struct {
    Bytes stream;
    const char* mode;
    const char* data;
    const char* out;
  } cases[] = {
      {ABC_PLAIN, "d", "abc", "File Size = 3\n           1\r           3\n"},
      {ABC_V1, "d1", "abc", "File CRC  = f67d\nFile Size = 3\n           1\r           3\nComputed CRC = f67d\n"},
      {A_PLAIN, "d", "A", "File Size = 1\n           1\r           1\n"},
      {A_V1, "d1", "A", "File CRC  = 6e3c\nFile Size = 1\n           1\r           1\nComputed CRC = 6e3c\n"},
      {{0, 0, 0, 0}, "d", "", "File Size = 0\n"},
      {{0, 0, 0, 0, 0, 0}, "d1", "", "File CRC  = 0000\nFile Size = 0\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = decode(c.stream, c.mode);
    EXPECT_EQ(r.status, 0) << c.data;
    EXPECT_EQ(r.out, c.out) << c.data;
    EXPECT_EQ(output, to_bytes(c.data));
  }
}

TEST_F(Decoder, OutputOf1024BytesPrintsOneProgressText) {
  for (size_t n : {1024u, 1025u}) {
    const RunResult r = decode(encode_in_process(Bytes(n, 'z'), false), "d");
    ASSERT_EQ(r.status, 0);
    size_t texts = 0;
    for (char ch : r.out) texts += ch == '\r';
    EXPECT_EQ(texts, n == 1024 ? 1u : 2u) << n;
  }
}

TEST_F(Decoder, AppendedBytesChangeNeitherDataNorCrc) {
  Bytes padded = ABC_V1;
  padded.push_back(0x55);
  padded.push_back(0x66);
  const RunResult r = decode(padded, "d1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "File CRC  = f67d\nFile Size = 3\n           1\r           3\nComputed CRC = f67d\n");
  EXPECT_EQ(output, to_bytes("abc"));

  const Bytes data = repetitive_bytes(5000, 4);
  for (size_t extra : {1u, 2u, 100u}) {
    Bytes stream = encode_in_process(data, true);
    stream.insert(stream.end(), extra, 0xA5);
    EXPECT_EQ(decode(stream, "d1").status, 0) << extra;
    EXPECT_EQ(output, data);
  }
}

TEST_F(Decoder, ChangedCrcWordIsReportedAfterTheData) {
  Bytes stream = ABC_V1;
  stream[0] ^= 0x01;
  const RunResult r = decode(stream, "d1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "File CRC  = f67c\nFile Size = 3\n           1\r           3\nComputed CRC = f67d\n"
            "\nCRC mismatch.\n");
  EXPECT_EQ(output, to_bytes("abc"));

  const RunResult empty = decode({1, 0, 0, 0, 0, 0}, "d1");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "File CRC  = 0001\nFile Size = 0\nComputed CRC = 0000\n\nCRC mismatch.\n");
}

TEST_F(Decoder, CutStreamIsTruncatedAtEveryOffset) {
  const Bytes data = repetitive_bytes(3000, 9);
  for (bool v1 : {false, true}) {
    const Bytes stream = encode_in_process(data, v1);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      const RunResult r = decode(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), v1 ? "d1" : "d");
      ASSERT_EQ(r.status, 1) << "cut at " << cut;
      const bool in_crc_word = v1 && cut < 2;
      // A cut that leaves far too few bytes for the size field also says so.
      const size_t header = v1 ? 6 : 4;
      const bool implausible = cut >= header && data.size() > 48 * (cut - header);
      if (in_crc_word) {
        ASSERT_TRUE(r.out.ends_with("\nCan't read\n")) << cut << ": " << r.out;
      } else if (!implausible) {
        ASSERT_TRUE(r.out.ends_with("\nTruncated input.\n")) << cut << ": " << r.out;
      } else {
        const std::string other = v1 ? quelp_front_end::WRONG_FORM_TO_D : quelp_front_end::WRONG_FORM_TO_D1;
        ASSERT_TRUE(r.out.ends_with("\nTruncated input.\n" + other + "\n") ||
                    r.out.ends_with("\nTruncated input.\n" + std::string(quelp_front_end::NOT_A_STREAM) + "\n"))
            << cut << ": " << r.out;
      }
      ASSERT_TRUE(is_prefix(output, data)) << cut;
    if (cut < (v1 ? 6u : 4u)) {
      ASSERT_EQ(r.out.find("File Size"), std::string::npos) << cut;
    }
    }
  }
}

TEST_F(Decoder, CutAfterFiveCodeBytesStopsBeforeTheMissingStep) {
  const Bytes hello = to_bytes("hello hello hello world\n");
  const Bytes stream = encode_in_process(hello, false);
  const RunResult r = decode(Bytes(stream.begin(), stream.begin() + 9), "d");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\nTruncated input.\n"));
  EXPECT_TRUE(is_prefix(output, hello));
  EXPECT_LT(output.size(), hello.size());
}

TEST_F(Decoder, HugeSizeInATinyFileEndsQuickly) {
  const RunResult r = decode({0x00, 0x5E, 0xD0, 0xB2, 0x12, 0x34}, "d");  // 3,000,000,000
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("File Size = 3000000000\n"));
  EXPECT_TRUE(r.out.ends_with("\nTruncated input.\n" + std::string(quelp_front_end::NOT_A_STREAM) + "\n")) << r.out;
  EXPECT_LT(output.size(), 100u);
}

TEST_F(Decoder, SizeFieldChangedInBothDirections) {
  // 40 bytes a: a literal and a match of 39. A size of 20 ends inside the match.
  Bytes smaller = encode_in_process(Bytes(40, 'a'), false);
  smaller[0] = 20;
  RunResult r = decode(smaller, "d");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "File Size = 20\n           1\r\nDamaged input.\n");
  EXPECT_EQ(output, Bytes(20, 'a'));

  const Bytes data = repetitive_bytes(4000, 2);
  for (int delta : {-1000, -1, 1, 1000}) {
    Bytes plain = encode_in_process(data, false);
    Bytes v1 = encode_in_process(data, true);
    const uint32_t size = static_cast<uint32_t>(static_cast<int>(data.size()) + delta);
    for (int i = 0; i < 4; ++i) {
      plain[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
      v1[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(size >> (8 * i));
    }
    // A larger size runs out of stream; the zero bits that fill the last byte
    // are still in the file and may decode to up to 7 one-bit literals.
    const auto expect_data_kept = [&] {
      EXPECT_TRUE(is_prefix(Bytes(output.begin(), output.begin() + static_cast<long>(std::min(output.size(), data.size()))), data));
      EXPECT_EQ(std::min(output.size(), data.size()), std::min<size_t>(size, data.size()));
      EXPECT_LE(output.size(), data.size() + 7);
    };
    if (delta > 0) {
      EXPECT_EQ(decode(plain, "d").status, 1) << delta;
      expect_data_kept();
    }
    EXPECT_EQ(decode(v1, "d1").status, 1) << delta;  // the size field is under the CRC
    expect_data_kept();
  }
}

TEST_F(Decoder, FlippedBitInAVersion1StreamNeverPassesUnnoticed) {
  const Bytes data = repetitive_bytes(600, 21);
  const Bytes stream = encode_in_process(data, true);
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes damaged = stream;
    damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
    const RunResult r = decode(damaged, "d1");
    ASSERT_TRUE(r.status == 1 || (r.status == 0 && output == data)) << "bit " << bit;
    ASSERT_NE(r.status, -1) << "bit " << bit;
  }
}

TEST_F(Decoder, ShortHeaders) {
  const struct {
    Bytes stream;
    const char* mode;
    const char* out;
  } cases[] = {
      {{}, "d", "\nTruncated input.\n"},
      {{0x03, 0x00}, "d", "\nTruncated input.\n"},
      {{}, "d1", "\nCan't read\n"},
      {{0x7d}, "d1", "\nCan't read\n"},
      {{0x7d, 0xf6, 0x03}, "d1", "File CRC  = f67d\n\nTruncated input.\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = decode(c.stream, c.mode);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(output.empty());
  }
}

TEST_F(Decoder, OutputOnAFullDeviceCannotBeWritten) {
  for (size_t n : {3u, 300000u}) {  // kept in the buffer until the close, and not
    for (bool v1 : {false, true}) {
      write_file(dir.path("in.q"), encode_in_process(repetitive_bytes(n, 1), v1));
      const RunResult r = run_quelp({v1 ? "d1" : "d", dir.path("in.q"), "/dev/full"});
      EXPECT_EQ(r.status, 1) << n;
      EXPECT_TRUE(r.out.ends_with("\nCan't write.\n")) << n;
      // Neither the closing count nor the recomputed CRC, which say all went well.
      char closing_count[16];
      std::snprintf(closing_count, sizeof closing_count, "%12zu\n", n);
      EXPECT_EQ(r.out.find(closing_count), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Computed CRC"), std::string::npos) << r.out;
    }
  }
}

}  // namespace

namespace {

// A stream that yields its bytes and then fails with EIO instead of ending.
struct FailingStream {
  Bytes data;
  size_t at = 0;
};

ssize_t failing_read(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<FailingStream*>(cookie);
  if (f->at == f->data.size()) {
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, f->data.size() - f->at);
  std::memcpy(buf, f->data.data() + f->at, n);
  f->at += n;
  return static_cast<ssize_t>(n);
}

// Decodes the first `good` bytes of the stream, then a read error.
std::string decode_until_read_error(const Bytes& stream, size_t good, bool version_1) {
  FailingStream f{Bytes(stream.begin(), stream.begin() + static_cast<long>(good))};
  FILE* in = fopencookie(&f, "rb", cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
  std::setvbuf(in, nullptr, _IONBF, 0);
  const Outcome o = run_in_process(Direction::decode, in, version_1);
  return o.failed ? o.message : "none";
}

TEST(DecoderReadError, IsNeverTakenForTheEndOfTheStream) {
  const Bytes stream = encode_in_process(repetitive_bytes(5000, 6), true);
  // The reader takes at most one byte beyond the stream: an error after that
  // byte is never reached.
  Bytes padded = stream;
  padded.push_back(0);
  EXPECT_EQ(decode_until_read_error(padded, padded.size(), true), "none");
  for (size_t good : {size_t{0}, size_t{1}, size_t{3}, size_t{6}, size_t{7}, stream.size() / 2, stream.size() - 1})
    EXPECT_EQ(decode_until_read_error(stream, good, true), std::string(RDERR)) << good;
  const Bytes plain(stream.begin() + 2, stream.end());
  for (size_t good : {size_t{0}, size_t{2}, size_t{4}, plain.size() / 2})
    EXPECT_EQ(decode_until_read_error(plain, good, false), std::string(RDERR)) << good;
}

// The decoding loop on the 16-bit bit reader (GETBIT and GETBYTE, which
// keep 9 to 16 bits ahead), over the code bytes of a stream whose reads fail
// after `good` bytes: the bytes it writes, and whether a read error stopped it.
std::pair<Bytes, bool> decode_with_the_16_bit_reader(const Bytes& stream, size_t good) {
  const size_t header = 6;
  uint32_t size = 0;
  for (size_t i = 0; i < 4; ++i) size |= static_cast<uint32_t>(stream[2 + i]) << (8 * i);
  FailingStream f{Bytes(stream.begin() + static_cast<long>(header), stream.begin() + static_cast<long>(std::min(good, stream.size())))};
  FILE* in = fopencookie(&f, "rb", cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
  std::setvbuf(in, nullptr, _IONBF, 0);
  fresh_codec_state();
  INFILE = in;
  STARTHUFF();
  Bytes ring(RING_SIZE, ' ');
  Bytes out;
  bool read_error = false;
  int r = RING_START;
  testing::internal::CaptureStdout();
  try {
    while (out.size() < size) {
      const int c = DECODECHAR();
      const int from = c < 256 ? -1 : (r - DECODEPOSITION() - 1) & (RING_SIZE - 1);
      if (GETPAD != 0 && GETLEN < 8u * GETPAD) break;  // truncated
      for (int k = 0; k < (c < 256 ? 1 : c - 253) && out.size() < size; ++k) {
        const uint8_t b = c < 256 ? static_cast<uint8_t>(c) : ring[static_cast<size_t>((from + k) & (RING_SIZE - 1))];
        out.push_back(b);
        ring[static_cast<size_t>(r)] = b;
        r = (r + 1) & (RING_SIZE - 1);
      }
    }
  } catch (const EngineFailure& failure) {
    read_error = failure.kind == Failure::read_error;
  }
  testing::internal::GetCapturedStdout();
  std::fclose(in);
  return {out, read_error};
}

// The decoder reads further ahead than GETBIT does, but a read error stops
// it where the 16-bit reader meets it: after the same bytes, at every point.
TEST(DecoderReadError, StopsWhereTheSixteenBitReaderStops) {
  const Bytes stream = encode_in_process(repetitive_bytes(3000, 11), true);
  for (size_t good = 6; good <= stream.size() + 1; ++good) {
    const auto [expected, read_error] = decode_with_the_16_bit_reader(stream, good);
    FailingStream f{Bytes(stream.begin(), stream.begin() + static_cast<long>(std::min(good, stream.size())))};
    FILE* in = fopencookie(&f, "rb", cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
    std::setvbuf(in, nullptr, _IONBF, 0);
    const Outcome o = run_in_process(Direction::decode, in, true);
    ASSERT_EQ(o.output.size(), expected.size()) << good << " of " << stream.size() << " read_error " << read_error << " " << o.message;
    ASSERT_EQ(o.output, expected) << good;
    if (read_error) {
      ASSERT_EQ(o.message, std::string(RDERR)) << good;
    }
  }
}

}  // namespace

// A stream of L bytes can hold at most 48 data bytes a code byte after its
// header: exactly that many is plausible, one more is not, in both forms;
// a stream no longer than its header, or of unknown length, never is.
TEST(DecoderSizeCheck, ImplausibleStartsOneBytePastTheLongestDecoding) {
  const struct {
    uint64_t length;
    uint32_t announced;
    bool version_1, implausible;
  } cases[] = {
      {104, 100 * 48, false, false}, {104, 100 * 48 + 1, false, true}, {106, 100 * 48, true, false},
      {106, 100 * 48 + 1, true, true}, {104, 100 * 48 + 1, true, true},  {4, 0, false, false},
      {4, 1, false, true},             {6, 1, true, true},               {5, 1, true, false},
      {0, 0xFFFFFFFF, false, false},   {89478489, 0xFFFFFFFF, false, true},  {89478490, 0xFFFFFFFF, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quelp_engine::size_is_implausible(c.length, c.announced, c.version_1), c.implausible)
        << c.length << " bytes announcing " << c.announced << (c.version_1 ? " with the CRC word" : "");
}
