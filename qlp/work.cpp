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
#include "../engine/run/form_guess.h"
#include "../engine/common/stream.h"
#include "../engine/encode/stream_encoder.h"
#include "input.h"
#include "platform.h"
#include "progress.h"
#include "rescue.h"
#include "target.h"

namespace qlp {

namespace {

constexpr uint64_t LARGEST_INPUT = 0xFFFFFFFF;

// ---- The form --------------------------------------------------------------

quelp_form::Facts facts_of(Rereadable& bytes) {
  bytes.rewind();
  std::vector<uint8_t> chunk(CHUNK);
  uint8_t first[6] = {};
  size_t first_size = 0;
  uint16_t crc = 0;
  uint64_t at = 0;
  for (size_t n; (n = bytes.read(chunk.data(), chunk.size())) != 0; at += n) {
    for (size_t i = 0; i < n && at + i < 6; ++i) first[first_size++] = chunk[i];
    const size_t skip = at >= 2 ? 0 : static_cast<size_t>(std::min<uint64_t>(2 - at, n));
    quelp_engine::crc_fold_block(crc, chunk.data() + skip, n - skip);
  }
  bytes.rewind();
  return quelp_form::facts_from(first, first_size, at, crc);
}

// The form of the stream with these facts, decoding each reading that
// could fit when the CRC does not settle it (`decode` false: from the facts
// alone).
quelp_form::Choice find_form(Rereadable& bytes, const quelp_form::Facts& facts, bool decode) {
  if (facts.crc_matches || !decode) return quelp_form::choose_without_decoding(facts);
  quelp_form::Fit fits[2];
  for (int form = 0; form < 2; ++form) {
    if (!quelp_form::plausible(facts, form)) continue;
    bytes.rewind();
    fits[form] = quelp_form::decode_fit(form, [&](uint8_t* to, size_t n) { return bytes.read(to, n); });
  }
  bytes.rewind();
  return quelp_form::choose(facts, fits);
}

const char* form_name(int form) { return form == 1 ? "CRC form" : "plain form"; }

std::string form_said(int form, const quelp_form::Choice& c, bool told) {
  if (told) return std::string(form_name(form)) + ", as told";
  return std::string(form_name(form)) + ", " + quelp_form::sure_text(c.sure) + " (" + c.why + ")";
}

// The form to decode with: told, or found; -1 after saying why there is none.
int form_to_decode(const Options& o, Rereadable& bytes, const std::string& name, Report& r, std::string& said) {
  if (o.form >= 0) {
    said = form_said(o.form, {}, true);
    return o.form;
  }
  const quelp_form::Choice c = find_form(bytes, facts_of(bytes), true);
  if (bytes.failed) {
    say(r, ERROR_STATUS, name, failure_text(Failure::read_error));
    return -1;
  }
  if (c.form < 0) {
    say(r, ERROR_STATUS, name,
        std::string("cannot tell the form (") + c.why + "): give --crc or --no-crc");
    return -1;
  }
  said = form_said(c.form, c, false);
  return c.form;
}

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
      if (at == have && !ended) {
        have = std::fread(chunk.data(), 1, chunk.size(), in);
        at = 0;
        ended = have == 0;
        if (ended && std::ferror(in)) return failure_text(Failure::read_error);
      }
      size_t used = 0, made = 0;
      const auto progress = encoder->run(chunk.data() + at, have - at, used, room.data(), room.size(), made, ended);
      at += used;
      if (made != 0 && std::fwrite(room.data(), 1, made, out) != made) return failure_text(Failure::write_error);
      if (progress == quelp_engine::StreamEncoder::Progress::done) break;
    }
  } catch (const quelp_engine::StreamEncoder::WrongSize&) {
    return "not the " + std::to_string(size) + " bytes given with --size";
  }
  if (form != 0) {
    const uint8_t word[2] = {static_cast<uint8_t>(encoder->crc()), static_cast<uint8_t>(encoder->crc() >> 8)};
    if (std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(word, 1, 2, out) != 2)
      return failure_text(Failure::write_error);
  }
  return std::fflush(out) == 0 ? "" : failure_text(Failure::write_error);
}

uint64_t size_of(FILE* f) {
  struct stat st {};
  return fstat(QLP_FILENO(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The run of a compression: the input, whole or as it comes, into the
// target; the failure's text, or nothing. `sizes` gets the input's and the
// stream's.
std::string encode_input(const Job& job, const Options& o, Input& in, FILE* target, uint64_t& input_size,
                         uint64_t& stream_size) {
  const auto form = static_cast<int16_t>(o.form == 0 ? 0 : 1);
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
    std::snprintf(text, sizeof text, "%" PRIu64 " -> %" PRIu64 " bytes (%.3f)", input_size, stream_size,
                  input_size == 0 ? 0.0 : static_cast<double>(stream_size) / static_cast<double>(input_size));
    say(r, OK, in.name, std::string(text) + (target.to_stdout() ? "" : " -- written to " + target.path));
  }
  return r;
}

// ---- Decoding, testing, listing ---------------------------------------------

// The stream from `in` into `out` in that form; nothing, or the failure.
// What one stream's decoding did.
struct Decoded {
  std::optional<Failure> failure;
  uint64_t length = 0;     // the stream's bytes (other bytes may follow it)
  uint64_t made = 0;       // the bytes it decoded, also before a failure
  uint32_t announced = 0;  // the size its header gives
  bool padding_zero = false;  // the last byte's unused bits are zero
};

Decoded decode_into(quelp_stream::Source& in, FILE* out, int16_t form) {
  const auto state = std::make_unique<quelp_engine::CodecState>();
  state->VERSION_1 = form;
  quelp_stream::Sink sink(out);
  Decoded d;
  try {
    quelp_engine::decode_stream(*state, in, sink, false);
  } catch (const EngineFailure& failure) {
    d.failure = failure.kind;
  }
  d.length = state->last_record.stream_length;
  d.padding_zero = state->last_record.padding_zero;
  d.made = sink.bytes_written();
  d.announced = state->TEXTSIZE;
  return d;
}

// Files up to this size are read whole into memory the thread keeps for
// its next file; larger ones are mapped. Unmapping a file stops every
// thread of the process to flush its view of memory: on a thousand small
// files decoded on nine threads, that cost more than reading them.
constexpr uint64_t HELD_AT_MOST = 16u << 20;

// The whole file into this thread's buffer; null when it could not be read.
const uint8_t* held_whole(FILE* f, uint64_t length) {
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < length) buffer.resize(static_cast<size_t>(length));
  if (std::fread(buffer.data(), 1, static_cast<size_t>(length), f) != length) {
    std::rewind(f);
    return nullptr;
  }
  return buffer.data();
}

// The bytes of a file of streams as the decoding reads them, from any
// stream's start: a file in memory when no progress bar watches its
// position (finding the form and decoding then read the same bytes),
// standard input held whole, else the file, read from where it is sought.
struct StreamBytes {
  Spool spool;
  Mapping mapped;
  Rereadable bytes;
  // False after saying why standard input could not be held.
  bool open(const Job& job, Input& in, Report& r) {
    if (in.is_stream && !qlp::spool(in.file, spool)) {
      say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
      return false;
    }
    bytes = rereadable(in, spool);
    if (in.is_stream || job.progress || bytes.length == 0) return true;
    if (bytes.length <= HELD_AT_MOST) {
      if (const uint8_t* data = held_whole(in.file, bytes.length)) bytes = {nullptr, data, bytes.length};
      return true;
    }
    mapped.map(in.file, bytes.length);
    if (mapped.data != nullptr) bytes = {nullptr, mapped.data, mapped.size};
    return true;
  }
  uint64_t length() const { return bytes.length; }
  // The bytes from `at` on.
  std::unique_ptr<quelp_stream::Source> source_at(uint64_t at) {
    bytes.seek(at);
    if (bytes.memory != nullptr)
      return std::make_unique<quelp_stream::Source>(bytes.memory + bytes.at, static_cast<size_t>(bytes.length - bytes.at));
    return std::make_unique<quelp_stream::Source>(bytes.file);
  }
  // All the bytes, as they are, to `out`; false when a write failed.
  bool copy_to(FILE* out) {
    bytes.seek(0);
    uint8_t chunk[64 * 1024];
    for (size_t n; (n = bytes.read(chunk, sizeof chunk)) != 0;)
      if (std::fwrite(chunk, 1, n, out) != n) return false;
    return std::fflush(out) == 0;
  }
  // True when nothing but zeros lies from `at` to the end.
  bool zeros_from(uint64_t at) {
    bytes.seek(at);
    uint8_t chunk[4096];
    for (size_t n; (n = bytes.read(chunk, sizeof chunk)) != 0;)
      for (size_t i = 0; i < n; ++i)
        if (chunk[i] != 0) return false;
    return true;
  }
  // The form of a file that is one stream cut short, when only one reading
  // says so; -1 otherwise.
  int cut_form() {
    if (length() == 0) return -1;
    const bool plausible[2] = {plausible_at(0, 0), plausible_at(0, 1)};
    return quelp_form::cut_form([&](uint8_t* to, size_t n) { return bytes.read(to, n); }, [&] { bytes.seek(0); },
                                plausible);
  }
  // The form of the stream at `at`: as told; else found on its own (its
  // CRC word, else a clean plain end); -1 when no stream starts there.
  int form_at(uint64_t at, const Options& o) {
    if (o.form >= 0) return plausible_at(at, o.form) ? o.form : -1;
    return quelp_form::member_form([&](uint8_t* to, size_t n) { return bytes.read(to, n); },
                                   [&] { bytes.seek(at); });
  }
  // A header at `at` whose size the rest of the file could hold, in this form.
  bool plausible_at(uint64_t at, int form) {
    bytes.seek(at);
    uint8_t header[6];
    const size_t got = bytes.read(header, sizeof header);
    return quelp_form::plausible(quelp_form::facts_from(header, got, length() - at, 0), form);
  }
};

// One stream of a file of streams: where it starts, its form, its run.
struct Member {
  uint64_t at = 0;
  int form = -1;
  Decoded decoded;
};

// What a file of streams held: its streams, and what came after the last.
struct Walk {
  enum class After { nothing, zeros, garbage, failure } after = After::nothing;
  std::vector<Member> members;
  bool first_not_found = false;  // the first stream is in neither form, tried in place
};

// The form is found by decoding in place: each reading is decoded straight
// into the output, which is cut back when the reading does not end cleanly.
// One decode per stream, where finding the form first takes two.
constexpr int FOUND_IN_PLACE = 2;

// An output that can be cut back to where a reading began: a file, or
// nowhere (-t); null for standard output, whose bytes are gone once written.
struct Undoable {
  FILE* file = nullptr;
  bool nowhere = false;
  // Where the next reading starts; -1 when it cannot be told.
  int64_t mark() const {
    if (nowhere) return 0;
    return std::fflush(file) == 0 ? static_cast<int64_t>(QLP_FTELL(file)) : -1;
  }
  bool cut_back(int64_t to) const {
    if (nowhere) return true;
    return to >= 0 && std::fflush(file) == 0 && QLP_FTRUNCATE(QLP_FILENO(file), to) == 0 &&
           QLP_FSEEK(file, to, SEEK_SET) == 0;
  }
};

// The stream at `at` decoded in place, in the first of these that holds: the
// CRC form when its word matches; the plain form when it ends cleanly (zero
// padding). A reading whose size the rest of the file cannot hold is not
// tried. The form -1, the output as it was, when neither reading holds. The
// first stream's plain reading is taken only when the CRC reading is not
// plausible: when both are, the whole file's form is found first.
Member decode_in_place(StreamBytes& stream, uint64_t at, const Undoable& out) {
  const int64_t start = out.mark();
  const bool crc_plausible = stream.plausible_at(at, 1);
  for (int form = 1; form >= 0; --form) {
    if (form == 1 ? !crc_plausible : !stream.plausible_at(at, 0) || (at == 0 && crc_plausible)) continue;
    Member m{at, form, decode_into(*stream.source_at(at), out.file, static_cast<int16_t>(form))};
    if (!m.decoded.failure && (form == 1 || m.decoded.padding_zero)) return m;
    if (!out.cut_back(start)) return {at, form, {Failure::write_error}};
  }
  return {at, -1, {}};
}

// How the first stream's form was found in place, as finding it first would
// have said it.
std::string found_in_place(const Member& first, uint64_t file_length) {
  if (first.decoded.length != file_length) return std::string(form_name(first.form)) + ", found for the first stream alone";
  return first.form == 1 ? "CRC form, certain (its CRC word matches)"
                         : "plain form, likely (only the plain reading uses the input exactly)";
}

// Stream after stream from the file's start, each in the form found for it
// (the first in `form`, or FOUND_IN_PLACE), decoded into `out`, until one
// fails or no stream starts where the last ended.
Walk walk_streams(StreamBytes& stream, int form, const Options& o, FILE* out, const Undoable& undo) {
  Walk walk;
  for (uint64_t at = 0;;) {
    Member m{at, form, {}};
    if (form == FOUND_IN_PLACE) {
      m = decode_in_place(stream, at, undo);
      if (m.form < 0 && at == 0) {
        walk.first_not_found = true;
        return walk;
      }
    } else {
      m.decoded = decode_into(*stream.source_at(at), out, static_cast<int16_t>(form));
    }
    if (m.form >= 0) {
      walk.members.push_back(m);
      if (m.decoded.failure) {
        walk.after = Walk::After::failure;
        return walk;
      }
      if ((at += m.decoded.length) >= stream.length()) return walk;
      if (stream.zeros_from(at)) {
        walk.after = Walk::After::zeros;
        return walk;
      }
      if ((form = undo.file != nullptr && o.form < 0 ? FOUND_IN_PLACE : stream.form_at(at, o)) >= 0) continue;
    }
    // No stream that ends starts here: one cut or damaged when a header
    // fits what is left (decoded, to say so), else bytes of no stream.
    form = stream.plausible_at(at, 1) ? 1 : stream.plausible_at(at, 0) ? 0 : -1;
    if (form < 0) {
      walk.after = Walk::After::garbage;
      return walk;
    }
  }
}

// The warning for what follows the last stream, when it is no stream.
void say_what_follows(const Walk& walk, uint64_t length, const std::string& name, Report& r) {
  const Member& last = walk.members.back();
  if (walk.after == Walk::After::zeros) say(r, WARNING, name, "decompression OK, trailing zero bytes ignored");
  if (walk.after == Walk::After::garbage)
    say(r, WARNING, name,
        "decompression OK, trailing garbage ignored (" + std::to_string(length - last.at - last.decoded.length) +
            " bytes)");
}

// A source, its form, a target, the run, the commit (or, after a failure,
// what --keep-partial keeps).
Report decompress(const Job& job, const Options& o) {
  Report r;
  Input in;
  if (!open_input(job.input, in, r)) return r;
  if (in.is_stream && is_terminal(in.file) && !o.force) {
    say(r, ERROR_STATUS, in.name, "compressed data not read from a terminal (use -f to force)");
    return r;
  }
  Target target;
  if (!name_decompressed_target(job, o, in, target, r) || !may_write(target, o, in, r)) return r;
  StreamBytes stream;
  if (!stream.open(job, in, r)) return r;
  const bool testing = target.kind == Target::Kind::nowhere;
  // Unless told, a file's form is found in place when its output can be
  // cut back: a CRC word that matches settles each stream as it decodes.
  const bool in_place = o.form < 0 && (target.kind == Target::Kind::file || testing);
  Undoable undo;
  Walk walk;
  std::string said;
  const auto walk_from = [&](int form) {
    const ProgressBar bar(job.progress && !in.is_stream, in.name, QLP_FILENO(in.file),
                          static_cast<uint64_t>(in.st.st_size));
    walk = walk_streams(stream, form, o, target.file, undo);
  };
  if (in_place) {
    if (!open_target(target, in.name, r)) return r;
    undo = {target.file, testing};
    walk_from(FOUND_IN_PLACE);
    if (!walk.first_not_found) said = found_in_place(walk.members[0], stream.length());
  }
  if (!in_place || walk.first_not_found) {
    // The first stream's form: the whole file's, as for one stream; when
    // that cannot be told, the first of several streams may still be found
    // alone, or one stream cut short in only one reading.
    Report unsure;
    int form = form_to_decode(o, stream.bytes, in.name, unsure, said);
    if (form < 0 && !stream.bytes.failed && (form = stream.form_at(0, o)) >= 0)
      said = std::string(form_name(form)) + ", found for the first stream alone";
    if (form < 0 && !stream.bytes.failed && (form = stream.cut_form()) >= 0)
      said = std::string(form_name(form)) + ", likely (only its reading is a stream cut short)";
    if (form < 0) {
      // As zcat -f: with -f, to standard output, what is no stream goes
      // through as it is.
      if (o.force && target.kind == Target::Kind::direct && !stream.bytes.failed) {
        if (!open_target(target, in.name, r)) return r;
        if (!stream.copy_to(target.file) || deliver(target))
          say(r, ERROR_STATUS, in.name, failure_text(Failure::write_error));
        return r;
      }
      r.note(unsure.severity);
      r.messages += unsure.messages;
      return r;
    }
    if (target.file == nullptr && !open_target(target, in.name, r)) return r;
    walk_from(form);
  }
  if (o.verbosity >= 2 && !testing) say(r, OK, in.name, said);
  say_what_follows(walk, stream.length(), in.name, r);
  const Member& last = walk.members.back();
  std::optional<Failure> failure = last.decoded.failure;
  if (!failure) failure = deliver(target);
  if (failure) {
    if (walk.members.size() > 1)
      said = std::string(form_name(last.form)) + " (stream " + std::to_string(walk.members.size()) + ")";
    // A cut stream says how much of it came out.
    const std::string how_much = *failure != Failure::truncated ? ""
                                 : ": " + std::to_string(last.decoded.made) + " of " + std::to_string(last.decoded.announced) +
                                       " bytes came out";
    say(r, ERROR_STATUS, in.name, failure_text(*failure) + how_much + " -- read in the " + said);
    // A cut stream has said where it ends; damage inside says where it shows.
    const bool damage = *failure == Failure::damaged || *failure == Failure::crc_mismatch;
    if (damage && (o.verbosity >= 2 || o.keep_partial) && stream.bytes.memory != nullptr)
      say(r, OK, in.name,
          where_damage_lies(stream.bytes.memory + last.at, static_cast<size_t>(stream.length() - last.at), last.form,
                            last.at) +
              (last.form == 1 ? " (--repair looks for one flipped bit or changed byte)" : ""));
    if (o.keep_partial && target.kind == Target::Kind::file) {
      std::string error;
      if (target.temp.commit(likeness_of(in), o.force || target.overwrite, error))
        say(r, OK, target.path, "kept what was decoded before the failure (--keep-partial)");
    }
    return r;
  }
  if (walk.members.size() > 1) said += ", " + std::to_string(walk.members.size()) + " streams";
  if (testing) {
    if (o.verbosity >= 1) say(r, OK, in.name, "OK, " + said);
    return r;
  }
  if (!commit_target(target, in, job.input, o, r)) return r;
  if (o.verbosity >= 2 && target.kind == Target::Kind::file) say(r, OK, in.name, "written to " + target.path);
  return r;
}

// One line of a listing.
std::string listing_line(const char* form, const char* sure, uint64_t compressed, const std::string& uncompressed,
                         uint64_t size, const char* crc, const std::string& name) {
  char ratio[16] = "-";
  if (uncompressed != "?" && size != 0)
    std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(compressed) / static_cast<double>(size));
  char line[128];
  std::snprintf(line, sizeof line, "%-5s %-9s %12" PRIu64 " %12s %6s  %-4s  ", form, sure, compressed,
                uncompressed.c_str(), ratio, crc);
  return line + name + "\n";
}

const char* form_column(int form) { return form == 1 ? "crc" : form == 0 ? "plain" : "?"; }

// The CRC word at `at`, as the listing shows it.
std::string crc_column(StreamBytes& stream, uint64_t at, int form) {
  uint8_t word[2] = {};
  stream.bytes.seek(at);
  if (form != 1 || stream.bytes.read(word, 2) != 2) return "-";
  char text[8];
  std::snprintf(text, sizeof text, "%04x", crc_word(word));
  return text;
}

// A file of several streams, or one that the facts alone cannot settle, is
// decoded stream by stream: its line gives their sum, and with -v a line
// for each stream comes before it. False when no stream ends cleanly.
bool list_streams(StreamBytes& stream, int form, const Options& o, const std::string& name, Report& r) {
  FILE* nowhere = std::fopen(QLP_NULL_DEVICE, "wb");
  if (nowhere == nullptr) return false;
  const Walk walk = walk_streams(stream, form, o, nowhere, {});
  std::fclose(nowhere);
  if (walk.after == Walk::After::failure) return false;
  const size_t n = walk.members.size();
  uint64_t sum = 0;
  bool one_form = true;
  for (size_t k = 0; k < n; ++k) {
    const Member& m = walk.members[k];
    sum += m.decoded.announced;
    one_form = one_form && m.form == walk.members[0].form;
    if (o.verbosity >= 2 && n > 1)
      r.listing += listing_line(form_column(m.form), o.form >= 0 ? "told" : "decoded", m.decoded.length,
                                std::to_string(m.decoded.announced), m.decoded.announced,
                                crc_column(stream, m.at, m.form).c_str(),
                                name + " (stream " + std::to_string(k + 1) + " of " + std::to_string(n) + ")");
  }
  const Member& first = walk.members[0];
  r.listing += listing_line(one_form ? form_column(first.form) : "mixed", o.form >= 0 ? "told" : "decoded",
                            stream.length(), std::to_string(sum), sum,
                            n == 1 ? crc_column(stream, 0, first.form).c_str() : "-", name);
  say_what_follows(walk, stream.length(), name, r);
  return true;
}

Report list(const Job& job, const Options& o) {
  Report r;
  Input in;
  if (!open_input(job.input, in, r)) return r;
  StreamBytes stream;
  if (!stream.open({job.input, false, false}, in, r)) return r;
  Rereadable& bytes = stream.bytes;
  const quelp_form::Facts facts = facts_of(bytes);
  quelp_form::Choice c;
  if (o.form >= 0) {
    c = {o.form, quelp_form::Sure::certain, "as told"};
  } else {
    c = find_form(bytes, facts, o.verbosity >= 2);
  }
  if (bytes.failed) {
    say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
    return r;
  }
  // A matching CRC word settles one stream without decoding it.
  if (!facts.crc_matches || o.form == 0) {
    const int first = c.form >= 0 ? c.form : stream.form_at(0, o);
    if (first >= 0 && list_streams(stream, first, o, in.name, r)) return r;
    if (bytes.failed) {
      say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
      return r;
    }
  }
  // One stream, from its facts (also one that does not decode).
  const int form = c.form;
  const uint32_t announced = form >= 0 ? facts.announced[form] : 0;
  r.listing = listing_line(form_column(form), o.form >= 0 ? "told" : quelp_form::sure_text(c.sure), facts.length,
                           form >= 0 ? std::to_string(announced) : "?", announced,
                           crc_column(stream, 0, form).c_str(), in.name);
  if (form < 0) say(r, WARNING, in.name, std::string("cannot tell the form (") + c.why + "): give --crc or --no-crc");
  return r;
}

}  // namespace

std::string listing_header() {
  char line[128];
  std::snprintf(line, sizeof line, "%-5s %-9s %12s %12s %6s  %-4s  %s\n", "form", "sure", "compressed",
                "uncompressed", "ratio", "crc", "name");
  return line;
}

Report run_job(const Job& job, const Options& options) {
  switch (options.mode) {
    case Mode::compress:
      return compress(job, options);
    case Mode::decompress:
    case Mode::test:
      return decompress(job, options);
    case Mode::repair:
      return repair(job, options);
    case Mode::list:
      break;
  }
  return list(job, options);
}

}  // namespace qlp
