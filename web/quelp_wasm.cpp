// The engine's calls for JavaScript, compiled to WebAssembly: encoding whole
// or in chunks, the walk over a file's streams (whole, or fed in chunks
// behind the Web Stream and decompressBlob) with its verdict, and the
// rescue of one flipped bit or changed byte. Every failure comes back as a
// result, with the bytes decoded before it.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../engine/decode/decoder.h"  // size_is_implausible
#include "../engine/common/failure.h"
#include "../engine/walk/form_guess.h"
#include "../engine/run/memory.h"
#include "../engine/decode/stream_decoder.h"
#include "../engine/encode/stream_encoder.h"
#include "../engine/walk/walk.h"
#include "../engine/rescue/repair.h"
#include "../engine/rescue/repair_words.h"

namespace {

// A buffer handed to JavaScript, freed by qw_free.
uint8_t* handed(const std::vector<uint8_t>& v, size_t* size) {
  *size = v.size();
  auto* p = static_cast<uint8_t*>(std::malloc(v.empty() ? 1 : v.size()));
  if (p != nullptr && !v.empty()) std::memcpy(p, v.data(), v.size());
  return p;
}

// A verdict for JavaScript: slots[0] the library's result, slots[1] the
// streams decoded whole, slots[2] the ending, slots[3] the failing stream's
// form; the text, good until the next verdict.
const char* verdict_for_js(const quelp_walk::Verdict& v, uint32_t* slots, int ending_index) {
  static std::string text;
  slots[0] = static_cast<uint32_t>(quelp_memory::result_of(v));
  slots[1] = static_cast<uint32_t>(v.streams);
  slots[2] = static_cast<uint32_t>(ending_index);
  slots[3] = static_cast<uint32_t>(v.form);  // -1 when either or none
  text = quelp_walk::describe(v);
  return text.c_str();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void qw_free(void* p) { std::free(p); }
EMSCRIPTEN_KEEPALIVE void* qw_alloc(size_t n) { return std::malloc(n == 0 ? 1 : n); }

// The whole stream of in[0..n): the result, *out (freed by qw_free). On
// the streaming encoder, which runs on one thread: the threaded encoder and
// its dictionary stay out of the module (the browser's one thread would not
// use them), and the stream is the same.
EMSCRIPTEN_KEEPALIVE int qw_compress(const uint8_t* in, size_t n, int crc, uint8_t** out, size_t* out_size) {
  std::vector<uint8_t> stream;
  if (n > 0xFFFFFFFFu) {
    *out = handed(stream, out_size);
    return quelp_memory::input_too_large;
  }
  stream.resize(static_cast<size_t>(quelp_memory::encode_bound(n)));
  const auto encoder = std::make_unique<quelp_engine::StreamEncoder>();
  encoder->start(static_cast<int16_t>(crc != 0 ? 1 : 0), static_cast<uint32_t>(n));
  size_t taken = 0, made = 0;
  for (;;) {
    size_t used = 0, wrote = 0;
    const auto progress =
        encoder->run(in + taken, n - taken, used, stream.data() + made, stream.size() - made, wrote, true);
    taken += used;
    made += wrote;
    if (progress == quelp_engine::StreamEncoder::Progress::done) break;
  }
  stream.resize(made);
  if (crc != 0) {
    stream[0] = static_cast<uint8_t>(encoder->crc());
    stream[1] = static_cast<uint8_t>(encoder->crc() >> 8);
  }
  *out = handed(stream, out_size);
  return quelp_memory::ok;
}

// The size the header announces.
EMSCRIPTEN_KEEPALIVE int qw_stream_size(const uint8_t* in, size_t n, int crc, uint32_t* size) {
  return quelp_memory::stream_size(crc != 0 ? 1 : 0, in, n, size);
}

// The form of a whole stream when nobody says.
EMSCRIPTEN_KEEPALIVE int qw_guess_form(const uint8_t* in, size_t n, int* sure, const char** why) {
  const quelp_form::Choice c = quelp_form::choose_for_stream(in, n);
  *sure = static_cast<int>(c.sure);
  *why = c.why;
  return c.form;
}

// The streaming encoder: made, run (the library's results: needs_input,
// output_full, ok once done, stopped, wrong_size), its CRC word once done,
// freed.
EMSCRIPTEN_KEEPALIVE void* qw_encoder_new(int crc, uint32_t size) {
  auto* e = new quelp_engine::StreamEncoder();
  e->start(static_cast<int16_t>(crc != 0 ? 1 : 0), size);
  return e;
}
EMSCRIPTEN_KEEPALIVE int qw_encoder_run(void* e, const uint8_t* in, size_t n, size_t* used, uint8_t* out, size_t room,
                                        size_t* made, int last) {
  *used = *made = 0;
  try {
    return quelp_memory::result_of(static_cast<quelp_engine::StreamEncoder*>(e)->run(in, n, *used, out, room, *made,
                                                                                       last != 0));
  } catch (const quelp_engine::StreamEncoder::WrongSize&) {
    return quelp_memory::wrong_size;
  }
}
EMSCRIPTEN_KEEPALIVE int qw_encoder_crc(void* e) { return static_cast<quelp_engine::StreamEncoder*>(e)->crc(); }
EMSCRIPTEN_KEEPALIVE void qw_encoder_free(void* e) { delete static_cast<quelp_engine::StreamEncoder*>(e); }

// ---- The walk over a file's streams -----------------------------------------

// The streams of in[0..n) (form -1: found for each): *out (freed by
// qw_free) holds their data, up to a failure. Data that do not fit in the
// module's memory end the walk with slots[0] = -1.
EMSCRIPTEN_KEEPALIVE const char* qw_walk(const uint8_t* in, size_t n, int form, uint8_t** out, size_t* out_size,
                                         uint32_t* slots) {
  uint8_t* data = nullptr;
  size_t size = 0, capacity = 0;
  bool full = false;
  const quelp_walk::Sink sink = [&](const uint8_t* bytes, size_t k) {
    if (size + k > capacity) {
      size_t grown = std::max<size_t>(capacity * 2, 256 * 1024);
      while (grown < size + k) grown *= 2;
      auto* more = static_cast<uint8_t*>(std::realloc(data, grown));
      if (more == nullptr) return !(full = true);
      data = more;
      capacity = grown;
    }
    std::memcpy(data + size, bytes, k);
    size += k;
    return true;
  };
  size_t at = 0;
  const quelp_walk::Rereadable input{[&](uint8_t* to, size_t k) {
                                       const size_t take = std::min(k, n - at);
                                       if (take != 0) std::memcpy(to, in + at, take);
                                       at += take;
                                       return take;
                                     },
                                     [&] { at = 0; }};
  quelp_walk::Options options;
  options.form = form;
  options.length = n;
  quelp_walk::WalkResult r;
  try {
    r = quelp_walk::walk_input(input, options, sink);
  } catch (...) {  // out of the module's memory (bad_alloc): nothing else is thrown here
    full = true;
  }
  *out = data != nullptr ? data : static_cast<uint8_t*>(std::malloc(1));
  *out_size = size;
  const char* text = verdict_for_js(r.verdict, slots, static_cast<int>(r.verdict.ending));
  if (full) slots[0] = static_cast<uint32_t>(-1);
  return text;
}

// The walk fed in chunks: made (form -1, 0 or 1; length < 0: not known;
// rereadable: the caller can give the input again), run (the library's
// results: needs_input, output_full, rewind, ok once done; -1: out of
// memory), its verdict once done, the forms of its streams, freed.
EMSCRIPTEN_KEEPALIVE void* qw_walker_new(int form, double length, int rereadable) {
  auto* w = new quelp_walk::Walk();
  quelp_walk::Options options;
  options.form = form;
  if (length >= 0) options.length = static_cast<uint64_t>(length);
  options.rereadable = rereadable != 0;
  w->start(options);
  return w;
}
EMSCRIPTEN_KEEPALIVE int8_t* qw_walker_plan(void* w, size_t* size) {
  const std::vector<int8_t> plan = static_cast<quelp_walk::Walk*>(w)->plan();
  *size = plan.size();
  auto* p = static_cast<int8_t*>(std::malloc(plan.empty() ? 1 : plan.size()));
  if (p != nullptr && !plan.empty()) std::memcpy(p, plan.data(), plan.size());
  return p;
}
EMSCRIPTEN_KEEPALIVE int qw_walker_run(void* w, const uint8_t* in, size_t n, size_t* used, uint8_t* out, size_t room,
                                       size_t* made, int last) {
  *used = *made = 0;
  try {
    return quelp_memory::result_of(static_cast<quelp_walk::Walk*>(w)->run(in, n, *used, out, room, *made, last != 0));
  } catch (...) {  // out of the module's memory (bad_alloc): nothing else is thrown here
    return -1;
  }
}
EMSCRIPTEN_KEEPALIVE const char* qw_walker_verdict(void* w, uint32_t* slots) {
  const quelp_walk::Verdict& v = static_cast<quelp_walk::Walk*>(w)->verdict();
  return verdict_for_js(v, slots, static_cast<int>(v.ending));
}
EMSCRIPTEN_KEEPALIVE void qw_walker_free(void* w) { delete static_cast<quelp_walk::Walk*>(w); }
EMSCRIPTEN_KEEPALIVE const char* qw_ending_name(int ending) {
  return quelp_walk::ending_name(static_cast<quelp_walk::Ending>(ending));
}

EMSCRIPTEN_KEEPALIVE const char* qw_result_text(int result) { return quelp_memory::result_text(result); }
EMSCRIPTEN_KEEPALIVE const char* qw_result_name(int result) { return quelp_memory::result_name(result); }

// The rescue's progress and forecast, to whatever the package listens with.
EM_JS(void, qw_rescue_progress, (double checked, double total, double forecast), {
  if (Module.onRescue) Module.onRescue(checked, total, forecast);
});

// The rescue of one flipped bit or changed byte of the CRC-form stream
// in[0..n), on this thread, stopped after `seconds`: its outcome (0 intact,
// 1 repaired, 2 several, 3 none, 4 out of time, 5 too short); slots[0..1]
// the change repaired (its byte, the bits changed), slots[2] whether it is
// of the CRC word, slots[3] where decoding breaks; its words, good until the
// next rescue.
EMSCRIPTEN_KEEPALIVE int qw_repair(const uint8_t* in, size_t n, double seconds, uint32_t* slots, const char** words) {
  static std::string text;
  quelp_repair::Limits limits;
  limits.seconds = seconds;
  limits.threads = 1;
  double forecast = 0;
  limits.forecast = [&](double s) {
    forecast = s;
    qw_rescue_progress(0, 1, forecast);
  };
  limits.progress = [&](uint64_t checked, uint64_t total) {
    qw_rescue_progress(static_cast<double>(checked), static_cast<double>(total), forecast);
  };
  const quelp_repair::Rescue r = quelp_repair::rescue_one_change(in, n, limits);
  slots[0] = static_cast<uint32_t>(r.repair.change.byte);
  slots[1] = r.repair.change.pattern;
  slots[2] = r.repair.in_word ? 1 : 0;
  slots[3] = static_cast<uint32_t>(r.break_byte);
  text = quelp_repair::found_text(r, in, n);
  *words = text.c_str();
  return static_cast<int>(r.outcome);
}

}  // extern "C"
