// The shared library as a host loads it: calls that follow each other in one
// process share nothing that a stream could read.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "support.h"

namespace {

// The library, loaded once for the suite, with the calls these tests use.
class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle = dlopen(QUELP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    lz_encode = reinterpret_cast<FileCall>(dlsym(handle, "LZ_ENCODE"));
    lz_decode = reinterpret_cast<FileCall>(dlsym(handle, "LZ_DECODE"));
    lz_decode_memory = reinterpret_cast<MemoryCall>(dlsym(handle, "LZ_DECODE_MEMORY"));
    ASSERT_TRUE(lz_encode && lz_decode && lz_decode_memory);
  }
  using FileCall = int (*)(int16_t, const char*, const char*);
  using MemoryCall = int (*)(int16_t, const void*, size_t, void*, size_t, size_t*);
  static inline void* handle = nullptr;
  static inline FileCall lz_encode = nullptr;
  static inline FileCall lz_decode = nullptr;
  static inline MemoryCall lz_decode_memory = nullptr;
  TempDir dir;
};

// A plain stream of 10 bytes whose one step is a match that copies ring
// positions 2000 to 2009, which no byte of the stream has reached: a valid
// stream never reads there before writing, a damaged one can.
Bytes stream_reading_the_unwritten_ring() {
  fresh_codec_state();
  FILE* code = std::tmpfile();
  OUTFILE = code;
  STARTHUFF();
  ENCODECHAR(10 + 253);
  ENCODEPOSITION(static_cast<uint16_t>((RING_START - 1 - 2000) & (RING_SIZE - 1)));
  ENCODEEND();
  std::fflush(code);
  std::rewind(code);
  Bytes stream = {10, 0, 0, 0};
  for (int c; (c = std::fgetc(code)) != EOF;) stream.push_back(static_cast<uint8_t>(c));
  std::fclose(code);
  fresh_codec_state();
  return stream;
}

TEST_F(Library, ADamagedStreamDecodesToTheSameBytesWhateverCameBefore) {
  const std::string damaged = dir.path("damaged.q");
  write_file(damaged, stream_reading_the_unwritten_ring());
  std::vector<Bytes> decoded;
  // After two different earlier streams in the same process...
  for (uint32_t seed : {1u, 2u}) {
    const std::string earlier = dir.path("earlier"), stream = dir.path("earlier.q"), back = dir.path("back");
    write_file(earlier, random_bytes(5000, seed));
    ASSERT_EQ(lz_encode(0, earlier.c_str(), stream.c_str()), 0);
    ASSERT_EQ(lz_decode(0, stream.c_str(), back.c_str()), 0);
    ASSERT_EQ(lz_decode(0, damaged.c_str(), back.c_str()), 0);
    decoded.push_back(read_file(back));
  }
  // ... from memory, and in a fresh process.
  const Bytes stream = read_file(damaged);
  Bytes out(10);
  size_t got = 0;
  ASSERT_EQ(lz_decode_memory(0, stream.data(), stream.size(), out.data(), out.size(), &got), 0);
  decoded.push_back(out);
  ASSERT_EQ(run_quelp({"d", damaged, dir.path("fresh")}).status, 0);
  decoded.push_back(read_file(dir.path("fresh")));
  for (const Bytes& bytes : decoded) EXPECT_EQ(bytes, Bytes(10, 0)) << "what a fresh process holds there";
}

}  // namespace
