// The thread rules decide on machines of known size, and the encoder does
// what they decide; the real machine's count of other runnable threads; the
// token pipe between the encoder's two stages on two threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "encode/thread_policy.h"
#include "encode/token_pipe.h"

namespace {

using quelp_threads::InputSample;
using quelp_threads::RunPlan;
using quelp_threads::ThreadRequest;

const Bytes& text() {
  static const Bytes corpus_text = [] {
    Bytes t = read_file(std::string(QUELP_CORPUS) + "/lcet10.txt");
    const Bytes once = t;
    t.insert(t.end(), once.begin(), once.end());
    return t;
  }();
  return corpus_text;
}

// A random unit of 100 bytes over and over: one step for 60 bytes.
Bytes periodic(size_t n) {
  const Bytes unit = random_bytes(100, 9);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = unit[i % unit.size()];
  return b;
}

Bytes two_letters() {
  Bytes b = random_bytes(1 << 20, 7);
  for (auto& c : b) c = (c & 1) ? 'a' : 'b';
  return b;
}

}  // namespace

// The decision on machines of known size: what it plans, whether it looked
// at the other processes, whether it sampled the input.
TEST(ThreadRules, TheDecisionOnMachinesOfKnownSize) {
  const InputSample text_sample = sample_of(text());
  const InputSample letters_sample = sample_of(two_letters());
  const InputSample periodic_1m = sample_of(periodic(1 << 20));
  const InputSample periodic_16m = sample_of(periodic(16 << 20));
  constexpr uint64_t LARGE = 2 << 20;
  struct Case {
    const char* what;
    unsigned cpus, busy;
    ThreadRequest request;
    uint64_t size;
    const InputSample* sample;  // nullptr: the input cannot be sampled
    // What the run does: workers in [min, max], the stages (0: either).
    unsigned min_workers, max_workers, stages;
    bool watched, looked, sampled;
  };
  const Case cases[] = {
      {"9 CPUs idle: workers beside the coder in two stages", 9, 0, {}, LARGE, &text_sample, 4, 7, 2, true, true, true},
      {"3 CPUs idle: the three CPUs and no more", 3, 0, {}, LARGE, &text_sample, 1, 2, 0, true, true, true},
      {"9 CPUs all busy: sequential", 9, 9, {}, LARGE, &text_sample, 0, 0, 1, false, true, true},
      {"9 CPUs, 6 busy: what is left", 9, 6, {}, LARGE, &text_sample, 1, 2, 0, true, true, true},
      {"9 CPUs, 8 busy: no room for a worker", 9, 8, {}, LARGE, &text_sample, 0, 0, 1, false, true, true},
      {"one CPU: no look, no sample", 1, 0, {}, LARGE, &text_sample, 0, 0, 1, false, false, false},
      {"a small input: no look, no sample", 9, 0, {}, quelp_threads::MIN_INPUT - 1, &text_sample, 0, 0, 1, false, false, false},
      {"the smallest input with workers", 9, 0, {}, quelp_threads::MIN_INPUT, &text_sample, 1, 7, 0, true, true, true},
      {"another encode under way", 9, 0, {-1, -1, false}, LARGE, &text_sample, 0, 0, 1, false, false, false},
      {"one tree most of the work", 9, 0, {}, LARGE, &letters_sample, 0, 0, 1, false, true, true},
      {"1 MB of long repeats: too few steps, no look", 9, 0, {}, 1 << 20, &periodic_1m, 0, 0, 1, false, false, true},
      {"16 MB of them", 9, 0, {}, 16 << 20, &periodic_16m, 1, 8, 0, true, true, true},
      {"not sampled: every free CPU, one stage", 9, 2, {}, LARGE, nullptr, 6, 6, 1, true, true, false},
      {"one stage asked for", 9, 0, {-1, 1}, LARGE, &text_sample, 1, 8, 1, true, true, true},
      {"workers named: exactly those, unwatched", 1, 0, {3, 2}, LARGE, &text_sample, 3, 3, 2, false, false, true},
      {"workers named beyond the cap", 16, 0, {40, 1}, LARGE, &text_sample, quelp_threads::MAX_WORKERS,
       quelp_threads::MAX_WORKERS, 1, false, false, true},
      {"no workers named", 9, 0, {0, -1}, LARGE, &text_sample, 0, 0, 1, false, false, false},
  };
  for (const Case& c : cases) {
    const KnownMachine machine(c.cpus, c.busy);
    bool sampled = false;
    const RunPlan run = quelp_threads::plan_run(
        c.request, c.size,
        [&](InputSample& sample) {
          sampled = true;
          if (c.sample == nullptr) return false;
          sample = *c.sample;
          return true;
        },
        machine);
    EXPECT_GE(run.workers, c.min_workers) << c.what;
    EXPECT_LE(run.workers, c.max_workers) << c.what;
    if (c.stages != 0) {
      EXPECT_EQ(run.stages, c.stages) << c.what;
    }
    // The threads of the run fit the free CPUs, unless the workers were named.
    if (run.workers != 0 && c.request.workers < 0) {
      EXPECT_LE(run.workers + run.stages, c.cpus - c.busy) << c.what;
    }
    EXPECT_EQ(run.watch_cpus, c.watched) << c.what;
    EXPECT_EQ(machine.looks() != 0, c.looked) << c.what;
    EXPECT_EQ(sampled, c.sampled || c.looked || c.request.workers > 0) << c.what;
    EXPECT_EQ(run.sampled, c.sampled && run.workers != 0) << c.what;
    if (run.sampled) {
      EXPECT_EQ(run.trees.workers, run.workers) << c.what;
      EXPECT_EQ(run.trees.stages, run.stages) << c.what;
    }
  }
}

// The quick parse's steps: every byte a literal where nothing repeats, one
// step for 60 bytes of one byte repeated, text in between.
TEST(ThreadRules, TheQuickParseCountsTheSteps) {
  const Bytes noise = random_bytes(4096, 3);
  EXPECT_GE(quelp_threads::quick_parse_steps(noise.data(), noise.size()), 4090u);
  const Bytes same(4096, 'a');
  EXPECT_EQ(quelp_threads::quick_parse_steps(same.data(), same.size()), 1u + 68u + 1u);
  const Bytes& t = text();
  const uint64_t steps = quelp_threads::quick_parse_steps(t.data() + 100000, 4096);
  EXPECT_GT(steps, 4096u / 4);
  EXPECT_LT(steps, 4096u * 3 / 4);
  EXPECT_EQ(quelp_threads::quick_parse_steps(same.data(), 2), 2u);
  EXPECT_EQ(quelp_threads::quick_parse_steps(same.data(), 0), 0u);
}

// The batch rule's arithmetic: the CPUs that other threads take are left
// out, then the coder's own; workers only where one CPU is left for them.
TEST(ThreadRules, WorkersGetTheCpusOthersLeave) {
  const struct {
    unsigned cpus, busy, planned, coder_threads, free;
  } cases[] = {
      {9, 0, 8, 1, 8}, {9, 0, 8, 2, 7}, {9, 0, 3, 1, 3}, {9, 4, 8, 1, 4}, {9, 4, 8, 2, 3}, {9, 7, 8, 1, 1},
      {9, 7, 8, 2, 0}, {9, 8, 8, 1, 0},  {9, 12, 8, 1, 0}, {2, 0, 1, 1, 1}, {2, 0, 1, 2, 0}, {1, 0, 8, 1, 0},
  };
  for (const auto& c : cases) {
    const KnownMachine machine(c.cpus, c.busy);
    EXPECT_EQ(quelp_threads::workers_free_now(c.planned, c.coder_threads, machine), c.free)
        << c.cpus << " CPUs, " << c.busy << " busy, " << c.planned << " planned, " << c.coder_threads << " coder";
    EXPECT_EQ(quelp_threads::workers_to_retire(c.planned, c.coder_threads, machine), c.planned - c.free);
  }
  EXPECT_TRUE(quelp_threads::look_again_at(quelp_threads::FIRST_LOOK));
  EXPECT_TRUE(quelp_threads::look_again_at(quelp_threads::LOOK_EVERY * 3));
  EXPECT_FALSE(quelp_threads::look_again_at(0));
  EXPECT_FALSE(quelp_threads::look_again_at(quelp_threads::FIRST_LOOK + 1));
}

// The encoder runs what the rules decide, and its record says what ran.
TEST(ThreadRules, TheEncoderRunsWhatTheRulesDecide) {
  const Bytes& input = text();
  const Bytes sequential = encode_in_process(input, true);
  const struct {
    unsigned cpus, busy;
    bool threads;
    unsigned stages;  // 0: either
  } machines[] = {{9, 0, true, 2}, {3, 0, true, 0}, {9, 9, false, 0}, {1, 0, false, 0}};
  for (const auto& m : machines) {
    const KnownMachine machine(m.cpus, m.busy);
    const MachineChoice chosen(machine);
    const Outcome o = run_in_process(quelp_front_end::Direction::encode, memory_file(input), true);
    ASSERT_FALSE(o.failed) << o.message;
    EXPECT_EQ(o.output, sequential) << m.cpus << " CPUs";
    EXPECT_EQ(o.workers != 0, m.threads) << m.cpus << " CPUs, " << m.busy << " busy";
    if (!m.threads) {
      EXPECT_EQ(o.stages, 0u);
    }
    if (m.threads && m.stages != 0) {
      EXPECT_EQ(o.stages, m.stages);
    }
    if (m.threads) {
      EXPECT_LE(o.workers + o.stages, m.cpus);
    }
  }
  // Named paths run as named.
  for (unsigned stages : {1u, 2u}) {
    const DictionaryChoice named(2, stages);
    const Outcome o = run_in_process(quelp_front_end::Direction::encode, memory_file(input), true);
    EXPECT_EQ(o.workers, 2u);
    EXPECT_EQ(o.stages, stages);
    EXPECT_EQ(o.output, sequential);
  }
}

// The cost model's logarithm, over the range it is asked (1 to the window's
// size) and beyond.
TEST(ThreadRules, TheCostModelsLogarithmIsTheLibrarysToEightPlaces) {
  for (const double x : {1.0, 1.0000001, 1.5, 2.0, 2.9999, 3.0, 7.7, 100.0, 1024.0, 1987.0, 1988.0, 1e9})
    EXPECT_NEAR(quelp_threads::log2_of(x), std::log2(x), 1e-8) << x;
}

// The real machine: a process spinning on one of our CPUs is counted.
TEST(ThreadRules, AnotherProcessSpinningOnOurCpusIsCounted) {
  const pid_t spinner = fork();
  ASSERT_GE(spinner, 0);
  if (spinner == 0) {
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
  }
  unsigned seen = 0;
  for (int i = 0; i < 200 && seen == 0; ++i) {
    seen = quelp_threads::other_runnable_threads();
    if (seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(spinner, SIGKILL);
  waitpid(spinner, nullptr, 0);
  EXPECT_GE(seen, 1u);
}

namespace {

// The tokens 0, 1, 2, ... put with publish() at odd points.
void put_in_odd_batches(quelp_pipe::TokenPipe& pipe, uint32_t total) {
  const uint32_t pattern[] = {1, 511, 512, 513, 7, quelp_pipe::TokenPipe::CAPACITY - 1, 3, 2048, 1};
  uint32_t next = 0;
  for (size_t i = 0; next < total; ++i) {
    const uint32_t n = std::min<uint32_t>(pattern[i % std::size(pattern)], total - next);
    for (uint32_t j = 0; j < n; ++j) pipe.put(next++);
    if (i % 3 != 2) pipe.publish();
  }
  pipe.publish();
}

}  // namespace

// Every token arrives once, in order, over several laps of the ring,
// whether the consumer keeps up or falls behind.
TEST(TokenPipe, TokensArriveInOrderOverSeveralLaps) {
  constexpr uint32_t TOTAL = 5 * quelp_pipe::TokenPipe::CAPACITY + 123;
  for (const bool slow_consumer : {false, true}) {
    quelp_pipe::TokenPipe pipe;
    std::thread producer([&] { put_in_odd_batches(pipe, TOTAL); });
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < TOTAL; ++i) {
      if (pipe.take() != i) ++wrong;
      if (slow_consumer && i % 20000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    producer.join();
    EXPECT_EQ(wrong, 0u) << slow_consumer;
  }
}

// A consumer that closes the pipe while the producer waits for room stops
// the producer: it gets Closed, and nothing hangs.
TEST(TokenPipe, ClosingStopsAProducerThatWaitsForRoom) {
  quelp_pipe::TokenPipe pipe;
  bool closed = false;
  uint32_t put = 0;
  std::thread producer([&] {
    try {
      for (;; ++put) pipe.put(put);
    } catch (const quelp_pipe::TokenPipe::Closed&) {
      closed = true;
    }
  });
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(pipe.take(), i);
  // The producer fills the ring and waits, awake and then asleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pipe.close();
  producer.join();
  EXPECT_TRUE(closed);
  EXPECT_GE(put, quelp_pipe::TokenPipe::CAPACITY);
}
