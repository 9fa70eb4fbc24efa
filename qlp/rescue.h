// qlp --repair: one flipped bit of a CRC-form file found and mended into a
// file beside it, and what is known of damage the decoder meets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "job.h"
#include "options.h"
#include "report.h"

namespace qlp {

Report repair(const Job& job, const Options& options);

// Where the decoding of the stream data[0..n) in that form breaks, said
// honestly: the damage lies before that byte, and no byte decoded before
// it is certain. `offset`: the stream's place in its file.
std::string where_damage_lies(const uint8_t* data, size_t n, int form, uint64_t offset);

}  // namespace qlp
