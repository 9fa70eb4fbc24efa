// The walk over a file's streams: the fixtures of tests/walk through the
// engine's walk (whole, and in chunks of every size with the length not
// told) and through qlp (-dc from the file and from a pipe, -t, -l), each
// giving the fixture's verdict and bytes; and the walk's speed-critical
// shapes: a thousand members of mixed forms, and a plain stream whose CRC
// reading also decodes whole.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/common/crc.h"
#include "../engine/decode/stream_decoder.h"
#include "../engine/run/memory.h"
#include "../engine/walk/walk.h"
#include "../winlib/include/quelp_1.h"
#include "support.h"

namespace {

using quelp_walk::Ending;

const std::string FIXTURES = QUELP_SOURCE_DIR "/tests/walk/";

struct Fixture {
  std::string name;
  std::string ending;
  uint64_t streams = 0;
  uint64_t made = 0;
  Bytes input, begins;  // the file, and the bytes its data begin with
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  std::ifstream list(FIXTURES + "verdicts.txt");
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    Fixture f;
    std::istringstream(line) >> f.name >> f.ending >> f.streams >> f.made;
    f.input = read_file(FIXTURES + f.name + ".q");
    f.begins = read_file(FIXTURES + f.name + ".out");
    all.push_back(f);
  }
  return all;
}

struct Walked {
  quelp_walk::Verdict verdict;
  Bytes out;
};

// The walk fed `chunk` bytes at a time into `room` bytes, the length not told.
Walked walk_in_chunks(const Bytes& input, size_t chunk, size_t room_size, int form = -1) {
  quelp_walk::Walk walk;
  quelp_walk::Options options;
  options.form = form;
  walk.start(options);
  Walked w;
  std::vector<uint8_t> room(room_size);
  size_t at = 0;
  for (int guard = 0; guard < 10'000'000; ++guard) {
    const size_t n = std::min(chunk, input.size() - at);
    size_t used = 0, made = 0;
    const auto progress = walk.run(input.data() + at, n, used, room.data(), room.size(), made, at + n == input.size());
    at += used;
    w.out.insert(w.out.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(made));
    if (progress == quelp_walk::Walk::Progress::done) break;
  }
  w.verdict = walk.verdict();
  return w;
}

void expect_fixture(const Fixture& f, const quelp_walk::Verdict& v, const Bytes& out, const std::string& how) {
  SCOPED_TRACE(f.name + " " + how);
  EXPECT_EQ(quelp_walk::ending_name(v.ending), f.ending) << quelp_walk::describe(v);
  EXPECT_EQ(v.streams, f.streams);
  EXPECT_EQ(out.size(), f.made);
  ASSERT_GE(out.size(), f.begins.size());
  EXPECT_TRUE(std::equal(f.begins.begin(), f.begins.end(), out.begin()));
}

TEST(Walk, EveryFixtureGivesItsVerdictWholeAndInChunksOfAnySize) {
  const auto all = fixtures();
  ASSERT_GE(all.size(), 15u);
  for (const Fixture& f : all) {
    Bytes out;
    const auto v = quelp_walk::walk_memory(f.input.data(), f.input.size(), {}, &out);
    expect_fixture(f, v, out, "whole");
    // Holding nothing, the walk reads the input again for the forms, then
    // with them: the same verdict, each byte given once.
    quelp_walk::Options holding_nothing;
    holding_nothing.hold_limit = 0;
    Bytes again;
    const auto reread = quelp_walk::walk_memory(f.input.data(), f.input.size(), holding_nothing, &again);
    expect_fixture(f, reread, again, "read again");
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{4096}})
      for (const size_t room : {size_t{1}, size_t{777}}) {
        const Walked w = walk_in_chunks(f.input, chunk, room);
        expect_fixture(f, w.verdict, w.out, "chunks of " + std::to_string(chunk) + ", room " + std::to_string(room));
      }
  }
}

// The library's walking decoder, fed `chunk` bytes at a time into 100
// bytes of room: its result as the library numbers it.
int library_result_for(const std::string& ending) {
  if (ending == "clean" || ending == "trailing_zeros") return LZ_OK;
  if (ending == "cut_short") return LZ_TRUNCATED;
  if (ending == "crc_mismatch") return LZ_CRC_MISMATCH;
  if (ending == "no_stream" || ending == "ambiguous") return LZ_WRONG_FORM;
  return LZ_DAMAGED;
}

TEST(Walk, TheLibrarysWalkingDecoderGivesEveryFixturesVerdict) {
  for (const Fixture& f : fixtures()) {
    for (const uint64_t length : {uint64_t{LZ_UNKNOWN_LENGTH}, uint64_t{f.input.size()}}) {
      SCOPED_TRACE(f.name + (length == LZ_UNKNOWN_LENGTH ? "" : ", length told"));
      LZ_DECODER* decoder = LZ_DECODER_CREATE_WALK(LZ_FIND_FORM, length);
      ASSERT_NE(decoder, nullptr);
      EXPECT_STREQ(LZ_DECODER_VERDICT(decoder), "");
      Bytes out;
      uint8_t room[100];
      size_t at = 0;
      int result = LZ_NEEDS_INPUT;
      while (result == LZ_NEEDS_INPUT || result == LZ_OUTPUT_FULL) {
        const size_t n = std::min<size_t>(5, f.input.size() - at);
        size_t used = 0, made = 0;
        result = LZ_DECODE_CHUNK(decoder, f.input.data() + at, n, &used, room, sizeof room, &made, at + n == f.input.size());
        at += used;
        out.insert(out.end(), room, room + made);
      }
      EXPECT_EQ(result, library_result_for(f.ending)) << LZ_DECODER_VERDICT(decoder);
      EXPECT_EQ(out.size(), f.made);
      EXPECT_FALSE(std::string(LZ_DECODER_VERDICT(decoder)).empty());
      EXPECT_EQ(LZ_DECODER_TRAILING(decoder), f.ending == "trailing_bytes" ? 13u : 0u);
      size_t used = 0, made = 0;
      EXPECT_EQ(LZ_DECODE_CHUNK(decoder, room, 1, &used, room, 1, &made, 1), result == LZ_OK ? LZ_OK : LZ_STOPPED);
      EXPECT_EQ(used, 0u);
      LZ_DECODER_FREE(decoder);
    }
  }
}

struct Ran {
  int status = -1;
  Bytes out;
};

Ran shell(const std::string& command, const TempDir& dir) {
  const std::string out_path = dir.path("stdout");
  const int raw = std::system((command + " > '" + out_path + "' 2>/dev/null").c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out_path)};
}

int status_for(const std::string& ending) {
  if (ending == "clean" || ending == "trailing_zeros") return 0;
  return ending == "trailing_bytes" ? 2 : 1;
}

TEST(Walk, QlpGivesEveryFixturesVerdictFromAFileAPipeTestingAndListing) {
  TempDir dir;
  const std::string qlp = QLP_BINARY;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string file = FIXTURES + f.name + ".q";
    const int status = status_for(f.ending);
    for (const std::string& command : {qlp + " -dc '" + file + "'", "cat '" + file + "' | " + qlp + " -dc",
                                       qlp + " -dc --keep-partial '" + file + "'"}) {
      const Ran r = shell(command, dir);
      EXPECT_EQ(r.status, status) << command;
      if (status == 1) continue;  // what came out before the failure is not the verdict's to say
      EXPECT_EQ(r.out.size(), f.made) << command;
      EXPECT_TRUE(r.out.size() >= f.begins.size() && std::equal(f.begins.begin(), f.begins.end(), r.out.begin()))
          << command;
    }
    EXPECT_EQ(shell(qlp + " -t '" + file + "'", dir).status, status);
    EXPECT_EQ(shell(qlp + " -l '" + file + "'", dir).status, status);
    EXPECT_EQ(shell(qlp + " -lv '" + file + "'", dir).status, status);
  }
}

// Members of ~2,300 bytes in turn in the CRC form and the plain form.
Bytes members(size_t n, Bytes& data) {
  Bytes all;
  for (size_t k = 0; k < n; ++k) {
    const Bytes piece = repetitive_bytes(2300, static_cast<uint32_t>(k + 1));
    data.insert(data.end(), piece.begin(), piece.end());
    Bytes stream(quelp_memory::encode_bound(piece.size()));
    size_t written = 0;
    EXPECT_EQ(quelp_memory::encode(static_cast<int16_t>(k % 2), piece.data(), piece.size(), stream.data(),
                                   stream.size(), &written),
              quelp_memory::ok);
    all.insert(all.end(), stream.begin(), stream.begin() + static_cast<ptrdiff_t>(written));
  }
  return all;
}

TEST(Walk, AThousandMembersOfBothFormsComeOutWholeOnePassEachWay) {
  Bytes data;
  const Bytes all = members(1000, data);
  Bytes out;
  std::vector<quelp_walk::StreamFound> streams;
  const auto v = quelp_walk::walk_memory(all.data(), all.size(), {}, &out, &streams);
  EXPECT_EQ(v.ending, Ending::clean) << quelp_walk::describe(v);
  EXPECT_EQ(v.streams, 1000u);
  ASSERT_EQ(streams.size(), 1000u);
  for (size_t k = 0; k < streams.size(); ++k) ASSERT_EQ(streams[k].form, static_cast<int>(k % 2)) << k;
  EXPECT_TRUE(out == data);
  const Walked w = walk_in_chunks(all, 65536, 65536);
  EXPECT_EQ(w.verdict.ending, Ending::clean) << quelp_walk::describe(w.verdict);
  EXPECT_TRUE(w.out == data);
}

TEST(Walk, AToldFormReadsOnlyThatForm) {
  Bytes data;
  const Bytes all = members(4, data);
  const Walked told = walk_in_chunks(all, 100, 100, 0);  // the first member is plain, the second not
  EXPECT_EQ(told.verdict.ending, Ending::resumes) << quelp_walk::describe(told.verdict);
  EXPECT_EQ(told.verdict.streams, 1u);
}

}  // namespace

namespace {

Bytes plain_stream(const Bytes& data) {
  Bytes stream(quelp_memory::encode_bound(data.size()));
  size_t written = 0;
  EXPECT_EQ(quelp_memory::encode(0, data.data(), data.size(), stream.data(), stream.size(), &written),
            quelp_memory::ok);
  stream.resize(written);
  return stream;
}

// The CRC reading of `stream`: how many bytes it takes when it decodes whole
// with zero padding (its word aside), else 0.
size_t crc_reading_ends_after(const Bytes& stream) {
  quelp_engine::StreamDecoder decoder;
  decoder.start(1);
  std::vector<uint8_t> room(1 << 16);
  size_t at = 0;
  try {
    for (;;) {
      size_t used = 0, made = 0;
      const auto p = decoder.run(stream.data() + at, stream.size() - at, used, room.data(), room.size(), made, true);
      at += used;
      if (p == quelp_engine::StreamDecoder::Progress::done) break;
    }
  } catch (const EngineFailure& f) {
    if (f.kind != Failure::crc_mismatch) return 0;
  }
  return decoder.padding_is_zero() ? static_cast<size_t>(decoder.consumed()) : 0;
}

}  // namespace

// A plain stream whose first bytes, read in the CRC form, are a stream too:
// it decodes whole, with zero padding and a matching word (its size field's
// low half is the CRC of what that reading takes, chosen by the data's
// length). That reading leaves bytes that are no stream; the plain reading
// accounts for the whole input and is the one taken.
TEST(Walk, APlainStreamWhoseCRCReadingAlsoFitsIsReadPlain) {
  // Two first bytes whose codes start the stream with the bytes 01 00: the
  // CRC reading's size is then 65,536 and more.
  Bytes data;
  for (int b = 0; b < 65536 && data.empty(); ++b) {
    Bytes head = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8)};
    const Bytes body = repetitive_bytes(64, 1);
    head.insert(head.end(), body.begin(), body.end());
    const Bytes s = plain_stream(head);
    if (s[4] == 1 && s[5] == 0) data = head;
  }
  ASSERT_FALSE(data.empty());
  Bytes stream;
  for (uint32_t seed = 1; seed < 400 && stream.empty(); ++seed) {
    Bytes candidate(data.begin(), data.begin() + 2);
    const Bytes body = random_bytes(5 * 65536 - 3, seed);  // 4 * 65536 + 65535 bytes in all
    candidate.insert(candidate.end(), body.begin(), body.end());
    const size_t ends = crc_reading_ends_after(plain_stream(candidate));
    if (ends == 0) continue;
    // The length whose low half is the CRC of the bytes that reading takes.
    const Bytes first = plain_stream(candidate);
    uint16_t crc = 0;
    quelp_engine::crc_fold_block(crc, first.data() + 2, ends - 2);
    candidate.resize(4 * 65536 + crc);
    const Bytes s = plain_stream(candidate);
    if (crc_reading_ends_after(s) != ends || s.size() <= ends) continue;
    uint16_t again = 0;
    quelp_engine::crc_fold_block(again, s.data() + 2, ends - 2);
    if (again != static_cast<uint16_t>(s[0] | s[1] << 8)) continue;
    stream = s;
    data = candidate;
  }
  ASSERT_FALSE(stream.empty()) << "no such stream found";
  Bytes out;
  std::vector<quelp_walk::StreamFound> streams;
  const auto v = quelp_walk::walk_memory(stream.data(), stream.size(), {}, &out, &streams);
  EXPECT_EQ(v.ending, Ending::clean) << quelp_walk::describe(v);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].form, 0);
  EXPECT_TRUE(out == data);
  const Walked chunked = walk_in_chunks(stream, 4096, 4096);
  EXPECT_EQ(chunked.verdict.ending, Ending::clean) << quelp_walk::describe(chunked.verdict);
  EXPECT_TRUE(chunked.out == data);
}
