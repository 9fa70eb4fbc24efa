// qlp's reading of compressed inputs: decompressing, testing and listing
// run the engine's walk over the input's streams, and say its verdict.
#pragma once

#include <string>

#include "job.h"
#include "options.h"
#include "report.h"

namespace qlp {

Report decompress(const Job& job, const Options& options);  // also -t
Report list(const Job& job, const Options& options);

// The first line of a listing.
std::string listing_header();

}  // namespace qlp
