// What the fuzz targets share: the codec state as a fresh process has it,
// and running ENCODE or DECODE on bytes in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "engine.h"
#include "fresh_state.h"
#include "run/front_end.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The engine's texts would only slow the fuzzer down.
inline void silence_stdout() {
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
}

// A readable stream over the bytes (fmemopen refuses an empty buffer).
inline FILE* reader(const uint8_t* data, size_t size) {
  if (size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

struct Outcome {
  bool failed = false;         // ERROR was called
  const char* message = "";
  Bytes output;
  unsigned workers = 0;        // the encoder's dictionary workers
  unsigned stages = 0;         // and the coder's threads
};

using quelp_front_end::Direction;

// Runs ENCODE or DECODE from a fresh codec state; `workers` and `stages` as
// in quelp_engine::RunOptions.
inline Outcome run(Direction direction, const uint8_t* data, size_t size, bool version_1, int workers = -1,
                   int stages = -1) {
  ::fresh_codec_state();
  // The output is a real file: the encoder rewinds it to rewrite the CRC
  // word, after which a memory stream would report the rewound position as
  // its size.
  static FILE* const out = std::tmpfile();
  FILE* in = reader(data, size);
  if (in == nullptr || out == nullptr || ftruncate(fileno(out), 0) != 0) std::abort();
  std::rewind(out);
  quelp_engine::RunOptions options;
  options.workers = workers;
  options.stages = stages;
  const quelp_front_end::EngineRun run = quelp_front_end::run_engine(direction, in, out, version_1 ? 1 : 0, options);
  Outcome outcome;
  outcome.failed = run.failed;
  outcome.workers = run.workers;
  outcome.stages = run.stages;
  if (run.failed) outcome.message = message_of(run.failure);
  std::fclose(in);
  std::fflush(out);
  std::clearerr(out);
  std::fseek(out, 0, SEEK_END);
  const long written = std::ftell(out);
  if (written < 0) std::abort();
  outcome.output.resize(static_cast<size_t>(written));
  std::rewind(out);
  if (written > 0 && std::fread(outcome.output.data(), 1, outcome.output.size(), out) != outcome.output.size())
    std::abort();
  return outcome;
}

inline uint16_t crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ crctab[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace fuzz
