// Which form a stream is in. See form_guess.h.

#include "form_guess.h"

#include <memory>

#include "../common/codec_state.h"
#include "../decode/decoder.h"
#include "../decode/stream_decoder.h"

namespace quelp_form {

namespace {

// Decides whether a stream reads as form 0 or form 1, with cheap checks first and trial decoding
// after. choose_for_stream gathers the facts, has decode_fit try each plausible form when the CRC
// word does not match, and hands both results to choose. decode_fit relies on member_fit, which
// decodes into a scratch buffer that each pass overwrites, and compares the bytes consumed with
// the bytes read. Decoding advances the reader, so each trial needs one that starts at the
// stream's first byte.
constexpr size_t IN_CHUNK = 64 * 1024;
constexpr size_t OUT_ROOM = 64 * 1024;

}  // namespace

Facts facts_from(const uint8_t* first, size_t first_size, uint64_t length, uint16_t crc_after_word) {
  Facts f;
  f.length = length;
  for (int form = 0; form < 2; ++form) {
    // Form 1 has a two-byte CRC word ahead of the four-byte size field, so a 5-byte stream has a
    // header for form 0 (0 + 4) but none for form 1 (2 + 4).
    const size_t at = form ? 2 : 0;
    f.has_header[form] = first_size >= at + 4;
    if (f.has_header[form]) f.announced[form] = size_field(first + at);
  }
  f.crc_matches = first_size >= 6 && crc_word(first) == crc_after_word;
  return f;
}

Facts facts_of(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  // For 0 or 1 bytes, size - 2 would wrap. The crc of 0 left for short input decides nothing,
  // since facts_from compares it only from 6 bytes on.
  if (size > 2) quelp_engine::crc_fold_block(crc, data + 2, size - 2);
  return facts_from(data, size < 6 ? size : 6, size, crc);
}

bool plausible(const Facts& facts, int form) {
  return facts.has_header[form] && !quelp_engine::size_is_implausible(facts.length, facts.announced[form], form != 0);
}

MemberFit member_fit(int form, const std::function<size_t(uint8_t*, size_t)>& read) {
  MemberFit fit;
  const auto decoder = std::make_unique<quelp_engine::StreamDecoder>();
  decoder->start(static_cast<int16_t>(form));
  const auto in = std::make_unique<uint8_t[]>(IN_CHUNK);
  const auto out = std::make_unique<uint8_t[]>(OUT_ROOM);
  size_t have = 0, at = 0;
  bool ended = false, crc_mismatch = false;
  try {
    for (;;) {
      // Reads only when the chunk is used up, and not again after a read of 0; from then on the
      // decoder runs with no new bytes and `ended` set.
      if (at == have && !ended) {
        have = read(in.get(), IN_CHUNK);
        fit.offered += have;
        at = 0;
        ended = have == 0;
      }
      size_t used = 0, made = 0;
      const auto progress = decoder->run(in.get() + at, have - at, used, out.get(), OUT_ROOM, made, ended);
      at += used;
      if (progress == quelp_engine::StreamDecoder::Progress::done) break;
    }
  } catch (const EngineFailure& failure) {
    // Only a mismatched word leaves the CRC form's reading standing.
    fit.cut = failure.kind == Failure::truncated && ended;
    if (failure.kind != Failure::crc_mismatch) return fit;
    crc_mismatch = true;
  }
  fit.ends = true;
  fit.crc_matched = form == 1 && !crc_mismatch;
  fit.padding_zero = decoder->padding_is_zero();
  fit.length = decoder->consumed();
  // Whether more follows: the rest of the chunk, or one more byte read.
  if (fit.length == fit.offered && !ended) fit.offered += read(in.get(), 1);
  // When a stream fills the first chunk exactly, at 65,536 bytes, one byte after it makes offered
  // 65,537, and decode_fit then reports no fit.
  return fit;
}

Fit decode_fit(int form, const std::function<size_t(uint8_t*, size_t)>& read) {
  Fit fit;
  fit.tried = true;
  const MemberFit member = member_fit(form, read);
  if (!member.ends) return fit;
  fit.crc_matched = member.crc_matched;
  // Every byte used: none left in the last chunk read, none after it.
  fit.fits = member.length == member.offered && member.padding_zero;
  return fit;
}

Choice choose(const Facts& facts, const Fit fits[2]) {
  // Must come first: with a matching word choose_for_stream decodes nothing, so both fits are
  // still untried.
  if (facts.crc_matches) return {1, Sure::certain, "its CRC word matches"};
  const bool f0 = fits[0].tried && fits[0].fits, f1 = fits[1].tried && fits[1].fits;
  if (f0 && !f1) return {0, Sure::likely, "only the plain reading uses the input exactly"};
  if (f1 && !f0) return {1, Sure::likely, "only the CRC reading uses the input exactly, but its CRC does not match"};
  if (f0 && f1) return {-1, Sure::ambiguous, "both readings use the input exactly"};
  return {-1, Sure::neither, "neither reading decodes: damaged, or not a quelp stream"};
}

Choice choose_for_stream(const uint8_t* data, size_t size) {
  const Facts facts = facts_of(data, size);
  Fit fits[2];
  if (!facts.crc_matches) {
    for (int form = 0; form < 2; ++form) {
      // A form skipped here keeps tried false, which choose counts as not fitting.
      if (!plausible(facts, form)) continue;
      MemoryReader reader{data, size};
      fits[form] = decode_fit(form, std::ref(reader));
    }
  }
  return choose(facts, fits);
}

const char* sure_text(Sure sure) {
  switch (sure) {
    case Sure::certain:
      return "certain";
    case Sure::likely:
      return "likely";
    case Sure::ambiguous:
      return "ambiguous";
    case Sure::neither:
      break;
  }
  return "neither";
}

}  // namespace quelp_form
