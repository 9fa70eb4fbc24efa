// When the encoder uses threads and who does what: the one place for the
// rules. The engine asks here before it starts the parallel dictionary;
// bench/quelp_threads prints what they decide for a file.
#pragma once

#include <algorithm>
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

// What the rules read off the machine: the CPUs this process may run on
// (its affinity, at least 1), and how many threads of other processes are
// running or waiting for one of them right now (0 where the system does not
// say). The engine reads the real machine; tests and benchmarks set one of
// known size with use_machine.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual unsigned usable_cpus() const = 0;
  virtual unsigned other_runnable_threads() const = 0;
};
// The machine the rules read, for the whole process.
const Machine& machine();
// From now on the rules read `m` (nullptr: the real machine again); returns
// the one they read before. Every run started afterwards sees it.
const Machine* use_machine(const Machine* m);

// The real machine's two facts. Looking at the other processes reads every
// process's state (about 5 ms with 250 of them), so the rules ask only when
// a worker could be planned at all.
unsigned usable_cpus();
unsigned other_runnable_threads();
// One line of /proc/PID/stat, read as other_runnable_threads reads it: true
// when process `pid` is not `self`, is running or ready to run (state R)
// and waits on a CPU `on_ours` accepts (field 39). The command name, field
// 2, stands in parentheses and may hold spaces and parentheses itself.
bool counts_as_other_runnable(long pid, const char* stat_line, long self, bool (*on_ours)(int cpu, const void* set),
                              const void* set);

// How many workers an input of this size may get on `cpus` CPUs: 0 for the
// sequential path. One CPU runs the coder; the others, up to the cap, may
// run workers.
unsigned workers_for(uint64_t input_size, unsigned cpus);

// Of the planned workers, how many the machine has CPUs for right now,
// beside the encoder's own threads (the coder, or its two stages): the
// CPUs that other runnable threads would take are left out (a batch of
// encodes run side by side then runs each on one thread).
unsigned workers_free_now(unsigned planned, unsigned coder_threads, const Machine& m);

// How often each byte value occurs in the input, as far as it is known.
using ByteCounts = std::array<uint64_t, 256>;

// Sampling the input: blocks spread over the whole file, so that the trees
// are shared out by all of it and not by its first part.
inline constexpr int SAMPLE_BLOCKS = 64;
inline constexpr unsigned SAMPLE_BLOCK = 4096;

// The sample's byte counts, block by block in the order of the input, the
// size of the input they were taken from, and the steps that a quick parse
// of the blocks makes (add_block fills both).
struct InputSample {
  std::vector<ByteCounts> blocks;
  uint64_t input_size = 0;
  uint64_t bytes = 0;  // sampled
  uint64_t steps = 0;  // of the quick parse
  ByteCounts total() const;
  // The steps the encoder will make on the whole input, as the sample tells.
  double steps_expected() const;
};
void add_block(InputSample& sample, const uint8_t* block, size_t n);

// A greedy parse of one block with a table of three-byte prefixes, matches
// of 3 to 60 bytes within 1,900 bytes back: how many steps (literals and
// matches) it makes. The encoder's own work follows its steps: where
// matches are long, every insertion ends at the first node of its tree,
// which holds a string equal for all 60 bytes.
uint64_t quick_parse_steps(const uint8_t* block, size_t n);
// Threads are started only for an input whose encoding takes at least this
// many steps, a little fewer than MIN_INPUT bytes of text take (the corpus
// parses to 0.42 steps a byte as quick_parse_steps counts them): below it
// their start-up costs more than they save. Long repeats (one step for 20
// or more bytes) encode 6 to 8 times faster than text on one thread, so
// they need a larger input (measured: periodic inputs of 1 MB ran 1.3 times
// slower on 9 CPUs than on one, and 16 MB of them 0.72 times the time).
inline constexpr double MIN_STEPS = 0.35 * static_cast<double>(MIN_INPUT);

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

// log2 of x >= 1, to about 1e-8: a tree's walk grows with the log of its
// size.
double log2_of(double x);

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
// work. `only_stages` 1 or 2 weighs plans of that many stages only.
inline constexpr double MIN_GAIN = 0.02;
TreePlan best_plan(const InputSample& sample, unsigned max_workers, unsigned only_stages = 0);

// ---- The decision for one run ------------------------------------------

// What the caller asks of one encode.
struct ThreadRequest {
  int workers = -1;   // -1: the rules decide; else exactly this many (up to MAX_WORKERS)
  int stages = -1;    // -1: the rules decide; 1: the coding on the parse's thread; 2: on its own
  bool alone = true;  // no other encode is under way in this process
};

// Everything a run does on threads, decided before it reads its first chunk.
struct RunPlan {
  unsigned workers = 0;  // 0: the sequential dictionary
  unsigned stages = 1;   // the coder's threads
  // The trees' owners from the sample; without one (the input could not be
  // read twice) the dictionary shares them out by its first chunks' bytes.
  bool sampled = false;
  TreePlan trees;
  // Look at the machine again on the way (look_again_at), and give CPUs
  // back that other processes have taken since (workers_to_retire).
  bool watch_cpus = false;
};

// The decision. Workers are planned only for a run that has the process to
// itself (runs side by side, as in a thread pool or a server, already keep
// the CPUs busy), on an input of MIN_INPUT or more, with a CPU to spare.
// Only then is the input sampled (`take_sample` fills the sample, false
// when the input cannot be read twice), and only when the sample promises
// MIN_STEPS steps or more are the other processes looked at. A request
// that names the workers gets exactly those, and is not watched.
template <class TakeSample>
RunPlan plan_run(const ThreadRequest& request, uint64_t input_size, TakeSample&& take_sample, const Machine& m);

// When a run that is watched looks at the machine again: when the coder
// enters chunk FIRST_LOOK (a batch started side by side has begun by then),
// then every LOOK_EVERY chunks (a look costs about a millisecond).
inline constexpr uint64_t FIRST_LOOK = 8;
inline constexpr uint64_t LOOK_EVERY = 64;
constexpr bool look_again_at(uint64_t chunk) { return chunk == FIRST_LOOK || (chunk != 0 && chunk % LOOK_EVERY == 0); }
// Of the `active` workers of a run whose coder has `coder_threads` threads,
// how many no longer have a CPU and should stop.
unsigned workers_to_retire(unsigned active, unsigned coder_threads, const Machine& m);

// ---- The template's body ------------------------------------------------

// What plan_run decides once the sample is taken (nullptr: it could not be).
RunPlan plan_with_sample(const ThreadRequest& request, unsigned workers, const InputSample* sample, const Machine& m);

template <class TakeSample>
RunPlan plan_run(const ThreadRequest& request, uint64_t input_size, TakeSample&& take_sample, const Machine& m) {
  const bool forced = request.workers >= 0;
  const unsigned workers = forced          ? std::min(static_cast<unsigned>(request.workers), MAX_WORKERS)
                           : request.alone ? workers_for(input_size, m.usable_cpus())
                                           : 0;
  if (workers == 0) return {};
  InputSample sample;
  const bool sampled = take_sample(sample);
  return plan_with_sample(request, workers, sampled ? &sample : nullptr, m);
}

}  // namespace quelp_threads
