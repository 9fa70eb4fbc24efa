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

#include "../engine.h"

namespace quelp_front_end {

enum class Direction { encode, decode };

// How a run of the engine on two open streams ended.
struct EngineRun {
  bool failed = false;            // ERROR ended it, after printing its message
  Failure failure = Failure::write_error;  // its kind, when it failed
  unsigned workers = 0;           // the encoder's dictionary workers (0: sequential)
  unsigned retired_workers = 0;   // those that gave their trees to the coder on the way
  unsigned stages = 0;            // on threads: the coder in one thread (1) or two (2)
};

// Stores the streams and the form in the codec state, runs ENCODE or DECODE
// on them and catches ERROR. The caller owns and closes both streams;
// nothing else is touched.
EngineRun run_engine(Direction direction, FILE* in, FILE* out, int16_t version_1,
                     const quelp_engine::RunOptions& options = {});

enum class Status {
  done,            // the whole file was processed and both files are closed
  input_refused,   // the input cannot be opened or cannot be used: nothing was opened, nothing written
  output_refused,  // the output cannot be opened, or must not be: it was not touched
  failed,          // the engine stopped, or the output's final flush or close failed; the message is printed
};

// Why a file was refused before the engine ran.
struct Refusal {
  enum class Why {
    none,
    system_error,          // the system's error, in `error`
    no_name,               // a NULL name (the library)
    is_directory,
    not_regular,           // an input to encode that is not a regular file
    is_input,              // the output names the input
    is_stdout,             // the output is standard output
    cannot_rewind,         // the CRC form into a pipe, FIFO, socket or terminal
    would_overwrite,       // decoding a non-stream over an output that holds data
    would_overwrite_mode,  // the same, with a mode that does not start with d or D
  };
  Why why = Why::none;
  int error = 0;
};
// One line saying why: the system's error text, or "is a directory", ...
const char* refusal_text(const Refusal& refusal);

// The command line's moments that its signal handling must know about.
// Between output_opening and output_opened, and between output_closing and
// output_closed, the command holds its interruptions back, so that a signal
// never finds an output that is open but not yet known, or closed but not
// yet known to be complete.
struct RunHooks {
  void (*output_opening)();              // the output is about to be opened
  void (*output_opened)(FILE* out);      // it was created or truncated (nullptr: it could not be opened)
  void (*output_closing)();              // it is about to be closed
  void (*output_closed)(bool complete);  // it is closed; complete: the run succeeded
};

struct Request {
  Direction direction = Direction::decode;
  int16_t version_1 = 0;  // nonzero: the CRC form
  const char* infilename = nullptr;
  const char* outfilename = nullptr;
  // False when the mode decodes although it does not start with d or D
  // (-e, compress, x1): the hints say that only e or E encodes.
  bool named_decoding = true;
  const RunHooks* hooks = nullptr;
};

struct Outcome {
  Status status = Status::done;
  Refusal refusal;  // for input_refused and output_refused
};

// The whole run on two file names: checks, opening, the engine, closing.
//  - Encoding: an input of 4 GiB or more is refused ("Input too large.")
//    before the output is opened; the CRC form refuses an output that
//    cannot be rewound before it is opened, or right after, before a byte.
//  - Decoding a regular file that is far too short for the size it
//    announces in the form asked: an output that holds data is refused
//    untouched; a new or empty one is decoded as any cut stream, and the
//    line after "Truncated input." says what the file may be.
Outcome run_files(const Request& request);

// The lines after "Truncated input." for a file far too short for the size
// it announces.
inline constexpr char WRONG_FORM_TO_D1[] =
    "The file is far too short for the size it announces: it was cut, or it was written with the CRC word (try d1).";
inline constexpr char WRONG_FORM_TO_D[] =
    "The file is far too short for the size it announces: it was cut, or it was written without the CRC word (try d).";
inline constexpr char NOT_A_STREAM[] =
    "The file is far too short for the size it announces in either form: it does not look like a quelp stream, or it was cut.";
inline constexpr char ONLY_E_ENCODES[] =
    "The file is far too short for the size it announces: this mode decodes, and only a mode that starts with e or E encodes.";

}  // namespace quelp_front_end
