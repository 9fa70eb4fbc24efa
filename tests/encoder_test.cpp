// The encoding loop: which coding steps an input gives, the window's reach,
// the texts of ENCODE, and inputs that change while they are read.
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

namespace {

// Checks the encoder at two levels: the coding steps chosen for an input, and the files and
// console texts the program produces. The step tests encode in memory and parse the stream back
// into symbol and position pairs, where position -1 marks a literal and a match of n bytes has
// symbol 253 + n. Later tests run the real binary on temporary files, or feed the encoder custom
// streams whose size or reads misbehave.
constexpr int LIT = -1;

std::vector<Step> steps_for(const Bytes& input) { return coding_steps(encode_in_process(input, false), false); }

TEST(EncodingLoop, KnownCodingSteps) {
  // After five literals the match covers " hello hello ", 13 bytes at distance 6, hence symbol 266
  // and position 5. It overlaps its own output, which the decoder copies byte by byte.
  const std::string hello = "hello hello hello world\n";
  const struct {
    const char* name;
    Bytes input;
    // Position is the distance minus one. Three spaces match at once, with no input before them,
    // because the window starts out filled with spaces.
    std::vector<Step> steps;
  } cases[] = {
      {"abc", to_bytes("abc"), {{97, LIT}, {98, LIT}, {99, LIT}}},
      {"three spaces", to_bytes("   "), {{256, 0}}},
      {"abcabcabc", to_bytes("abcabcabc"), {{97, LIT}, {98, LIT}, {99, LIT}, {259, 2}}},
      {"40 a", Bytes(40, 'a'), {{97, LIT}, {292, 0}}},
      {"hello",
       to_bytes(hello),
       {{104, LIT}, {101, LIT}, {108, LIT}, {108, LIT}, {111, LIT}, {266, 5},
        {119, LIT}, {111, LIT}, {114, LIT}, {108, LIT}, {100, LIT}, {10, LIT}}},
      // The second step depends on the mirror bytes still being zero.
      {"70 spaces", Bytes(70, ' '), {{313, 59}, {263, 49}}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps_for(c.input), c.steps) << c.name;
}

// A random block repeated three times: matches reach back at most 1988 bytes.
TEST(EncodingLoop, WindowReachesBack1988BytesAndNoFurther) {
  // 1988 is the 2048-byte ring less the 60 bytes of lookahead. Random content makes the previous
  // copy practically the sole source of matches.
  const Bytes block_1988 = random_bytes(1988, 11);
  Bytes three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), block_1988.begin(), block_1988.end());
  size_t matched = 0;
  for (const Step& s : steps_for(three)) {
    if (s.position < 0) continue;
    EXPECT_EQ(s.position, 1987);
    matched += static_cast<size_t>(s.symbol - 253);
  }
  // Copies two and three should be nearly all matches; the slack is one longest match.
  EXPECT_GE(matched, 2 * 1988u - 60);

  // One byte more puts the previous copy out of reach, so nearly everything must become literals.
  // The 5 percent left over allows for chance matches.
  const Bytes block_1989 = random_bytes(1989, 11);
  Bytes far;
  for (int i = 0; i < 3; ++i) far.insert(far.end(), block_1989.begin(), block_1989.end());
  size_t literals = 0;
  for (const Step& s : steps_for(far)) {
    EXPECT_LE(s.position, 1987);
    if (s.position < 0) ++literals;
  }
  EXPECT_GT(literals, far.size() * 95 / 100);
}

TEST(EncodingLoop, NoMatchRunsPastTheEndOfTheInput) {
  // These lengths lie around one and two full lookaheads of 60, where the input runs out at
  // different points of a match.
  for (size_t n : {1u, 2u, 3u, 59u, 60u, 61u, 62u, 63u, 119u, 120u, 121u}) {
    uint32_t covered = 0;
    for (const Step& s : steps_for(Bytes(n, 'q'))) covered += s.symbol < 256 ? 1u : static_cast<uint32_t>(s.symbol - 253);
    EXPECT_EQ(covered, n) << n;
  }
}

TEST(Encode, TextsAndBytesThroughTheBinary) {
  TempDir dir;
  const struct {
    std::string input;
    std::string mode;
    // The CRC word, if present, comes first and then the four-byte size, both low byte first: 7d
    // f6 is f67d. The reported Out counts neither, so "abc" gives 4 bytes and 4/3 = 1.333 in both
    // modes.
    Bytes stream;
    std::string out;
  } cases[] = {
      {"abc", "e", {0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0},
       "           3\r\nIn : 3 bytes\nOut: 4 bytes\nOut/In: 1.333\n"},
      {"abc", "e1", {0x7d, 0xf6, 0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0},
       "           3\r\nCRC: f67d\nIn : 3 bytes\nOut: 4 bytes\nOut/In: 1.333\n"},
      {"A", "e", {0x01, 0, 0, 0, 0xe6, 0x80}, "           1\r\nIn : 1 bytes\nOut: 2 bytes\nOut/In: 2.000\n"},
      {"A", "e1", {0x3c, 0x6e, 0x01, 0, 0, 0, 0xe6, 0x80},
       "           1\r\nCRC: 6e3c\nIn : 1 bytes\nOut: 2 bytes\nOut/In: 2.000\n"},
  };
  for (const auto& c : cases) {
    write_file(dir.path("in"), to_bytes(c.input));
    const RunResult r = run_quelp({c.mode, dir.path("in"), dir.path("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.input << " " << c.mode;
    EXPECT_EQ(read_file(dir.path("out")), c.stream) << c.input << " " << c.mode;
  }
}

TEST(Encode, ProgressTextEvery1024Bytes) {
  TempDir dir;
  write_file(dir.path("in"), random_bytes(3000, 5));
  const RunResult r = run_quelp({"e", dir.path("in"), dir.path("out")});
  ASSERT_EQ(r.status, 0);
  // After the first step (the fill has read 60 bytes, the step one more),
  // then each time the count first passes 1024 and 2048.
  const std::string progress = r.out.substr(0, r.out.find('\n'));
  // Each text is a count padded to 12 characters plus a carriage return. The input of 3000 bytes
  // ends before 3072, so there is no fourth.
  ASSERT_EQ(progress.size(), 3 * 13u);
  EXPECT_EQ(progress.substr(0, 13), "          61\r");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(progress[i * 13 + 12], '\r');
  EXPECT_GT(std::stoul(progress.substr(13, 12)), 1024u);
  // One step takes in at most 60 bytes, so the count cannot overshoot the threshold by more.
  EXPECT_LE(std::stoul(progress.substr(13, 12)), 1024u + 60);
  EXPECT_GT(std::stoul(progress.substr(26, 12)), 2048u);
}

TEST(Encode, SameInputTwiceGivesIdenticalFiles) {
  TempDir dir;
  write_file(dir.path("in"), repetitive_bytes(50000, 3));
  for (const char* mode : {"e", "e1"}) {
    ASSERT_EQ(run_quelp({mode, dir.path("in"), dir.path("a")}).status, 0);
    // A second process starts afresh, so output that depended on leftover memory would differ
    // here.
    ASSERT_EQ(run_quelp({mode, dir.path("in"), dir.path("b")}).status, 0);
    EXPECT_EQ(read_file(dir.path("a")), read_file(dir.path("b"))) << mode;
  }
}

TEST(Encode, RandomInputGrows) {
  TempDir dir;
  write_file(dir.path("in"), random_bytes(40000, 8));
  const RunResult r = run_quelp({"e", dir.path("in"), dir.path("out")});
  ASSERT_EQ(r.status, 0);
  const size_t at = r.out.find("Out/In: ");
  ASSERT_NE(at, std::string::npos);
  // The ratio leaves out the header, so the code bytes alone must exceed the input.
  EXPECT_GT(std::stod(r.out.substr(at + 8)), 1.0);
}

// Encodes from the shifty stream and returns the message that ERROR gave.
std::string encode_shifty(size_t real, off_t reported) {
  // The stream delivers the real bytes but measures as the reported size.
  ShiftyStream s{random_bytes(real, 1), reported};
  const Outcome o = run_in_process(Direction::encode, open_shifty(s), false);
  return o.failed ? o.message : "none";
}

TEST(Encode, InputThatChangesWhileReadIsRefused) {
  EXPECT_EQ(encode_shifty(5000, 5000), "none");
  EXPECT_EQ(encode_shifty(4000, 5000), std::string(message_of(Failure::changed)));  // shrank
  EXPECT_EQ(encode_shifty(6000, 5000), std::string(message_of(Failure::changed)));  // grew
  // A measured size of 0 must not let the input pass as an empty file.
  EXPECT_EQ(encode_shifty(10, 0), std::string(message_of(Failure::changed)));       // measures 0
  EXPECT_EQ(encode_shifty(10, 40), std::string(message_of(Failure::changed)));      // all in the fill
}

// A stream whose reads fail after some bytes.
ssize_t failing_read(void* cookie, char* buf, size_t size) {
  auto* left = static_cast<size_t*>(cookie);
  if (*left == 0) {
    // Returning -1 marks an error; 0 would be taken by stdio as the end of the file.
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, *left);
  std::memset(buf, 'x', n);
  *left -= n;
  return static_cast<ssize_t>(n);
}

// Measures 100,000 bytes, so that the failure comes before the end.
int fixed_size_seek(void*, off_t* offset, int whence) {
  static off_t position = 0;
  // Seeking changes just the reported position, not the count of bytes left to read. A seek to the
  // end therefore measures 100000 while reads still fail after 3000.
  position = whence == SEEK_END ? 100000 + *offset : whence == SEEK_SET ? *offset : position + *offset;
  *offset = position;
  return 0;
}

TEST(Encode, ReadErrorIsNotTakenForTheEnd) {
  // Enough to get well past the first fill of 60 bytes, so the error strikes inside the encoding
  // loop.
  size_t left = 3000;
  const Outcome o = run_in_process(
      Direction::encode, fopencookie(&left, "rb", cookie_io_functions_t{failing_read, nullptr, fixed_size_seek, nullptr}), false);
  // Taken for an end of file, the failure would look like an input that shrank and give the other
  // message.
  EXPECT_EQ(o.message, std::string(RDERR));
  EXPECT_NE(o.printed.find("\nCan't read\n"), std::string::npos);
}

}  // namespace
