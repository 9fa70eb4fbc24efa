// What both front ends (the quelp command line and the QUELP_1 library) do
// around one run of the engine: the checks that keep a run from destroying
// its input or mixing the engine's texts into its own stream, opening the two
// files, running ENCODE or DECODE, and closing the input, then the output,
// with a checked close.
//
// A front end only turns the Status into its own report: quelp prints
// "??? <name>" and exits with 1, the library returns 1 or 2.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine.h"

namespace quelp_front_end {

enum class Direction { encode, decode };

// How a run of the engine on two open streams ended.
struct EngineRun {
  bool failed = false;            // ERROR ended it, after printing its message
  const char* message = nullptr;  // that message
  unsigned workers = 0;           // the encoder's dictionary workers (0: sequential)
};

// Stores the streams and the form in the codec state, runs ENCODE or DECODE
// on them and catches ERROR. The caller owns and closes both streams;
// nothing else is touched.
EngineRun run_engine(Direction direction, FILE* in, FILE* out, int16_t version_1,
                     const quelp_engine::RunOptions& options = {});

enum class Status {
  done,            // the whole file was processed and both files are closed
  input_refused,   // the input cannot be opened or cannot be used: nothing was opened, nothing written
  output_refused,  // the output cannot be opened, or is the input or standard output: it was not touched
  failed,          // the engine stopped, or the output's final flush or close failed; the message is printed
};

// The whole run on two file names: checks, opening, the engine, closing.
// A nonzero version_1 selects the CRC form.
Status run_files(Direction direction, int16_t version_1, const char* infilename, const char* outfilename);

}  // namespace quelp_front_end
