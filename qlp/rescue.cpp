// qlp --repair. See rescue.h.

#include "rescue.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "../engine/common/crc.h"
#include "../engine/common/format.h"
#include "../engine/rescue/repair.h"
#include "../engine/rescue/repair_words.h"
#include "input.h"
#include "output.h"
#include "target.h"

namespace qlp {

namespace {

using quelp_repair::Rescue;

// x.q becomes x.repaired.q; any other name gets .repaired.q added.
std::string repaired_name(const std::string& path) {
  // The 2 is the length of the suffix ".q" and has to change with SUFFIX.
  const std::string stem = has_suffix(path) ? path.substr(0, path.size() - 2) : path;
  return stem + ".repaired" + SUFFIX;
}

// Takes the bytes by value, so the caller's copy stays as read and each candidate is tried on the
// original. The exclusive or flips just the bits set in the pattern: 0x41 with pattern 0x04
// becomes 0x45. The byte index is not checked here; it must lie inside the vector.
std::vector<uint8_t> mended(std::vector<uint8_t> bytes, const quelp_repair::Candidate& c) {
  bytes[static_cast<size_t>(c.change.byte)] ^= c.change.pattern;
  return bytes;
}

// The texts for 2 and 3 are the ones that decode whole, the same cut say_outcome makes when it
// lists candidates one by one and only counts those below 2.
const char* level_text(int level) {
  switch (level) {
    case 3:
      return "decodes whole, positions in range, encodes to itself";
    case 2:
      return "decodes whole, positions in range; does not encode to itself";
    case 1:
      return "positions in range, but does not decode whole";
    default:
      return "a position the encoder never writes";
  }
}

// The file's bytes, whole; false after saying why not.
bool read_whole(Input& in, std::vector<uint8_t>& bytes, Report& r) {
  // Declared outside the branch because `from` below may read through it, so it has to live as
  // long as the reading does.
  Spool s;
  if (in.is_stream) {
    if (!spool(in.file, s)) {
      say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
      return false;
    }
  }
  Rereadable from = rereadable(in, s);
  bytes.resize(static_cast<size_t>(from.length));
  // A short read counts as a failure even without an error flag, since a missing tail would be
  // searched as if it were damage.
  if (from.read(bytes.data(), bytes.size()) != bytes.size() || from.failed) {
    say(r, ERROR_STATUS, in.name, failure_text(Failure::read_error));
    return false;
  }
  return true;
}

// A whole stream of the plain form (no CRC word to find a bit by).
bool whole_plain_stream(const std::vector<uint8_t>& bytes) {
  // The 0 selects the plain form; clean means that the walk got to the end in step.
  return quelp_repair::walk_stream(bytes.data(), bytes.size(), 0).clean;
}

// Printable text of the data around where candidate c's data first differs
// from `a`, the file's as it is (with -v, to tell candidates apart by eye).
std::string data_around(const std::vector<uint8_t>& a, const std::vector<uint8_t>& bytes,
                        const quelp_repair::Candidate& c) {
  const std::vector<uint8_t> m = mended(bytes, c);
  const std::vector<uint8_t> b = quelp_repair::decoded_as_far_as_it_goes(m.data(), m.size());
  // The length of the common beginning. When one decoding is a prefix of the other, this stops at
  // the end of the shorter.
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // Guards the unsigned subtraction: a difference at byte 100 shows bytes 84 to 115, one at byte 5
  // starts at 0.
  const size_t from = at > 16 ? at - 16 : 0;
  std::string text = "data byte " + std::to_string(at) + ": \"";
  for (size_t i = from; i < b.size() && i < at + 16; ++i) {
    const uint8_t ch = b[i];
    char e[8];
    // Quotes and backslashes are escaped as well, so the closing quote stays unambiguous; a
    // newline shows as \x0a.
    if (ch >= 32 && ch < 127 && ch != '"' && ch != '\\')
      text += static_cast<char>(ch);
    else {
      std::snprintf(e, sizeof e, "\\x%02x", ch);
      text += e;
    }
  }
  return text + "\"";
}

// The repaired stream beside the input; false after saying why not.
bool write_repaired(const std::vector<uint8_t>& bytes, const quelp_repair::Candidate& c, const std::string& path,
                    const Options& o, const Input& in, Report& r) {
  // Its kind stays the default, a file, so the repair goes through a temporary file that any early
  // return below removes.
  Target target;
  target.path = path;
  // may_write comes first because a yes at the terminal sets target.overwrite, which the commit
  // below reads.
  if (!may_write(target, o, in, r) || !open_target(target, in.name, r)) return false;
  const std::vector<uint8_t> out = mended(bytes, c);
  if (std::fwrite(out.data(), 1, out.size(), target.file) != out.size()) {
    say(r, ERROR_STATUS, path, failure_text(Failure::write_error));
    return false;
  }
  std::string error;
  if (!target.temp.commit(likeness_of(in), o.force || target.overwrite, error)) {
    say(r, ERROR_STATUS, path, error);
    return false;
  }
  return true;
}

// What the rescue found, said.
void say_outcome(const Rescue& found, const std::vector<uint8_t>& bytes, const Job& job, const Options& o,
                 const Input& in, Report& r) {
  // Standard input has no name to build on, so its repair is called stdin.repaired.q, in the
  // current folder.
  const std::string target = repaired_name(job.input == "-" ? "stdin.q" : job.input);
  const std::string text = quelp_repair::found_text(found, bytes.data(), bytes.size());
  switch (found.outcome) {
    case Rescue::Outcome::intact:
      say(r, OK, in.name, text + "; nothing written");
      return;
    case Rescue::Outcome::not_crc_form:
      say(r, ERROR_STATUS, in.name, text + "; nothing to repair");
      return;
    case Rescue::Outcome::out_of_time:
      say(r, ERROR_STATUS, in.name,
          "stopped after " + std::to_string(static_cast<long>(o.repair_seconds)) + " s, " +
              quelp_repair::walked_text(found) + " (--repair-time=SECONDS allows more); nothing written");
      return;
    case Rescue::Outcome::repaired:
      // write_repaired has already said why it failed, so nothing is added here.
      if (!write_repaired(bytes, found.repair, target, o, in, r)) return;
      if (found.repair.in_word)
        say(r, OK, in.name, text + " -- the stream with its word corrected written to " + target);
      else
        say(r, OK, in.name,
            text + " -- written to " + target + "; the repair assumes that one bit was flipped or one byte changed, no more");
      return;
    // Several candidates and none both break out to the list below; the other outcomes return. The
    // --keep-partial hint appears only when a change to the CRC word alone passes at level 3, for
    // then the data may be right as they stand.
    case Rescue::Outcome::several:
      say(r, ERROR_STATUS, in.name,
          text + (std::any_of(found.candidates.begin(), found.candidates.end(),
                              [](const quelp_repair::Candidate& c) { return c.in_word && c.level == 3; })
                      ? "; nothing written (qlp -d --keep-partial keeps the data as they are)"
                      : "; nothing written"));
      break;
    case Rescue::Outcome::none:
      say(r, ERROR_STATUS, in.name, text + "; nothing written");
      break;
  }
  // The candidates that decode whole (with -v, the data each gives, and how
  // many failed at each of the first two levels).
  size_t failed[2] = {};
  std::vector<uint8_t> as_it_is;
  // Decoded once for all candidates, and only when data_around will compare against it.
  if (o.verbosity >= 2) as_it_is = quelp_repair::decoded_as_far_as_it_goes(bytes.data(), bytes.size());
  for (const auto& c : found.candidates) {
    if (c.level < 2) {
      // The level is the index, so it must be 0 or 1 here, never negative.
      ++failed[c.level];
      continue;
    }
    std::string line = "  " + quelp_repair::change_text(c, bytes.data()) + (c.in_word ? " (the CRC word)" : "") + ": " + level_text(c.level);
    if (o.verbosity >= 2) line += "; " + data_around(as_it_is, bytes, c);
    // Noted as OK, which leaves the error already recorded in the report standing.
    say(r, OK, in.name, line);
  }
  for (int level = 1; level >= 0; --level)
    if (failed[level] != 0 && o.verbosity >= 2)
      say(r, OK, in.name, "  " + std::to_string(failed[level]) + " other candidates: " + level_text(level));
}

}  // namespace

std::string where_damage_lies(const uint8_t* data, size_t n, int form, uint64_t offset) {
  const quelp_repair::Walk w = quelp_repair::walk_stream(data, n, form);
  if (w.clean)
    return "the stream decodes to its end in step: some decoded bytes may still be wrong, and none is certain";
  // The walk counts from the start of the stream, so its place in the file is added: a break at
  // byte 20 of a stream at offset 100 is reported as byte 120.
  return "decoding breaks at stream byte " + std::to_string(offset + w.break_byte) +
         "; the damage lies before it, and no byte decoded before it is certain";
}

// Reads the input whole, rules out a sound plain stream, runs the search under the time limit, and
// leaves the writing and wording to say_outcome.
Report repair(const Job& job, const Options& o) {
  Report r;
  Input in;
  if (!open_input(job.input, in, r)) return r;
  std::vector<uint8_t> bytes;
  if (!read_whole(in, bytes, r)) return r;
  uint16_t crc = 0;
  // The word fills the first two bytes and the CRC runs over the rest. Without the size test, the
  // subtraction would wrap on a shorter input.
  if (bytes.size() >= 2) quelp_engine::crc_fold_block(crc, bytes.data() + 2, bytes.size() - 2);
  const bool word_matches = bytes.size() >= 6 && crc == crc_word(bytes.data());
  // A matching word goes on to the search, which can report the file intact, even if its bytes
  // would also walk as plain.
  if (!word_matches && whole_plain_stream(bytes)) {
    say(r, OK, in.name, "a whole stream of the plain form: nothing to repair (a repair needs the CRC form's word)");
    return r;
  }
  quelp_repair::Limits limits;
  limits.seconds = o.repair_seconds;
  // Said once a sample of the candidates has been walked, when it is long.
  limits.forecast = [&](double seconds) {
    // Written straight to standard error, not into the report, because it is of use only while the
    // search is still running.
    if (seconds < 1 || o.verbosity < 1) return;
    if (job.progress) std::fputs("\r\033[K", stderr);
    if (seconds <= o.repair_seconds)
      std::fprintf(stderr, "qlp: %s: this will take about %.0f s\n", in.name.c_str(), seconds);
    else
      std::fprintf(stderr, "qlp: %s: this would take about %.0f s; it stops at %.0f s (--repair-time=SECONDS allows more)\n",
                   in.name.c_str(), seconds, o.repair_seconds);
  };
  if (job.progress)
    limits.progress = [&](uint64_t checked, uint64_t total) {
      // The return and the erase to the end of the line let a shorter count replace a longer one
      // without leftovers.
      std::fprintf(stderr, "\rqlp: %s: %" PRIu64 " of %" PRIu64 " candidates walked\033[K", in.name.c_str(), checked,
                   total);
      std::fflush(stderr);
    };
  const Rescue found = quelp_repair::rescue_one_change(bytes.data(), bytes.size(), limits);
  // Clears the progress line, so that the report's messages do not start behind it.
  if (job.progress) std::fputs("\r\033[K", stderr);
  say_outcome(found, bytes, job, o, in, r);
  return r;
}

}  // namespace qlp
