// Helpers for the tests: the fresh-process codec state, temporary files,
// seeded data and the real quelp binary run as a child process.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "fresh_state.h"
#include "run/front_end.h"
#include "encode/parallel_dictionary.h"
#include "encode/thread_policy.h"

using Bytes = std::vector<uint8_t>;
using quelp_front_end::Direction;

// Selects the encoder's dictionary for the in-process encodings in its
// scope: the parallel one with this many workers, whatever the input size,
// or, for 0, the sequential one. Every such encoding checks that the path
// asked for is the path that ran.
class DictionaryChoice {
 public:
  // With workers, the coder in one thread or in two stages.
  explicit DictionaryChoice(unsigned workers, unsigned stages = 1)
      : saved_(chosen_workers), saved_stages_(chosen_stages) {
    chosen_workers = static_cast<int>(workers);
    chosen_stages = static_cast<int>(stages);
  }
  ~DictionaryChoice() {
    chosen_workers = saved_;
    chosen_stages = saved_stages_;
  }
  DictionaryChoice(const DictionaryChoice&) = delete;
  DictionaryChoice& operator=(const DictionaryChoice&) = delete;
  static int chosen_workers;  // -1: the thread rules decide
  static int chosen_stages;   // -1: the thread rules decide
  static uint64_t hand_over_at_chunk;  // workers give their trees to the coder there
  static unsigned hand_over_workers;   // this many (0: all)

 private:
  int saved_;
  int saved_stages_;
};

// A machine of known size for the thread rules: `cpus` CPUs with `busy` of
// them taken by other processes; it counts the looks at the other processes.
class KnownMachine : public quelp_threads::Machine {
 public:
  KnownMachine(unsigned cpus, unsigned busy) : cpus_(cpus), busy_(busy) {}
  unsigned usable_cpus() const override { return cpus_; }
  unsigned other_runnable_threads() const override {
    looks_.fetch_add(1, std::memory_order_relaxed);
    return busy_;
  }
  unsigned looks() const { return looks_.load(std::memory_order_relaxed); }

 private:
  unsigned cpus_;
  unsigned busy_;
  mutable std::atomic<unsigned> looks_{0};
};

// The blocks of `data` that the encoder samples, as it samples them.
quelp_threads::InputSample sample_of(const Bytes& data);

// The thread rules read `machine` while this lives. Every test runs on a
// machine of one CPU unless it says otherwise, so that the encoder takes
// the same path on every machine: the sequential one, or the one a test
// names.
class MachineChoice {
 public:
  explicit MachineChoice(const quelp_threads::Machine& machine) : saved_(quelp_threads::use_machine(&machine)) {}
  ~MachineChoice() { quelp_threads::use_machine(saved_); }
  MachineChoice(const MachineChoice&) = delete;
  MachineChoice& operator=(const MachineChoice&) = delete;

 private:
  const quelp_threads::Machine* saved_;
};

// A directory of its own for one test, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
bool file_exists(const std::string& path);
Bytes to_bytes(const std::string& text);

// Seeded data: random bytes, and text-like data with many repetitions.
Bytes random_bytes(size_t n, uint32_t seed);
Bytes repetitive_bytes(size_t n, uint32_t seed);
// Inputs chosen to be hard for the dictionary (periodic data, trees that
// degenerate into chains, one tree most of the work), by name.
std::vector<std::pair<std::string, Bytes>> adversarial_inputs();

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;  // everything it printed on standard output
};

// Runs the quelp binary with these arguments (argv[1] on). Standard output
// is a pipe, or, with stdout_path, that file (created or truncated, as a
// shell's "> path" does); `out` holds what was printed either way.
RunResult run_quelp(const std::vector<std::string>& args, const std::string& stdout_path = "");

// The quelp binary started in the background, its standard output a pipe.
struct RunningQuelp {
  int pid = -1;
  int out_fd = -1;
};
RunningQuelp start_quelp(const std::vector<std::string>& args);
// Reads its standard output until `text` has appeared (or it ends).
std::string read_until(const RunningQuelp& child, const std::string& text);
// Waits for it to end; the raw wait status.
int wait_quelp(RunningQuelp& child);

// What one run of the engine did: whether ERROR ended it and with what
// message, the bytes it wrote, and the texts it printed.
struct Outcome {
  bool failed = false;
  Failure failure = Failure::write_error;  // its kind, when it failed
  std::string message;
  Bytes output;
  std::string printed;
  unsigned workers = 0;  // the encoder's dictionary workers (0: sequential)
  unsigned retired_workers = 0;
  unsigned stages = 0;  // on threads: the coder in one thread or in two stages
};

// Runs ENCODE or DECODE from a fresh codec state on the input stream (closed
// afterwards), writing to a temporary file, with standard output captured.
// With kept_ring, TEXT_BUF starts as those bytes, as an earlier library call
// leaves it (the library's reset keeps it).
Outcome run_in_process(quelp_front_end::Direction direction, FILE* in, bool version_1,
                       const uint8_t* kept_ring = nullptr);

// The whole stream that quelp writes for `input` in the given form.
Bytes encode_in_process(const Bytes& input, bool version_1);

// DECODE of the stream from a fresh codec state.
Outcome decode_in_process(const Bytes& stream, bool version_1);

// Collects codes bit by bit, as a reference independent of PUTCODE.
class BitString {
 public:
  void append(uint32_t value, int bits);  // the low `bits` bits, top first
  void append(const std::string& bits);   // "0101..."
  Bytes bytes() const;                    // packed, zero-padded
  size_t size() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
};

// The bits that a sequence of calls sent: the first n bits of `bytes`.
std::string bits_of(const Bytes& bytes, size_t n);

// One coding step observed in a stream: a literal byte or a match.
struct Step {
  int symbol;        // 0..313
  int position;      // -1 for literals
  bool operator==(const Step&) const = default;
};
// Decodes a stream (header included) symbol by symbol, as the decoder does.
std::vector<Step> coding_steps(const Bytes& stream, bool version_1);

// A FILE* over the bytes, for reading in-process.
FILE* memory_file(const Bytes& data);

// A stream that reports one size when measured (seeking to its end) and
// yields another when read, and whose reads may fail with EIO after some
// bytes. It must outlive the FILE* that open_shifty gives.
struct ShiftyStream {
  Bytes data;                    // what reading yields
  off_t reported;                // what seeking to the end reports
  off_t at = 0;
  size_t fail_after = SIZE_MAX;  // bytes yielded before a read fails
};
FILE* open_shifty(ShiftyStream& stream);
