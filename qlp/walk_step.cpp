// qlp's reading of compressed inputs. See walk_step.h.

#include "walk_step.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "../engine/run/memory.h"
#include "../engine/walk/walk.h"
#include "input.h"
#include "platform.h"
#include "progress.h"
#include "rescue.h"
#include "target.h"

namespace qlp {

namespace {

using quelp_walk::Ending;
using quelp_walk::StreamFound;
using quelp_walk::Verdict;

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

// The input's bytes, to read from the start as often as the walk needs: a
// file in memory when no progress bar watches its position, standard input
// spooled whole, else the file itself.
struct InputBytes {
  Spool spool;
  Mapping mapped;
  Rereadable bytes;
  // False after saying why standard input could not be held.
  bool open(bool progress, Input& in, Report& r) {
    if (in.is_stream && !qlp::spool(in.file, spool)) {
      say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
      return false;
    }
    bytes = rereadable(in, spool);
    if (in.is_stream || progress || bytes.length == 0) return true;
    if (bytes.length <= HELD_AT_MOST) {
      if (const uint8_t* data = held_whole(in.file, bytes.length)) bytes = {nullptr, data, bytes.length};
      return true;
    }
    mapped.map(in.file, bytes.length);
    if (mapped.data != nullptr) bytes = {nullptr, mapped.data, mapped.size};
    return true;
  }
  // All the bytes, as they are, to `out`; false when a write failed.
  bool copy_to(FILE* out) {
    bytes.seek(0);
    std::vector<uint8_t> chunk(CHUNK);
    for (size_t n; (n = bytes.read(chunk.data(), chunk.size())) != 0;)
      if (std::fwrite(chunk.data(), 1, n, out) != n) return false;
    return std::fflush(out) == 0;
  }
};

// The input's streams through the walk into `out` (null: nowhere).
quelp_walk::WalkResult walk_streams(InputBytes& input, int form, FILE* out) {
  quelp_walk::Options options;
  options.form = form;
  options.length = input.bytes.length;
  const quelp_walk::Rereadable bytes{[&](uint8_t* to, size_t n) { return input.bytes.read(to, n); },
                                     [&] { input.bytes.seek(0); }, [&] { return input.bytes.failed; }};
  quelp_walk::Sink sink;
  if (out != nullptr) sink = [out](const uint8_t* data, size_t n) { return std::fwrite(data, 1, n, out) == n; };
  return quelp_walk::walk_input(bytes, options, sink);
}

// How the streams' forms were found, in a few words.
std::string forms_said(const std::vector<StreamFound>& streams) {
  if (streams.empty()) return "";
  if (streams.size() == 1)
    return std::string(quelp_walk::form_name(streams[0].form)) + ", " + quelp_walk::found_text(streams[0].found);
  size_t crc = 0;
  for (const StreamFound& s : streams) crc += s.form == 1 ? 1 : 0;
  const size_t plain = streams.size() - crc;
  std::string text = std::to_string(streams.size()) + " streams";
  if (crc == 0 || plain == 0) return text + ", all in the " + quelp_walk::form_name(crc != 0 ? 1 : 0);
  return text + ": " + std::to_string(crc) + " in the CRC form, " + std::to_string(plain) + " in the plain form";
}

// The verdict's line for a walk that failed, with its advice.
std::string failure_said(const Verdict& v, const Options& o) {
  std::string text = quelp_walk::describe(v);
  if (quelp_memory::result_of(v) == quelp_memory::wrong_form) {
    if (o.form < 0) text += ": give --crc or --no-crc";
  } else if (v.ending == Ending::crc_mismatch) {
    text += " (--repair looks for one flipped bit or changed byte)";
  }
  return text;
}

// Trailing bytes after the last stream: a warning, the data written.
void say_trailing(const Verdict& v, const std::string& name, Report& r) {
  if (v.ending == Ending::trailing_bytes)
    say(r, WARNING, name,
        "decompression OK, trailing garbage ignored (" + std::to_string(v.trailing) + " bytes at offset " +
            std::to_string(v.at) + ")");
}

// A plain-form stream has no check: its damage shows where decoding breaks.
void say_where_damage_lies(const Verdict& v, InputBytes& input, const std::string& name, Report& r) {
  if (v.ending != Ending::damaged || v.form < 0 || input.bytes.memory == nullptr) return;
  say(r, OK, name,
      where_damage_lies(input.bytes.memory + v.at, static_cast<size_t>(input.bytes.length - v.at), v.form, v.at));
}

}  // namespace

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
  InputBytes input;
  if (!input.open(job.progress && !in.is_stream, in, r)) return r;
  if (!open_target(target, in.name, r)) return r;
  const bool testing = target.kind == Target::Kind::nowhere;
  quelp_walk::WalkResult w;
  {
    const ProgressBar bar(job.progress && !in.is_stream, in.name, QLP_FILENO(in.file),
                          static_cast<uint64_t>(in.st.st_size));
    w = walk_streams(input, o.form, testing ? nullptr : target.file);
  }
  if (w.read_failed) {
    say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
    return r;
  }
  const Verdict& v = w.verdict;
  // As zcat -f: with -f, to standard output, what is no stream goes
  // through as it is.
  if (v.ending == Ending::no_stream && o.force && target.kind == Target::Kind::direct) {
    if (!input.copy_to(target.file) || deliver(target)) say(r, ERROR_STATUS, in.name, failure_text(Failure::write_error));
    return r;
  }
  std::optional<Failure> failure;
  if (w.sink_failed) failure = Failure::write_error;
  if (!failure && !v.failed()) failure = deliver(target);
  if (failure || v.failed()) {
    say(r, ERROR_STATUS, in.name, failure ? failure_text(*failure) : failure_said(v, o));
    if (!failure && (o.verbosity >= 2 || o.keep_partial)) say_where_damage_lies(v, input, in.name, r);
    if (o.keep_partial && target.kind == Target::Kind::file && !failure) {
      std::string error;
      if (target.temp.commit(likeness_of(in), o.force || target.overwrite, error))
        say(r, OK, target.path, "kept what was decoded before the failure (--keep-partial)");
    }
    return r;
  }
  const std::string said = o.form >= 0 && w.streams.size() == 1
                               ? std::string(quelp_walk::form_name(o.form)) + ", as told"
                               : forms_said(w.streams);
  if (o.verbosity >= 2 && !testing) say(r, OK, in.name, said);
  say_trailing(v, in.name, r);
  if (testing) {
    if (o.verbosity >= 1) say(r, OK, in.name, "OK, " + said);
    return r;
  }
  if (!commit_target(target, in, job.input, o, r)) return r;
  if (o.verbosity >= 2 && target.kind == Target::Kind::file) say(r, OK, in.name, "written to " + target.path);
  return r;
}

namespace {

// One line of a listing.
std::string listing_line(const char* form, const char* sure, uint64_t compressed, const std::string& uncompressed,
                         uint64_t size, const std::string& crc, const std::string& name) {
  char ratio[16] = "-";
  if (uncompressed != "?" && size != 0)
    std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(compressed) / static_cast<double>(size));
  char line[128];
  std::snprintf(line, sizeof line, "%-5s %-9s %12" PRIu64 " %12s %6s  %-4s  ", form, sure, compressed,
                uncompressed.c_str(), ratio, crc.c_str());
  return line + name + "\n";
}

const char* form_column(int form) { return form == 1 ? "crc" : form == 0 ? "plain" : "?"; }

const char* sure_column(quelp_walk::Found found) {
  switch (found) {
    case quelp_walk::Found::told:
      return "told";
    case quelp_walk::Found::crc_matches:
      return "certain";
    case quelp_walk::Found::only_fit:
      return "likely";
  }
  return "";
}

std::string crc_column(const StreamFound& s) {
  if (s.form != 1) return "-";
  char text[8];
  std::snprintf(text, sizeof text, "%04x", s.word);
  return text;
}

}  // namespace

Report list(const Job& job, const Options& o) {
  Report r;
  Input in;
  if (!open_input(job.input, in, r)) return r;
  InputBytes input;
  if (!input.open(false, in, r)) return r;
  const quelp_walk::WalkResult w = walk_streams(input, o.form, nullptr);
  if (w.read_failed) {
    say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
    return r;
  }
  const Verdict& v = w.verdict;
  const uint64_t length = input.bytes.length;
  if (v.failed()) {
    r.listing = listing_line("?", "-", length, "?", 0, "-", in.name);
    say(r, ERROR_STATUS, in.name, failure_said(v, o));
    return r;
  }
  const size_t n = w.streams.size();
  uint64_t sum = 0;
  bool one_form = true;
  for (size_t k = 0; k < n; ++k) {
    const StreamFound& s = w.streams[k];
    sum += s.size;
    one_form = one_form && s.form == w.streams[0].form;
    if (o.verbosity >= 2 && n > 1)
      r.listing += listing_line(form_column(s.form), sure_column(s.found), s.length, std::to_string(s.size), s.size,
                                crc_column(s), in.name + " (stream " + std::to_string(k + 1) + " of " + std::to_string(n) + ")");
  }
  const StreamFound& first = w.streams[0];
  r.listing += listing_line(one_form ? form_column(first.form) : "mixed", n == 1 ? sure_column(first.found) : "decoded",
                            length, std::to_string(sum), sum, n == 1 ? crc_column(first) : "-", in.name);
  say_trailing(v, in.name, r);
  return r;
}

std::string listing_header() {
  char line[128];
  std::snprintf(line, sizeof line, "%-5s %-9s %12s %12s %6s  %-4s  %s\n", "form", "sure", "compressed",
                "uncompressed", "ratio", "crc", "name");
  return line;
}

}  // namespace qlp
