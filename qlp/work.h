// What qlp does to one input: compress it, decompress it, test it or list
// it. Each runs on codec states of its own, so that several inputs are
// coded at once on as many threads; what it has to say comes back as a
// report, to be printed in the order the inputs were given.
#pragma once

#include <string>

#include "job.h"
#include "options.h"
#include "report.h"

namespace qlp {

Report run_job(const Job& job, const Options& options);

}  // namespace qlp
