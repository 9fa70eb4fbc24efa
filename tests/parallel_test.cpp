// The parallel dictionary writes exactly what the sequential one writes: the
// same bytes, the same texts, the same failures, on inputs chosen to break
// it (chunk boundaries, periodic data, trees that degenerate into chains, the
// ring bytes that a library call keeps from the previous one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fresh_state.h"
#include "encode/parallel_dictionary.h"
#include "support.h"

namespace {

using quelp_dictionary::ParallelDictionary;

Outcome encode_with(unsigned workers, const Bytes& input, bool version_1, unsigned stages = 1) {
  const DictionaryChoice choice(workers, stages);
  Outcome o = run_in_process(Direction::encode, memory_file(input), version_1);
  if (!input.empty()) {
    EXPECT_EQ(o.workers, workers);
    EXPECT_EQ(o.stages, workers == 0 ? 0u : stages);
  }
  return o;
}

// Both paths, several worker counts, the coder in one thread and in two
// stages, both forms: identical in every way.
void expect_same_as_sequential(const std::string& name, const Bytes& input) {
  struct Path {
    unsigned workers;
    unsigned stages;
  };
  for (bool v1 : {false, true}) {
    const Outcome sequential = encode_with(0, input, v1);
    for (const Path p : {Path{1, 1}, Path{3, 1}, Path{7, 1}, Path{1, 2}, Path{6, 2}}) {
      const Outcome parallel = encode_with(p.workers, input, v1, p.stages);
      const std::string path = name + " workers " + std::to_string(p.workers) + " stages " + std::to_string(p.stages);
      ASSERT_EQ(parallel.failed, sequential.failed) << path;
      ASSERT_EQ(parallel.output, sequential.output) << path << " v1 " << v1;
      ASSERT_EQ(parallel.printed, sequential.printed) << path;
    }
  }
}

// A failure to write stops the coding thread where it stops the coder on one
// thread: the same bytes reach the buffer, the same failure is reported,
// and the parse thread is stopped and joined.
TEST(ParallelDictionary, AFullOutputStopsBothStagesAtTheSamePoint) {
  const Bytes input = read_file(std::string(QUELP_CORPUS) + "/lcet10.txt");
  struct Run {
    Bytes out;
    std::string failure;
  };
  const auto encode_into = [&](size_t capacity, int workers, int stages) {
    quelp_engine::reset_codec_state(quelp_engine::RingReset::clear);
    quelp_stream::Source in(input.data(), input.size());
    Run run{Bytes(capacity, 0xA5), ""};
    quelp_stream::Sink sink(run.out.data(), capacity);
    quelp_engine::RunOptions options;
    options.texts = false;
    options.workers = workers;
    options.stages = stages;
    try {
      quelp_engine::encode_stream(in, sink, options);
    } catch (const EngineFailure& failure) {
      run.failure = failure.message();
    }
    EXPECT_EQ(quelp_engine::last_run().stages, workers == 0 ? 0u : static_cast<unsigned>(stages));
    run.out.resize(sink.bytes_written());
    return run;
  };
  for (size_t capacity : {size_t{100}, size_t{40000}, size_t{150000}}) {
    const Run sequential = encode_into(capacity, 0, 1);
    const Run staged = encode_into(capacity, 4, 2);
    EXPECT_FALSE(sequential.failure.empty()) << capacity;
    EXPECT_EQ(staged.failure, sequential.failure) << capacity;
    EXPECT_EQ(staged.out, sequential.out) << capacity;
  }
}

// Workers that run ahead of the coder (it codes a literal for nearly every
// byte of random data) fill their rings of matches, here of two chunks'
// worth, and then wait for the coder to count their matches off.
TEST(ParallelDictionary, WorkersAheadWaitForRoomForTheirMatches) {
  const Bytes input = random_bytes(48 * ParallelDictionary::CHUNK + 5, 41);
  const Bytes sequential = encode_in_process(input, true);
  quelp_engine::reset_codec_state(quelp_engine::RingReset::clear);
  quelp_stream::Source in(input.data(), input.size());
  Bytes out(input.size() * 2 + 64);
  quelp_stream::Sink sink(out.data(), out.size());
  quelp_engine::RunOptions options;
  options.texts = false;
  options.workers = 3;
  options.match_ring_chunks = 2;
  const int16_t saved = VERSION_1;
  VERSION_1 = 1;
  quelp_engine::encode_stream(in, sink, options);
  VERSION_1 = saved;
  out.resize(sink.bytes_written());
  EXPECT_EQ(out, sequential);
  EXPECT_EQ(quelp_engine::last_run().workers, 3u);
  EXPECT_GT(quelp_engine::last_run().room_waits, 0u);
}

TEST(ParallelDictionary, ChunkBoundariesAndSmallInputs) {
  constexpr size_t C = ParallelDictionary::CHUNK;
  for (size_t n : {size_t{1}, size_t{2}, size_t{59}, size_t{60}, size_t{61}, size_t{119}, size_t{2049}, C - 61, C - 60,
                   C - 1, C, C + 1, C + 59, C + 60, C + 61, 2 * C, ParallelDictionary::SLOTS * C,
                   ParallelDictionary::SLOTS * C + 1, (ParallelDictionary::SLOTS + 3) * C + 7}) {
    expect_same_as_sequential("random " + std::to_string(n), random_bytes(n, static_cast<uint32_t>(n)));
    expect_same_as_sequential("repetitive " + std::to_string(n), repetitive_bytes(n, static_cast<uint32_t>(n)));
  }
}

TEST(ParallelDictionary, AdversarialInputs) {
  for (const auto& [name, input] : adversarial_inputs()) expect_same_as_sequential(name, input);
}

TEST(ParallelDictionary, CorpusFiles) {
  for (const char* name : {"alice29.txt", "kppkn.gtb", "fireworks.jpeg"})
    expect_same_as_sequential(name, read_file(std::string(QUELP_CORPUS) + "/" + name));
}

// Encodes after an earlier run left `ring` in TEXT_BUF, as a library call
// does: everything else starts fresh.
Bytes encode_after(const uint8_t* ring, unsigned workers, const Bytes& input) {
  const DictionaryChoice choice(workers);
  const Outcome o = run_in_process(Direction::encode, memory_file(input), false, ring);
  EXPECT_FALSE(o.failed);
  return o.output;
}

// A library call keeps the ring bytes of the previous one; both paths must
// read them alike.
TEST(ParallelDictionary, RingBytesKeptFromAnEarlierRun) {
  encode_in_process(Bytes(3000, ' '), false);  // leaves spaces in the mirror bytes
  uint8_t kept[sizeof TEXT_BUF];
  std::memcpy(kept, TEXT_BUF, sizeof kept);
  const Bytes input(70, ' ');
  const Bytes sequential = encode_after(kept, 0, input);
  EXPECT_NE(sequential, encode_in_process(input, false)) << "the kept bytes must make a difference";
  for (unsigned workers : {1u, 2u, 5u}) EXPECT_EQ(encode_after(kept, workers, input), sequential) << workers;
}

Outcome encode_shifty(unsigned workers, size_t real, off_t reported, size_t fail_after, unsigned stages = 1) {
  const DictionaryChoice choice(workers, stages);
  ShiftyStream s{repetitive_bytes(real, 1), reported, 0, fail_after};
  return run_in_process(Direction::encode, open_shifty(s), true);
}

// A failure comes at the same point, after the same texts and code bytes.
TEST(ParallelDictionary, FailuresWhileReadingComeAtTheSamePoint) {
  constexpr size_t C = ParallelDictionary::CHUNK;
  const struct {
    size_t real;
    off_t reported;
    size_t fail_after;
  } cases[] = {
      {5 * C, 5 * C, SIZE_MAX},             // intact
      {3 * C + 17, 5 * C, SIZE_MAX},        // shrank
      {5 * C + 1, 5 * C, SIZE_MAX},         // grew by one byte
      {12 * C, 5 * C, SIZE_MAX},            // grew a lot
      {10, 0, SIZE_MAX},                    // measures 0
      {10, 40, SIZE_MAX},                   // all in the fill
      {5 * C, 5 * C, 2 * C + 100},          // read error
      {5 * C, 5 * C, 30},                   // read error in the fill
  };
  for (const auto& c : cases) {
    const Outcome sequential = encode_shifty(0, c.real, c.reported, c.fail_after);
    for (const auto& [workers, stages] : {std::pair{1u, 1u}, std::pair{4u, 1u}, std::pair{1u, 2u}, std::pair{4u, 2u}}) {
      const Outcome parallel = encode_shifty(workers, c.real, c.reported, c.fail_after, stages);
      SCOPED_TRACE(std::to_string(c.real) + " " + std::to_string(c.reported) + " " + std::to_string(workers) + " in " +
                   std::to_string(stages));
      EXPECT_EQ(parallel.failed, sequential.failed);
      EXPECT_EQ(parallel.message, sequential.message);
      EXPECT_EQ(parallel.output, sequential.output);
      EXPECT_EQ(parallel.printed, sequential.printed);
    }
  }
  EXPECT_TRUE(encode_shifty(2, 5 * C, 5 * C, 2 * C + 100).failed) << "the cases must fail where they should";
}

}  // namespace

namespace {

quelp_threads::ByteCounts counts_of(const Bytes& data) {
  quelp_threads::ByteCounts count{};
  for (uint8_t b : data) ++count[b];
  return count;
}


// The cost model shares the trees out: on small machines the coder walks
// some itself; one tree most of the work keeps the encoder on one thread.
TEST(ThreadPlan, TheCoderTakesTreesWhenWorkersAreFewAndOneHeavyTreeStaysSequential) {
  const quelp_threads::ByteCounts text = counts_of(read_file(std::string(QUELP_CORPUS) + "/lcet10.txt"));
  const quelp_threads::TreePlan one = quelp_threads::plan_trees(text, 1);
  const auto coder_trees = std::count(one.owner.begin(), one.owner.end(), quelp_threads::CODER);
  EXPECT_GT(coder_trees, 0);
  EXPECT_LT(coder_trees, 256);
  EXPECT_LT(one.predicted, 0.8);  // two threads pay on text
  const quelp_threads::TreePlan eight = quelp_threads::plan_trees(text, 8);
  EXPECT_LT(eight.predicted, one.predicted);
  const Bytes text_file = read_file(std::string(QUELP_CORPUS) + "/lcet10.txt");
  EXPECT_GT(quelp_threads::best_plan(sample_of(text_file), 8).workers, 0u);
  Bytes two_letters = random_bytes(100000, 7);
  for (auto& b : two_letters) b = (b & 1) ? 'a' : 'b';
  EXPECT_EQ(quelp_threads::best_plan(sample_of(two_letters), 8).workers, 0u);
}

// The plan is judged stretch by stretch: an input made of sections that each
// load one tree keeps one worker busy at a time, however level the trees are
// over the whole file.
TEST(ThreadPlan, SectionsThatEachLoadOneTreeStaySequential) {
  Bytes sections(16 << 20);
  for (size_t i = 0; i < sections.size(); ++i) sections[i] = static_cast<uint8_t>('a' + i / (1 << 20));
  const quelp_threads::InputSample sample = sample_of(sections);
  const quelp_threads::TreePlan level = quelp_threads::plan_trees(sample.total(), 8);
  EXPECT_LT(level.predicted, 0.5) << "over the whole file the 16 trees are level";
  EXPECT_GT(quelp_threads::predicted_time(level, sample), 0.9);
  EXPECT_EQ(quelp_threads::best_plan(sample, 8).workers, 0u);

  // The same bytes interleaved: every stretch looks like the whole file.
  Bytes mixed(sections.size());
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>('a' + i % 16);
  const quelp_threads::InputSample even = sample_of(mixed);
  EXPECT_NEAR(quelp_threads::predicted_time(level, even), level.predicted, 1e-9);
  EXPECT_GT(quelp_threads::best_plan(even, 8).workers, 0u);
}

// The coder's own trees and the workers' together give the sequential
// streams, with one worker (where the coder takes the most trees) and two.
TEST(ThreadPlan, StreamsWithTreesOnTheCoderAreTheSequentialOnes) {
  for (const char* name : {"lcet10.txt", "kppkn.gtb", "urls.10K"}) {
    const Bytes input = read_file(std::string(QUELP_CORPUS) + "/" + name);
    const Outcome sequential = encode_with(0, input, true);
    for (unsigned workers : {1u, 2u}) {
      const Outcome parallel = encode_with(workers, input, true);
      EXPECT_EQ(parallel.output, sequential.output) << name << " " << workers;
      EXPECT_EQ(parallel.printed, sequential.printed) << name << " " << workers;
    }
  }
}

}  // namespace

namespace {

// Workers that give their CPUs back hand their trees to the coder at the
// start of a chunk; from there it walks those trees itself, and the other
// workers go on. The streams stay the sequential ones wherever that happens:
// the first chunks after the start, the slot ring's wrap, the last chunk,
// with trees on the coder before (one worker) and without, for all the
// workers or some of them.
TEST(ThreadPlan, TreesHandedBackToTheCoderOnTheWayGiveTheSameStreams) {
  constexpr size_t C = ParallelDictionary::CHUNK;
  const Bytes text = repetitive_bytes(20 * C + 777, 31);
  const Bytes file = read_file(std::string(QUELP_CORPUS) + "/kppkn.gtb");
  struct Case {
    unsigned workers;
    unsigned retiring;  // 0: all
    unsigned stages = 1;  // in two, the coding thread goes on alone once all are gone
  };
  for (const Bytes* input : {&text, &file}) {
    const Outcome sequential = encode_with(0, *input, true);
    const uint64_t chunks = (input->size() + C - 1) / C;
    for (uint64_t at : {uint64_t{ParallelDictionary::SLOTS}, uint64_t{ParallelDictionary::SLOTS + 1}, chunks - 1, chunks}) {
      for (const Case c : {Case{1, 0}, Case{3, 0}, Case{3, 1}, Case{3, 2}, Case{3, 0, 2}, Case{3, 1, 2}}) {
        DictionaryChoice::hand_over_at_chunk = at;
        DictionaryChoice::hand_over_workers = c.retiring;
        const Outcome parallel = encode_with(c.workers, *input, true, c.stages);
        DictionaryChoice::hand_over_at_chunk = UINT64_MAX;
        DictionaryChoice::hand_over_workers = 0;
        EXPECT_EQ(parallel.output, sequential.output) << input->size() << " at " << at << " workers " << c.workers << " retiring " << c.retiring;
        EXPECT_EQ(parallel.printed, sequential.printed);
        // The chunks are read ahead SLOTS at a time: the first one that can be
        // handed over at is SLOTS; one past the input is never reached.
        // Every hand-over takes SLOTS chunks to come round: a second one
        // does not happen in an input this short.
        const unsigned retired = c.retiring == 0 ? c.workers : c.retiring;
        EXPECT_EQ(parallel.retired_workers, at >= ParallelDictionary::SLOTS && at < chunks ? retired : 0u) << at;
      }
    }
  }
  // One worker after the other, until the coder walks every tree.
  const Bytes longer = repetitive_bytes(4 * ParallelDictionary::SLOTS * C + 99, 32);
  const Outcome sequential = encode_with(0, longer, true);
  DictionaryChoice::hand_over_at_chunk = ParallelDictionary::SLOTS;
  DictionaryChoice::hand_over_workers = 1;
  for (unsigned stages : {1u, 2u}) {
    const Outcome parallel = encode_with(3, longer, true, stages);
    EXPECT_EQ(parallel.output, sequential.output) << stages;
    EXPECT_EQ(parallel.printed, sequential.printed) << stages;
    EXPECT_EQ(parallel.retired_workers, 3u) << stages;
  }
  DictionaryChoice::hand_over_at_chunk = UINT64_MAX;
  DictionaryChoice::hand_over_workers = 0;
}

}  // namespace

namespace {

// CPUs 0 to 3 are ours.
bool cpus_0_to_3(int cpu, const void*) { return cpu >= 0 && cpu <= 3; }

// A /proc/PID/stat line with this command name, state and CPU (field 39).
std::string stat_line(const std::string& name, char state, int cpu) {
  std::string line = "4242 (";
  line.append(name).append(") ").push_back(state);
  for (int field = 4; field <= 38; ++field) line.append(" ").append(std::to_string(field * 3));
  line.append(" ").append(std::to_string(cpu)).append(" 0 0 0 0\n");
  return line;
}

}  // namespace

TEST(ThreadPlan, ProcStatLinesCountAsOtherRunnableThreads) {
  const struct {
    long pid;
    std::string line;
    bool counts;
  } cases[] = {
      {4242, stat_line("cc1plus", 'R', 2), true},
      {4242, stat_line("cc1plus", 'S', 2), false},          // sleeping
      {4242, stat_line("cc1plus", 'D', 2), false},          // waiting on a disk
      {4242, stat_line("cc1plus", 'R', 7), false},          // on a CPU not ours
      {4242, stat_line("cc1plus", 'R', 0), true},           // the first CPU of the set
      {4242, stat_line("Web Content", 'R', 3), true},       // a name with a space
      {4242, stat_line("a) S (b", 'R', 1), true},           // a name that looks like the fields
      {4242, stat_line("x) R (y", 'S', 1), false},          // and one that looks runnable
      {99, stat_line("quelp", 'R', 1), false},              // this process itself
      {4242, "4242 (cut) R 1 2 3\n", false},                // too few fields
      {4242, "no parentheses at all R\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quelp_threads::counts_as_other_runnable(c.pid, c.line.c_str(), 99, cpus_0_to_3, nullptr), c.counts)
        << c.line;
}
