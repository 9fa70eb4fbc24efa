// The ways a run of the engine fails: one type, each kind with the message
// that the run prints for it ("\n<message>\n", when it prints). A run that
// fails throws EngineFailure with its kind; every caller maps the kind with
// a switch of its own (no default), so a new kind cannot go unmapped.
#pragma once

#include <cstdint>

enum class Failure : uint8_t {
  read_error,    // the input could not be read (also: the CRC word cut short)
  write_error,   // the output refused a byte
  truncated,     // the stream ends before its data does
  damaged,       // a match runs past the announced size
  crc_mismatch,  // the CRC form's word differs from the stream's CRC
  too_large,     // an input of 4 GiB or more: the size field has 32 bits
  changed,       // the input changed while it was read
  output_full,   // a caller's buffer is full (the in-memory runs print nothing)
};

inline constexpr Failure EVERY_FAILURE[] = {Failure::read_error,   Failure::write_error, Failure::truncated,
                                            Failure::damaged,      Failure::crc_mismatch, Failure::too_large,
                                            Failure::changed,      Failure::output_full};

// The message the engine prints. "Can't write." and "Can't read" are the
// format's own (WTERR and RDERR), the others this engine's.
constexpr const char* message_of(Failure f) {
  switch (f) {
    case Failure::read_error:
      return "Can't read";
    case Failure::write_error:
      return "Can't write.";
    case Failure::truncated:
      return "Truncated input.";
    case Failure::damaged:
      return "Damaged input.";
    case Failure::crc_mismatch:
      return "CRC mismatch.";
    case Failure::too_large:
      return "Input too large.";
    case Failure::changed:
      return "Input changed while reading.";
    case Failure::output_full:
      return "Output buffer too small.";
  }
  return "";
}

// Thrown after the message is printed.
struct EngineFailure {
  Failure kind;
  const char* message() const { return message_of(kind); }
};
