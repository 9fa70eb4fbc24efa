// One input as qlp runs it, and the suffix of a compressed file's name:
// what the steps of a job (its source, its target, its rescue) share.
#pragma once

#include <cstring>
#include <string>

namespace qlp {

// The suffix of a compressed file's name, and whether a name ends in it.
inline constexpr const char* SUFFIX = ".q";
inline bool has_suffix(const std::string& path) {
  return path.size() > std::strlen(SUFFIX) && path.compare(path.size() - std::strlen(SUFFIX), std::string::npos, SUFFIX) == 0;
}

// How one input is to be run.
struct Job {
  std::string input;        // a path, or "-" for standard input
  bool threads = true;      // the encoder may plan workers of its own
  bool progress = false;    // draw a progress bar on standard error
};

}  // namespace qlp
