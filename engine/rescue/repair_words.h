// What a rescue found, in the words qlp, the library's callers and the page
// all say it with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "repair.h"

namespace quelp_repair {

// "bit 5 of byte 1248" for a flipped bit; "byte 1248 (0x7a, was 0x3c)" for a
// changed byte: its value in `stream`, then the one it had.
std::string change_text(const Candidate& c, const uint8_t* stream);

// How many candidates were walked: "W of T candidates walked".
std::string walked_text(const Rescue& r);

// The outcome in one line, with no word of what is then written: "repaired
// byte 1248 (0x7a, was 0x3c) (bytes counted from 0, bit 0 the lowest)", "3
// candidates ... pass every check: which one it was is not certain", "the
// damage is not a single flipped bit or changed byte ...: decoding breaks at
// stream byte 700; the damage lies before it", and so on, for the stream
// data[0..n) that was rescued.
std::string found_text(const Rescue& r, const uint8_t* stream, size_t n);

}  // namespace quelp_repair
