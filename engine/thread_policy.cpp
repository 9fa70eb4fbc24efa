// The encoder's thread rules. See thread_policy.h.

#include "thread_policy.h"

#include <algorithm>
#include <cstdio>
#include <bit>
#include <cmath>
#include <thread>
#include <vector>

#include "format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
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

unsigned other_runnable_threads() {
#if defined(__linux__)
  // The kernel counts the threads that are running or ready to run, this
  // one among them.
  std::FILE* stat = std::fopen("/proc/stat", "r");
  if (stat == nullptr) return 0;
  char line[256];
  unsigned running = 0;
  while (std::fgets(line, sizeof line, stat) != nullptr)
    if (std::sscanf(line, "procs_running %u", &running) == 1) break;
  std::fclose(stat);
  return running > 0 ? running - 1 : 0;
#else
  return 0;
#endif
}

unsigned workers_for(uint64_t input_size) {
  if (input_size < MIN_INPUT) return 0;
  const unsigned cpus = usable_cpus();
  if (cpus < 2) return 0;
  return std::min(cpus - 1, MAX_WORKERS);
}

unsigned workers_free_now(unsigned planned) {
  // CPUs that other work keeps busy are not ours to plan with: workers that
  // wait for a CPU hold the coder up, and each repeats some work per byte,
  // so on a loaded machine the threads would only slow everyone down.
  const unsigned cpus = usable_cpus();
  const unsigned others = other_runnable_threads();
  const unsigned free_cpus = cpus > others ? cpus - others : 0;
  if (free_cpus < 2) return 0;
  return std::min(free_cpus - 1, planned);
}

// Trees go to workers by the work they are likely to take, largest first,
// each to the worker with the least so far. A tree of n strings costs about
// log2(n) steps per insertion and deletion, and it holds about as many of the
// window's strings as its byte's share of the input.
TreePlan plan_trees(const ByteCounts& count, unsigned workers) {
  TreePlan plan;
  uint64_t sampled = 0;
  for (const uint64_t c : count) sampled += c;
  std::array<double, 256> cost{};
  std::array<int, 256> order{};
  double total = 0;
  for (int b = 0; b < 256; ++b) {
    const double share = sampled ? static_cast<double>(count[static_cast<size_t>(b)]) / static_cast<double>(sampled) : 0;
    cost[static_cast<size_t>(b)] = share * (2.0 + std::log2(1.0 + share * (RING_SIZE - MAX_MATCH)));
    total += cost[static_cast<size_t>(b)];
    order[static_cast<size_t>(b)] = b;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return cost[static_cast<size_t>(a)] > cost[static_cast<size_t>(b)]; });
  std::vector<double> load(std::max(workers, 1u), 0.0);
  for (int b : order) {
    const auto w = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[w] += cost[static_cast<size_t>(b)];
    plan.owner[static_cast<size_t>(b)] = static_cast<uint8_t>(w);
  }
  plan.heaviest_share = total > 0 ? *std::max_element(load.begin(), load.end()) / total : 1.0;
  return plan;
}

}  // namespace quelp_threads
