// When the encoder uses threads and who does what: the one place for the
// rules. The engine asks here before it starts the parallel dictionary;
// bench/quelp_threads prints what they decide for a file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

// Other processes that are running or waiting for a CPU of this process's
// affinity right now; 0 where the system does not say.
unsigned other_runnable_threads();
// One line of /proc/PID/stat, read as other_runnable_threads reads it: true
// when process `pid` is not `self`, is running or ready to run (state R)
// and waits on a CPU `on_ours` accepts (field 39). The command name, field
// 2, stands in parentheses and may hold spaces and parentheses itself.
bool counts_as_other_runnable(long pid, const char* stat_line, long self, bool (*on_ours)(int cpu, const void* set),
                              const void* set);

// How many workers an input of this size may get: 0 for the sequential
// path. One CPU of the process's affinity runs the coder; the others, up to
// the cap, may run workers.
unsigned workers_for(uint64_t input_size);

// Of the planned workers, how many the machine has CPUs for right now,
// beside the encoder's own threads (the coder, or its two stages): the
// CPUs that other runnable threads would take are left out (a batch of
// encodes run side by side then runs each on one thread). Asked as late as
// possible, after the sample of the input, when a batch has started.
unsigned workers_free_now(unsigned planned, unsigned coder_threads = 1);

// How often each byte value occurs in the input, as far as it is known.
using ByteCounts = std::array<uint64_t, 256>;

// Sampling the input: blocks spread over the whole file, so that the trees
// are shared out by all of it and not by its first part.
inline constexpr int SAMPLE_BLOCKS = 64;
inline constexpr unsigned SAMPLE_BLOCK = 4096;

// The sample's byte counts, block by block in the order of the input, and
// the size of the input they were taken from.
struct InputSample {
  std::vector<ByteCounts> blocks;
  uint64_t input_size = 0;
  ByteCounts total() const;
};

// How much input the chunks in flight hold: within a stretch this long, a
// worker that is behind catches up while the others run ahead, so the work
// evens out; over longer stretches the busiest thread sets the pace.
inline constexpr uint64_t EVENED_OUT = 512 * 1024;

// Who walks each tree: a worker, or the coder itself (CODER), which then
// has less of its own time left for coding.
inline constexpr uint8_t CODER = 0xFF;

// The cost model, in units of the time the sequential encoder takes. Its
// tree operations are most of it; the rest, the coding, stays with the
// coder, which on threads also reads the chunks and counts the workers'
// matches off; every worker also keeps its ring copy at every byte.
// Measured on the corpus x 3 (perf samples per thread): the dictionary 86%
// of the sequential time; the coder busy 30% of it with 8 workers; each
// worker about 8% beyond the work of its trees.
inline constexpr double TREE_WORK = 0.86;
inline constexpr double CODER_BASE = 0.30;
inline constexpr double WORKER_BASE = 0.08;
// The coder in two stages, with the Huffman coding on a thread of its own:
// the parse keeps the rest of the coder's work, and handing the steps over
// costs both sides some (perf samples per thread, corpus x 3, 7 workers: the
// coding thread busy 26% of the sequential time, the parse 18%).
inline constexpr double PARSE_BASE = 0.18;
inline constexpr double CODING_WORK = 0.26;
// Threads are started only for a predicted time at most this (starting them
// and sampling the input cost too).
inline constexpr double WORTH_THREADS = 0.85;

// Who owns each tree; the predicted time (in units of the sequential time:
// the busiest thread's load); the share of the estimated tree work that the
// heaviest single tree holds (workers cannot split a tree).
struct TreePlan {
  std::array<uint8_t, 256> owner{};
  unsigned workers = 0;
  unsigned stages = 1;  // the coder's threads: 1, or 2 with the coding apart
  double predicted = 1.0;
  double heaviest_share = 1.0;
};

// The trees shared out among exactly `workers` workers and the coder (in
// `stages` threads), largest first, each to the thread that would finish
// first with it.
TreePlan plan_trees(const ByteCounts& count, unsigned workers, unsigned stages = 1);

// The time a plan takes, predicted stretch by stretch: the input's
// sections (headers, text, binaries) load different trees, so a plan that
// is level over the whole file may leave one worker the slowest thread in
// each section. The mean over stretches of EVENED_OUT bytes (or of one
// sample block, if those are longer) of the busiest thread's load.
double predicted_time(const TreePlan& plan, const InputSample& sample);

// The plan with the number of threads that the cost model predicts fastest:
// 1 to max_workers workers beside the coder, or 1 to max_workers - 1 beside
// the coder in two stages (one more thread must gain at least MIN_GAIN of
// the time: each costs CPU time); workers 0 when none of them pays (the
// sequential path): predicted above WORTH_THREADS, or one tree most of the
// work.
inline constexpr double MIN_GAIN = 0.02;
TreePlan best_plan(const InputSample& sample, unsigned max_workers);

}  // namespace quelp_threads
