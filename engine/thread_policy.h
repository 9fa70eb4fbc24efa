// When the encoder uses threads and who does what: the one place for the
// rules. The engine asks here before it starts the parallel dictionary;
// bench/quelp_plan prints what they decide for a file.
#pragma once

#include <array>
#include <cstdint>

namespace quelp_threads {

// Inputs smaller than this use the sequential dictionary: starting workers
// and copying their tables costs more than they save.
inline constexpr uint64_t MIN_INPUT = 256 * 1024;
// More workers wait on the heaviest tree and cost memory.
inline constexpr unsigned MAX_WORKERS = 8;
// Above this share of the work on one worker, the sequential path is taken
// (measured: two-letter text and mostly-zero data encode slower on threads).
inline constexpr double MAX_HEAVIEST_SHARE = 0.4;

// The CPUs this process may run on (its affinity), at least 1.
unsigned usable_cpus();

// Threads of other processes (and of this one) that are running or waiting
// for a CPU right now; 0 where the system does not say.
unsigned other_runnable_threads();

// How many workers an input of this size may get: 0 for the sequential
// path. One CPU of the process's affinity runs the coder; the others, up to
// the cap, may run workers.
unsigned workers_for(uint64_t input_size);

// Of the planned workers, how many the machine has CPUs for right now: the
// CPUs that other runnable threads would take are left out (a batch of
// encodes run side by side then runs each on one thread). Asked as late as
// possible, after the sample of the input, when a batch has started.
unsigned workers_free_now(unsigned planned);

// How often each byte value occurs in the input, as far as it is known.
using ByteCounts = std::array<uint64_t, 256>;

// Which worker owns each tree, and the share of the estimated work that the
// busiest worker gets: workers cannot split a tree, so when one tree is most
// of the work (two-letter text, mostly zeros), threads do not pay.
struct TreePlan {
  std::array<uint8_t, 256> owner{};
  double heaviest_share = 1.0;
};
TreePlan plan_trees(const ByteCounts& count, unsigned workers);

// True when a plan shares the work out well enough for threads to pay.
inline bool plan_pays(const TreePlan& plan) { return plan.heaviest_share <= MAX_HEAVIEST_SHARE; }

// Sampling the input: blocks spread over the whole file, so that the trees
// are shared out by all of it and not by its first part.
inline constexpr int SAMPLE_BLOCKS = 64;
inline constexpr unsigned SAMPLE_BLOCK = 4096;

}  // namespace quelp_threads
