// What qlp does to one input. See work.h.

#include "work.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "../engine/common/codec_state.h"
#include "../engine/decode/decoder.h"
#include "../engine/encode/encoder.h"
#include "../engine/common/stream.h"
#include "../engine/encode/stream_encoder.h"
#include "input.h"
#include "platform.h"
#include "progress.h"
#include "rescue.h"
#include "target.h"
#include "walk_step.h"

namespace qlp {

namespace {

// The largest size a uint32_t holds. One byte more, 0x100000000, would become 0 in the cast handed
// to the stream encoder, so larger sizes are refused before it.
constexpr uint64_t LARGEST_INPUT = 0xFFFFFFFF;

// ---- Encoding --------------------------------------------------------------

// The whole input from `in` into `out`; nothing, or the failure.
// `written`: the stream's bytes.
std::optional<Failure> encode_into(quelp_stream::Source& in, FILE* out, int16_t form, bool threads, uint64_t& written) {
  const auto state = std::make_unique<quelp_engine::CodecState>();
  state->VERSION_1 = form;
  quelp_engine::RunOptions options;
  options.texts = false;
  options.workers = threads ? -1 : 0;
  quelp_stream::Sink sink(out);
  try {
    quelp_engine::encode_stream(*state, in, sink, options);
  } catch (const EngineFailure& failure) {
    return failure.kind;
  }
  // Set only on success; after a failure the caller's value stands.
  written = sink.bytes_written();
  return std::nullopt;
}

// Standard input of exactly `size` bytes, encoded as it comes into `out`
// (seekable in the CRC form, whose word is written over the start last).
std::string encode_as_it_comes(FILE* in, uint64_t size, FILE* out, int16_t form) {
  if (size > LARGEST_INPUT) return failure_text(Failure::too_large);
  const auto encoder = std::make_unique<quelp_engine::StreamEncoder>();
  encoder->start(form, static_cast<uint32_t>(size));
  std::vector<uint8_t> chunk(CHUNK), room(CHUNK);
  size_t have = 0, at = 0;
  bool ended = false;
  try {
    for (;;) {
      // The encoder may take fewer bytes than it is offered, so the chunk is refilled only once
      // `at` has reached `have`. After the end nothing more is read, and run() is called with no
      // input until it says done.
      if (at == have && !ended) {
        have = std::fread(chunk.data(), 1, chunk.size(), in);
        at = 0;
        // A short read is not the end, only an empty one is. An error after some bytes is still
        // seen here, since the stream's error flag stays set.
        ended = have == 0;
        if (ended && std::ferror(in)) return failure_text(Failure::read_error);
      }
      size_t used = 0, made = 0;
      const auto progress = encoder->run(chunk.data() + at, have - at, used, room.data(), room.size(), made, ended);
      at += used;
      // Written before `progress` is looked at, as the call that says done may have made bytes
      // too.
      if (made != 0 && std::fwrite(room.data(), 1, made, out) != made) return failure_text(Failure::write_error);
      if (progress == quelp_engine::StreamEncoder::Progress::done) break;
    }
  } catch (const quelp_engine::StreamEncoder::WrongSize&) {
    return "not the " + std::to_string(size) + " bytes given with --size";
  }
  // The CRC is complete only after the last byte. Its low byte goes first: 0xF67D is written as 7D
  // F6. This leaves the file position at 2, which is no measure of the stream's length.
  if (form != 0) {
    const uint8_t word[2] = {static_cast<uint8_t>(encoder->crc()), static_cast<uint8_t>(encoder->crc() >> 8)};
    if (std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(word, 1, 2, out) != 2)
      return failure_text(Failure::write_error);
  }
  // Pushes out what stdio still buffers, so that a late write error is reported and size_of(),
  // which asks the file system, counts every byte.
  return std::fflush(out) == 0 ? "" : failure_text(Failure::write_error);
}

// The size by fstat, whatever the file position; 0 if fstat fails, which looks the same as an
// empty file.
uint64_t size_of(FILE* f) {
  struct stat st {};
  return fstat(QLP_FILENO(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The run of a compression: the input, whole or as it comes, into the
// target; the failure's text, or nothing. `sizes` gets the input's and the
// stream's.
std::string encode_input(const Job& job, const Options& o, Input& in, FILE* target, uint64_t& input_size,
                         uint64_t& stream_size) {
  // Any form other than 0 becomes 1, the CRC form.
  const auto form = static_cast<int16_t>(o.form == 0 ? 0 : 1);
  // The encoder must be told the size before the first byte. With --size a stream can be encoded
  // as it is read; without it the stream is spooled first, to learn its size.
  if (in.is_stream && o.size) {
    input_size = *o.size;
    std::string failure = encode_as_it_comes(in.file, *o.size, target, form);
    stream_size = size_of(target);
    return failure;
  }
  std::optional<Failure> failure;
  if (in.is_stream) {
    Spool s;
    if (!spool(in.file, s)) return failure_text(Failure::read_error);
    input_size = s.size;
    failure = encode_into(*source_of(s), target, form, job.threads, stream_size);
  } else {
    input_size = static_cast<uint64_t>(in.st.st_size);
    quelp_stream::Source source(in.file);
    const ProgressBar bar(job.progress, in.name, QLP_FILENO(in.file), input_size);
    failure = encode_into(source, target, form, job.threads, stream_size);
  }
  return failure ? failure_text(*failure) : "";
}

// A source, a target, the run, the commit.
Report compress(const Job& job, const Options& o) {
  // Each step gets the report and ends the run by returning false. may_write() is asked before the
  // target is opened, and commit_target() is reached only when both the encoding and deliver()
  // have succeeded.
  Report r;
  Input in;
  if (!open_input(job.input, in, r)) return r;
  Target target;
  if (!name_compressed_target(job, o, in, target, r) || !may_write(target, o, in, r)) return r;
  if (!open_target(target, in.name, r)) return r;
  uint64_t input_size = 0, stream_size = 0;
  std::string failure = encode_input(job, o, in, target.file, input_size, stream_size);
  if (failure.empty())
    if (const auto delivered = deliver(target)) failure = failure_text(*delivered);
  if (!failure.empty()) {
    say(r, ERROR_STATUS, in.name, failure);
    return r;
  }
  if (!commit_target(target, in, job.input, o, r)) return r;
  if (o.verbosity >= 2) {
    char text[128];
    // Output over input: 3 bytes that become 8 give 2.667. An empty input gives 0.000 instead of a
    // division by zero.
    std::snprintf(text, sizeof text, "%" PRIu64 " -> %" PRIu64 " bytes (%.3f)", input_size, stream_size,
                  input_size == 0 ? 0.0 : static_cast<double>(stream_size) / static_cast<double>(input_size));
    say(r, OK, in.name, std::string(text) + (target.to_stdout() ? "" : " -- written to " + target.path));
  }
  return r;
}

}  // namespace

// Picks the run by mode. Decompressing and testing share one function, which gets the options
// whole and so can still tell them apart by the mode.
Report run_job(const Job& job, const Options& options) {
  switch (options.mode) {
    case Mode::compress:
      return compress(job, options);
    case Mode::decompress:
    case Mode::test:
      return decompress(job, options);
    case Mode::repair:
      return repair(job, options);
    // Leaves the switch for the return below it, so that every path returns a report, even for a
    // value outside the enumeration.
    case Mode::list:
      break;
  }
  return list(job, options);
}

}  // namespace qlp
