// What qlp does to one input: compress it, decompress it, test it or list
// it. Each runs on codec states of its own, so that several inputs are
// coded at once on as many threads; what it has to say comes back as a
// report, to be printed in the order the inputs were given.
#pragma once

#include <string>

#include "options.h"
#include "report.h"

namespace qlp {

// The suffix of a compressed file's name, and whether a name ends in it.
inline constexpr const char* SUFFIX = ".q";
bool has_suffix(const std::string& path);

// How one input is to be run.
struct Job {
  std::string input;        // a path, or "-" for standard input
  bool threads = true;      // the encoder may plan workers of its own
  bool progress = false;    // draw a progress bar on standard error
};

Report run_job(const Job& job, const Options& options);

// The first line of a listing.
std::string listing_header();

}  // namespace qlp
