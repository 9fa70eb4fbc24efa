// The sliding-window dictionary run on several threads, ahead of the coder,
// giving exactly the matches that the sequential dictionary gives.
//
// Two facts make this exact without speculation:
//  - The tree operations do not depend on the parse. Each advance of the
//    ring deletes the string at s, stores the next input byte there (while
//    there is one) and inserts the string at r; the coder only reads the
//    match that an insertion found. So every insertion can run ahead.
//  - The 256 trees are independent: a string lives in the tree of its first
//    byte, and an operation on a tree reads and writes only that tree's links
//    (and reads ring bytes). A worker that owns some trees, and performs the
//    operations on their strings in the loop's order, on its own copy of the
//    tables and of the ring, finds what the sequential run finds.
//
// The input flows through a fixed ring of chunk slots: the coder fills a
// slot and publishes it, every worker updates its ring copy from it and works
// its trees' operations, and the coder reads the matches of the chunk once
// all workers are through it, then releases the slot. Memory stays bounded
// whatever the input size: SLOTS chunks of bytes and of matches.
//
// The advances are numbered from 0: advance 0 is the first insertion, of the
// string at RING_START; advance k (k >= 1) deletes the string at
// (k - 1) & 2047, stores input byte filled + k - 1 when the input has it, and
// inserts the string at (RING_START + k) & 2047 unless it is the last one.
//
// The engine module uses this; it knows nothing of the codec state.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dictionary_walk.h"

namespace quelp_dictionary {

// When the encoder uses threads. Tests set it to force either path.
struct ParallelSettings {
  uint64_t min_input = 256 * 1024;  // smaller inputs use the sequential dictionary
  unsigned max_workers = 8;         // more workers wait on the heaviest tree and cost memory
  unsigned forced_workers = 0;      // nonzero: exactly this many, whatever the CPUs
};
extern ParallelSettings parallel_settings;

// How many workers an input of this size gets: 0 for the sequential path.
// One CPU runs the coder; the others, up to the cap, run workers.
unsigned workers_for(uint64_t input_size);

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

// Above this share of the work on one worker, the sequential path is taken
// (measured: two-letter text and mostly-zero data encode slower on threads).
inline constexpr double MAX_HEAVIEST_SHARE = 0.4;

class ParallelDictionary {
 public:
  static constexpr size_t CHUNK = 32 * 1024;  // input bytes a slot holds
  static constexpr size_t SLOTS = 8;          // chunks in flight
  // Workers that did go to sleep are woken for new chunks a few at a time
  // (each wake-up is a system call), and at once when the coder would wait.
  static constexpr uint64_t NOTIFY_EVERY = 4;
  static constexpr unsigned MAX_WORKERS = 64;
  static constexpr size_t PREFETCH_AHEAD = 32;  // matches: two cache lines

  // Starts the workers; they wait for begin(). Throws std::system_error when
  // the threads cannot be started (nothing has been read then).
  explicit ParallelDictionary(unsigned workers);
  ~ParallelDictionary();
  ParallelDictionary(const ParallelDictionary&) = delete;
  ParallelDictionary& operator=(const ParallelDictionary&) = delete;

  // The buffer of chunk g: chunk g - SLOTS must have been released.
  uint8_t* chunk_buffer(uint64_t g) { return slots_[g % SLOTS].bytes.get(); }
  // Chunk g holds `bytes` bytes of input; `last`: the input ends after them.
  void publish(uint64_t g, size_t bytes, bool last);

  // The ring as the loop has filled it (RING_SIZE + MAX_MATCH - 1 bytes, with
  // its mirror and whatever stale bytes it holds), and how many input bytes
  // the fill took (they are the first bytes of chunk 0), and who owns which
  // tree (without a plan, the trees are shared out by the bytes of the chunks
  // published so far). Chunk 0 must be published. Sets the workers going.
  void begin(const uint8_t* ring, int filled, const TreePlan* plan);

  // The coder goes through every insertion, in order: advance k inserted the
  // string at ring position (RING_START + k) & 2047, whose first byte is
  // first_byte. skip() passes over one whose match is not needed;
  // match_at() gives the match, waiting until its chunk is done. Each worker
  // keeps its matches densely, so the coder only counts them off.
  void skip(uint64_t k, uint8_t first_byte) {
    if (k >= next_boundary_) enter_next_chunk();
    ++cursor_[owner_[first_byte]];
  }
  Match match_at(uint64_t k, uint8_t first_byte) {
    if (k >= next_boundary_) enter_next_chunk();
    wait_done(read_chunk_);
    const unsigned w = owner_[first_byte];
    const Match* const at = &matches_[w][read_chunk_ % SLOTS][cursor_[w]++];
#if defined(__GNUC__) || defined(__clang__)
    // Another core wrote these lines: ask for this worker's next ones early.
    __builtin_prefetch(at + PREFETCH_AHEAD);
#endif
    return *at;
  }

  // The coder is through chunk g: its slot may take chunk g + SLOTS.
  void release(uint64_t g);

 private:
  // Chunk g's slot. Each worker writes the matches of its own trees into
  // its own array, so no two threads ever write one cache line.
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    bool last = false;
    std::atomic<unsigned> workers_done{0};
  };
  struct Worker;

  void work(Worker& w);
  void run_chunk(Worker& w, uint64_t g, const Slot& slot);
  void assign_trees(const TreePlan& plan);
  // Chunk g holds the advances from base(g) + 1 on (chunk 0 also advance 0).
  int64_t base(uint64_t g) const { return static_cast<int64_t>(g * CHUNK) - filled_; }
  void enter_next_chunk();
  void set_next_boundary();
  void wait_done(uint64_t g);
  void wake_workers();
  uint64_t wait_published(uint64_t g);  // the new value of published_
  void stop();

  std::vector<std::unique_ptr<Worker>> workers_;
  // matches_[slot][worker]: where each worker writes a slot's matches. The
  // coder reads the addresses here, away from the lines the workers write.
  std::array<std::array<Match*, SLOTS>, MAX_WORKERS> matches_{};
  Slot slots_[SLOTS];
  uint8_t owner_[256] = {};  // the worker that owns each tree
  // The workers see the chunks below `published_` and wait for it to grow;
  // the coder waits for a slot's `workers_done`. Both wait awake for a
  // while, then sleep on a condition. STOPPING in `published_` sends the
  // workers home.
  static constexpr uint64_t STOPPING = UINT64_MAX;
  std::atomic<uint64_t> published_{0};
  std::atomic<unsigned> sleepers_{0};  // workers asleep on published_wakeup_
  std::mutex lock_;
  std::condition_variable published_wakeup_;
  std::condition_variable done_wakeup_;
  uint64_t chunks_filled_ = 0;        // coder side: chunks handed over so far
  uint64_t chunks_notified_ = 0;      // coder side: chunks the workers were woken for
  uint64_t last_chunk_ = UINT64_MAX;  // the chunk published with `last`
  uint64_t done_through_ = 0;         // chunks below this are known done
  uint64_t read_chunk_ = 0;           // the chunk whose matches the coder reads
  uint64_t next_boundary_ = 0;        // the first advance of the next chunk
  std::array<uint32_t, MAX_WORKERS> cursor_{};  // per worker: its matches read in read_chunk_
  bool started_ = false;
  int filled_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace quelp_dictionary
