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
// The input flows through a fixed ring of chunk slots, all on the coder's
// side of this class: the coder reads a chunk from the source into a free
// slot and publishes it, every worker updates its ring copy from it and works
// its trees' operations, and the coder takes the chunk's bytes and then its
// matches once all workers are through it; when it moves past the chunk the
// slot is released and takes the chunk SLOTS further on. Each worker writes
// its matches through a ring of its own, which the coder counts off; a
// worker starts a chunk only when its ring has room for the whole chunk.
// Memory stays bounded whatever the input size: SLOTS chunks of bytes, and
// the rings.
//
// The advances are numbered from 0: advance 0 is the first insertion, of the
// string at RING_START; advance k (k >= 1) deletes the string at
// (k - 1) & 2047, stores input byte filled + k - 1 when the input has it, and
// inserts the string at (RING_START + k) & 2047 unless it is the last one.
//
// The engine module uses this; it includes nothing of the codec state.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dictionary_walk.h"
#include "../common/stream.h"
#include "thread_policy.h"

namespace quelp_dictionary {

using quelp_threads::TreePlan;

class ParallelDictionary {
 public:
  static constexpr size_t CHUNK = 32 * 1024;  // input bytes a slot holds
  // Chunks in flight: enough that a stretch of input whose bytes fall on
  // one worker's trees does not stop the coder at once (8 slots: corpus x3
  // 0.28 s, 16 slots: 0.26 s).
  static constexpr size_t SLOTS = 16;
  static_assert(SLOTS * CHUNK == quelp_threads::EVENED_OUT, "the cost model plans with what the slots hold");
  // Workers that did go to sleep are woken for new chunks a few at a time
  // (each wake-up is a system call), and at once when the coder would wait.
  static constexpr uint64_t NOTIFY_EVERY = 4;
  static constexpr size_t PREFETCH_AHEAD = 32;  // matches: two cache lines

  // Starts the workers; they wait for begin(). Throws std::system_error when
  // the threads cannot be started (nothing has been read then). Each
  // worker's ring of matches holds ring_chunks chunks' worth (a power of
  // two, at least 2); 0: as many as match_ring_size() gives.
  explicit ParallelDictionary(unsigned workers, size_t ring_chunks = 0);
  ~ParallelDictionary();
  ParallelDictionary(const ParallelDictionary&) = delete;
  ParallelDictionary& operator=(const ParallelDictionary&) = delete;

  // Reads the first chunks of the input, which must be at its start. The
  // dictionary reads the rest as the coder moves on, so the source is
  // read ahead of the loop; where it ended, and why, shows when next_byte()
  // reaches that point.
  void start_reading(quelp_stream::Source& input);
  // The loop's next input byte, or EOF once the input ends (the source's
  // end() says why).
  int next_byte() {
    if (at_ == bytes_size_) return next_chunk();
    return bytes_[at_++];
  }
  // The input bytes the loop took: every chunk before the current one is full.
  uint64_t bytes_taken() const { return bytes_chunk_ * CHUNK + at_; }

  // The ring as the loop has filled it (RING_SIZE + MAX_MATCH - 1 bytes, with
  // its mirror and whatever stale bytes it holds), how many input bytes the
  // fill took (the first bytes of chunk 0), and who owns which tree (without
  // a plan, the trees are shared out by the bytes of the chunks read so
  // far). Sets the workers going.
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
  // The coder's own trees (TreePlan::owner CODER): it walks them itself, on
  // its own tables, and tells each of their advances here with pass().
  bool coder_owns(uint8_t first_byte) const { return owner_[first_byte] == quelp_threads::CODER; }
  void pass(uint64_t k) {
    if (k >= next_boundary_) enter_next_chunk();
  }
  Match match_at(uint64_t k, uint8_t first_byte) {
    if (k >= next_boundary_) enter_next_chunk();
    wait_done(matches_chunk_);
    const unsigned w = owner_[first_byte];
    Match* const ring = matches_[w];
    const uint64_t i = cursor_[w]++;
#if defined(__GNUC__) || defined(__clang__)
    // Another core wrote these lines: ask for this worker's next ones early.
    __builtin_prefetch(&ring[(i + PREFETCH_AHEAD) & match_mask_]);
#endif
    return ring[i & match_mask_];
  }

  // Workers give their CPUs back when other processes have taken them
  // (with watch_cpus, when and how many as the thread rules say:
  // look_again_at, workers_to_retire), or all of them. Tests name a chunk and a number in
  // advance (hand_over_at). Those workers stop at the start of a chunk, and
  // at its first advance, hand_over_advance(), the coder takes their trees
  // over with hand_over(), which gives it each one's tables to copy its trees
  // from; from there the coder walks them itself, and the other workers go
  // on. Whether the trees are walked here or there, the matches are the same.
  // A test's number stops at the chunk it names, and as many again as soon
  // as each hand-over is done, until none is left.
  // `coder_threads`: the threads of the coder's own (1, or 2 in two stages).
  void watch_cpus(bool on, unsigned coder_threads) {
    watch_cpus_ = on;
    coder_threads_ = coder_threads;
  }
  void hand_over_at(uint64_t chunk, unsigned workers);  // workers 0: all
  uint64_t hand_over_advance() const { return hand_over_advance_; }  // asked at every advance
  // Called with `context` for each worker whose trees the coder takes.
  struct TreeHandover {
    void (*take)(void* context, const int16_t* lson, const int16_t* rson, const int16_t* dad, const bool* owns);
    void* context;
  };
  void hand_over(const TreeHandover& take);
  // Every tree is the coder's: no worker is left.
  bool handed_over() const { return all_handed_over_; }  // asked at every advance
  unsigned retired_workers() const { return retired_; }
  // How often a worker waited for the coder to count its matches off (the
  // tests); asked once the threads are done.
  uint64_t room_waits() {
    const std::lock_guard<std::mutex> guard(lock_);
    return room_waits_;
  }

 private:
  // Chunk g's slot. Each worker writes the matches of its own trees into
  // its own array, so no two threads ever write one cache line.
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    bool last = false;
    std::atomic<unsigned> workers_done{0};
    unsigned workers = 0;  // the workers that work this chunk (the others have stopped)
  };
  struct Worker;

  // The coder's side of the chunk ring.
  void fill_slot(uint64_t g);             // reads chunk g from the input and publishes it
  int next_chunk();                       // moves the byte reader on; the next byte, or EOF
  void release(uint64_t g) { wait_done(g); }  // chunk g's slot may take chunk g + SLOTS
  void publish(uint64_t g, size_t bytes, bool last);
  unsigned workers_to_retire(uint64_t g);
  void schedule_hand_over(uint64_t g, unsigned workers);

  void work(Worker& w);
  static size_t match_ring_size(unsigned workers);
  bool wait_room(Worker& w);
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
  // matches_[worker][slot]: where each worker writes a slot's matches. The
  // coder reads the addresses here, away from the lines the workers write.
  std::array<Match*, quelp_threads::MAX_WORKERS> matches_{};
  uint64_t match_mask_ = 0;  // the rings' size, a power of two, less one
  Slot slots_[SLOTS];
  uint8_t owner_[256] = {};  // the worker that owns each tree, or CODER
  // The workers see the chunks below `published_` and wait for it to grow;
  // the coder waits for a slot's `workers_done`. Both wait awake for a
  // while, then sleep on a condition. STOPPING in `published_` sends the
  // workers home.
  static constexpr uint64_t STOPPING = UINT64_MAX;
  std::atomic<uint64_t> published_{0};
  std::atomic<unsigned> sleepers_{0};  // workers asleep on published_wakeup_ for a chunk
  std::atomic<unsigned> room_waiters_{0};  // and for room in their match rings
  uint64_t room_waits_ = 0;                 // times one did, under lock_
  std::mutex lock_;
  std::condition_variable published_wakeup_;
  std::condition_variable done_wakeup_;

  // Coder side: the input and the chunks read from it.
  quelp_stream::Source* input_ = nullptr;
  bool input_ended_ = false;          // the chunk that holds the input's end is read
  uint64_t chunks_filled_ = 0;        // chunks handed over so far
  uint64_t chunks_notified_ = 0;      // chunks the workers were woken for
  uint64_t last_chunk_ = UINT64_MAX;  // the chunk published with `last`
  // Coder side: the chunk whose bytes the loop reads...
  uint64_t bytes_chunk_ = 0;
  const uint8_t* bytes_ = nullptr;
  size_t bytes_size_ = 0;
  size_t at_ = 0;
  // ... and the chunk whose matches it reads, a little behind.
  uint64_t done_through_ = 0;         // chunks below this are known done
  uint64_t matches_chunk_ = 0;
  uint64_t next_boundary_ = 0;        // the first advance of the next chunk
  std::array<uint64_t, 256> cursor_{};  // per worker (index CODER unused): its matches counted off so far
  bool started_ = false;
  int filled_ = 0;
  bool watch_cpus_ = false;
  unsigned coder_threads_ = 1;
  uint64_t planned_hand_over_ = UINT64_MAX;  // a chunk named in advance (tests)
  unsigned planned_retirements_ = 0;         // and how many stop there (0: all)
  unsigned active_ = 0;                      // the workers that work the chunks published from now on, the first ones
  unsigned retired_ = 0;                     // the workers whose trees the coder has taken
  bool all_handed_over_ = false;             // all of them
  uint64_t hand_over_chunk_ = UINT64_MAX;    // the chunk the next ones stop at
  uint64_t hand_over_advance_ = UINT64_MAX;  // and its first advance
  std::vector<std::thread> threads_;
};

}  // namespace quelp_dictionary
