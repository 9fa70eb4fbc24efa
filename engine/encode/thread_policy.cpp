// The encoder's thread rules. See thread_policy.h.

#include "thread_policy.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <thread>
#include <vector>

#include "../common/format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace quelp_threads {

unsigned usable_cpus() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
#elif defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

bool counts_as_other_runnable(long pid, const char* stat_line, long self, bool (*on_ours)(int cpu, const void* set),
                              const void* set) {
  if (pid == self) return false;
  // The name ends at the last ')': anything before it may be the name's.
  const char* at = std::strrchr(stat_line, ')');
  if (at == nullptr || at[1] != ' ' || at[2] != 'R') return false;
  int field = 3;
  for (at += 2; *at != '\0' && field < 39; ++at)
    if (*at == ' ') ++field;
  if (field != 39 || *at < '0' || *at > '9') return false;
  return on_ours(std::atoi(at), set);
}

namespace {
#if defined(__linux__)
bool in_cpu_set(int cpu, const void* set) {
  return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, static_cast<const cpu_set_t*>(set));
}
#endif
}  // namespace

unsigned other_runnable_threads() {
#if defined(__linux__)
  // Each process's state and the CPU it runs or waits on (fields 3 and 39
  // of /proc/PID/stat): those of other processes that are running or ready
  // to run on a CPU of this process's affinity.
  cpu_set_t ours;
  if (sched_getaffinity(0, sizeof ours, &ours) != 0) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  const long self = static_cast<long>(getpid());
  unsigned runnable = 0;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (read && counts_as_other_runnable(pid, line, self, in_cpu_set, &ours)) ++runnable;
  }
  closedir(proc);
  return runnable;
#else
  return 0;
#endif
}

namespace {

// The machine this process runs on, read when asked.
class ThisMachine final : public Machine {
 public:
  unsigned usable_cpus() const override { return quelp_threads::usable_cpus(); }
  unsigned other_runnable_threads() const override { return quelp_threads::other_runnable_threads(); }
};
const ThisMachine this_machine;
std::atomic<const Machine*> machine_in_use{&this_machine};

}  // namespace

const Machine& machine() { return *machine_in_use.load(std::memory_order_acquire); }

const Machine* use_machine(const Machine* m) {
  const Machine* before = machine_in_use.exchange(m != nullptr ? m : &this_machine, std::memory_order_acq_rel);
  return before == &this_machine ? nullptr : before;
}

unsigned workers_for(uint64_t input_size, unsigned cpus) {
  if (input_size < MIN_INPUT || cpus < 2) return 0;
  return std::min(cpus - 1, MAX_WORKERS);
}

unsigned workers_free_now(unsigned planned, unsigned coder_threads, const Machine& m) {
  // CPUs that other work keeps busy are not ours to plan with: workers that
  // wait for a CPU hold the coder up, and each repeats some work per byte,
  // so on a loaded machine the threads would only slow everyone down.
  const unsigned cpus = m.usable_cpus();
  const unsigned others = m.other_runnable_threads();
  const unsigned free_cpus = cpus > others ? cpus - others : 0;
  if (free_cpus < coder_threads + 1) return 0;
  return std::min(free_cpus - coder_threads, planned);
}

unsigned workers_to_retire(unsigned active, unsigned coder_threads, const Machine& m) {
  return active - workers_free_now(active, coder_threads, m);
}

// The exponent from the bits, the mantissa's logarithm by its series.
// Written here so that no program of the engine needs the maths library:
// loading it costs every run about 0.1 ms, a start-up that a batch of small
// files pays again and again.
double log2_of(double x) {
  // The bits through memcpy: std::bit_cast is missing from some C++20
  // libraries (the WebAssembly toolchain's among them).
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>(bits >> 52 & 0x7FF) - 1023;
  const uint64_t mantissa_bits = (bits & 0xFFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m = 0;  // in [1, 2)
  std::memcpy(&m, &mantissa_bits, sizeof m);
  // ln m = 2 atanh(t), t = (m - 1) / (m + 1) in [0, 1/3).
  const double t = (m - 1) / (m + 1), t2 = t * t;
  double series = 0;
  for (int k = 13; k >= 1; k -= 2) series = series * t2 + 1.0 / k;
  return exponent + 2 * t * series * 1.4426950408889634;  // 1 / ln 2
}

namespace {

// Each tree's share of the tree work. A tree of n strings costs about
// log2(n) steps per insertion and deletion, and it holds about as many of the
// window's strings as its byte's share of the input.
std::array<double, 256> tree_costs(const ByteCounts& count) {
  uint64_t sampled = 0;
  for (const uint64_t c : count) sampled += c;
  std::array<double, 256> cost{};
  double total = 0;
  for (size_t b = 0; b < 256; ++b) {
    const double share = sampled ? static_cast<double>(count[b]) / static_cast<double>(sampled) : 0;
    cost[b] = share * (2.0 + log2_of(1.0 + share * (RING_SIZE - MAX_MATCH)));
    total += cost[b];
  }
  for (double& c : cost) c = total > 0 ? c / total * TREE_WORK : 0;
  return cost;
}

// The threads' loads before any tree: the workers', then the coder's, last
// (in two stages the parse's: the coding thread walks no tree).
std::vector<double> base_loads(unsigned workers, unsigned stages) {
  std::vector<double> load(workers + 1, WORKER_BASE);
  load[workers] = stages == 2 ? PARSE_BASE : CODER_BASE;
  return load;
}

// The time of the slowest thread, the coding thread of two stages included.
double busiest(const std::vector<double>& load, unsigned stages) {
  return std::max(*std::max_element(load.begin(), load.end()), stages == 2 ? CODING_WORK : 0.0);
}

}  // namespace

TreePlan plan_trees(const ByteCounts& count, unsigned workers, unsigned stages) {
  const std::array<double, 256> cost = tree_costs(count);
  std::array<int, 256> order{};
  for (int b = 0; b < 256; ++b) order[static_cast<size_t>(b)] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return cost[static_cast<size_t>(a)] > cost[static_cast<size_t>(b)]; });
  std::vector<double> load = base_loads(workers, stages);
  TreePlan plan;
  plan.workers = workers;
  plan.stages = stages;
  for (int b : order) {
    const auto t = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[t] += cost[static_cast<size_t>(b)];
    plan.owner[static_cast<size_t>(b)] = t == workers ? CODER : static_cast<uint8_t>(t);
  }
  plan.predicted = busiest(load, stages);
  plan.heaviest_share = cost[static_cast<size_t>(order[0])] / TREE_WORK;
  return plan;
}

ByteCounts InputSample::total() const {
  ByteCounts sum{};
  for (const ByteCounts& block : blocks)
    for (size_t b = 0; b < 256; ++b) sum[b] += block[b];
  return sum;
}

void add_block(InputSample& sample, const uint8_t* block, size_t n) {
  ByteCounts count{};
  for (size_t i = 0; i < n; ++i) ++count[block[i]];
  sample.blocks.push_back(count);
  sample.bytes += n;
  sample.steps += quick_parse_steps(block, n);
}

double InputSample::steps_expected() const {
  if (bytes == 0) return static_cast<double>(input_size);
  return static_cast<double>(input_size) * static_cast<double>(steps) / static_cast<double>(bytes);
}

uint64_t quick_parse_steps(const uint8_t* block, size_t n) {
  constexpr int HASH_BITS = 12;
  constexpr size_t FARTHEST_BACK = 1900, SHORTEST_MATCH = 3;
  constexpr uint32_t NO_POSITION = UINT32_MAX;
  std::array<uint32_t, size_t{1} << HASH_BITS> last;
  last.fill(NO_POSITION);
  const auto slot = [&](size_t i) {
    const uint32_t key = uint32_t{block[i]} | uint32_t{block[i + 1]} << 8 | uint32_t{block[i + 2]} << 16;
    return (key * 2654435761u) >> (32 - HASH_BITS);
  };
  uint64_t steps = 0;
  size_t i = 0;
  while (i < n) {
    ++steps;
    if (i + SHORTEST_MATCH > n) {
      ++i;
      continue;
    }
    const uint32_t h = slot(i);
    const uint32_t j = last[h];
    last[h] = static_cast<uint32_t>(i);
    size_t length = 0;
    if (j != NO_POSITION && i - j <= FARTHEST_BACK)
      while (length < static_cast<size_t>(MAX_MATCH) && i + length < n && block[j + length] == block[i + length]) ++length;
    if (length < SHORTEST_MATCH) {
      ++i;
      continue;
    }
    for (size_t k = i + 1; k < i + length && k + SHORTEST_MATCH <= n; ++k) last[slot(k)] = static_cast<uint32_t>(k);
    i += length;
  }
  return steps;
}

double predicted_time(const TreePlan& plan, const InputSample& sample) {
  if (sample.blocks.empty()) return plan.predicted;
  const uint64_t block_span = std::max<uint64_t>(1, sample.input_size / sample.blocks.size());
  const size_t per_stretch = static_cast<size_t>(std::max<uint64_t>(1, EVENED_OUT / block_span));
  double sum = 0;
  size_t stretches = 0;
  for (size_t first = 0; first < sample.blocks.size(); first += per_stretch, ++stretches) {
    ByteCounts count{};
    for (size_t i = first; i < std::min(first + per_stretch, sample.blocks.size()); ++i)
      for (size_t b = 0; b < 256; ++b) count[b] += sample.blocks[i][b];
    const std::array<double, 256> cost = tree_costs(count);
    std::vector<double> load = base_loads(plan.workers, plan.stages);
    for (size_t b = 0; b < 256; ++b)
      load[plan.owner[b] == CODER ? plan.workers : plan.owner[b]] += cost[b];
    sum += busiest(load, plan.stages);
  }
  return sum / static_cast<double>(stretches);
}

TreePlan best_plan(const InputSample& sample, unsigned max_workers, unsigned only_stages) {
  const ByteCounts count = sample.total();
  TreePlan best;  // the sequential path: workers 0, predicted 1
  // By the number of threads: the workers and the coder's one or two.
  for (unsigned threads = 2; threads <= max_workers + 1; ++threads) {
    TreePlan fastest;
    for (unsigned stages = 1; stages <= 2 && stages < threads; ++stages) {
      if (only_stages != 0 && stages != only_stages) continue;
      TreePlan plan = plan_trees(count, threads - stages, stages);
      plan.predicted = predicted_time(plan, sample);
      if (fastest.workers == 0 || plan.predicted < fastest.predicted) fastest = plan;
    }
    if (fastest.predicted < best.predicted * (best.workers == 0 ? 1.0 : 1.0 - MIN_GAIN)) best = fastest;
  }
  if (best.workers != 0 && (best.predicted > WORTH_THREADS || best.heaviest_share > MAX_HEAVIEST_SHARE)) {
    best.workers = 0;
    best.predicted = 1.0;
  }
  return best;
}

RunPlan plan_with_sample(const ThreadRequest& request, unsigned workers, const InputSample* sample, const Machine& m) {
  RunPlan run;
  run.stages = request.stages == 2 ? 2 : 1;
  if (request.workers >= 0) {
    // Exactly what was asked, the trees shared out for it.
    run.workers = workers;
    run.sampled = sample != nullptr;
    if (run.sampled) run.trees = plan_trees(sample->total(), workers, run.stages);
    return run;
  }
  if (sample != nullptr && sample->steps_expected() < MIN_STEPS) return {};
  run.workers = workers_free_now(workers, 1, m);
  if (run.workers == 0) return {};
  run.watch_cpus = true;
  if (sample == nullptr) return run;
  // As many workers, in as many stages, as the cost model predicts fastest
  // on these CPUs, or none.
  run.sampled = true;
  run.trees = best_plan(*sample, run.workers, request.stages > 0 ? run.stages : 0);
  run.workers = run.trees.workers;
  if (run.workers == 0) return {};
  run.stages = run.trees.stages;
  return run;
}

}  // namespace quelp_threads
