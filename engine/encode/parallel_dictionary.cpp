// The parallel dictionary: workers that own disjoint sets of trees, each on
// its own copy of the tree tables and of the ring. See parallel_dictionary.h.

#include "parallel_dictionary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>

#include "waiting.h"

namespace quelp_dictionary {

// A worker's trees: tables shaped like the codec state's, and its own copy of
// the ring, which it updates at every advance exactly as the loop does.
struct alignas(64) ParallelDictionary::Worker {
  // From chunk retire_at on, the worker leaves its trees as they stand
  // (the coder takes them over, hand_over()) and stops.
  std::atomic<uint64_t> retire_at{UINT64_MAX};
  std::atomic<bool> retired{false};
  bool owns[256] = {};
  int16_t lson[RING_SIZE + 1] = {};
  int16_t rson[RING_SIZE + 257] = {};
  int16_t dad[RING_SIZE + 1] = {};
  uint8_t ring[RING_SIZE + MAX_MATCH - 1] = {};
  // This worker's matches, densely in the order of the advances, through a
  // ring: `written` of them so far, `counted` by the coder (it reads them
  // there). A worker starts a chunk only when the ring has room for all of
  // its advances.
  std::unique_ptr<Match[]> matches;
  uint64_t written = 0;
  std::atomic<uint64_t> counted{0};
};

ParallelDictionary::ParallelDictionary(unsigned workers, size_t ring_chunks) {
  for (Slot& slot : slots_) slot.bytes.reset(new uint8_t[CHUNK]);
  match_mask_ = (ring_chunks != 0 ? std::bit_ceil(std::max<size_t>(2, ring_chunks)) * CHUNK : match_ring_size(workers)) - 1;
  for (unsigned i = 0; i < workers; ++i) {
    auto w = std::make_unique<Worker>();
    // Not cleared: every match is written before it is read.
    w->matches.reset(new Match[match_mask_ + 1]);
    matches_[i] = w->matches.get();
    for (int j = RING_SIZE + 1; j <= RING_SIZE + 256; ++j) w->rson[j] = TREE_NIL;
    for (int j = 0; j < RING_SIZE; ++j) w->dad[j] = TREE_NIL;
    workers_.push_back(std::move(w));
  }
  active_ = workers;
  try {
    for (auto& w : workers_) threads_.emplace_back([this, &w] { work(*w); });
  } catch (...) {
    stop();
    throw;
  }
}

ParallelDictionary::~ParallelDictionary() { stop(); }

void ParallelDictionary::stop() {
  published_.store(STOPPING, std::memory_order_seq_cst);
  { const std::lock_guard<std::mutex> pass(lock_); }
  published_wakeup_.notify_all();  // whoever sleeps, for a chunk or for room
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void ParallelDictionary::publish(uint64_t g, size_t bytes, bool last) {
  Slot& slot = slots_[g % SLOTS];
  slot.size = bytes;
  slot.last = last;
  slot.workers_done.store(0, std::memory_order_relaxed);
  slot.workers = active_;
  chunks_filled_ = g + 1;
  if (last) last_chunk_ = g;
  if (!started_) return;
  published_.store(chunks_filled_, std::memory_order_seq_cst);
  if (last || chunks_filled_ - chunks_notified_ >= NOTIFY_EVERY) wake_workers();
}

// The workers wait awake for a while first, and the coder only notifies
// when one of them did go to sleep (waiting.h).
void ParallelDictionary::wake_workers() {
  chunks_notified_ = chunks_filled_;
  quelp_waiting::wake(lock_, published_wakeup_, sleepers_);
}

uint64_t ParallelDictionary::wait_published(uint64_t g) {
  // Sequentially consistent on both sides: the coder stores published_ and
  // then reads sleepers_, a worker counts itself in sleepers_ and then reads
  // published_; at least one of them sees the other.
  const auto ready = [&] { return published_.load(std::memory_order_seq_cst) > g; };
  // Chunk g is published when the coder starts on chunk g - SLOTS + 1, and
  // it needs g's matches only SLOTS - 1 chunks later: a worker that waits
  // for it is far enough ahead to sleep at once. Only the first chunks are
  // needed as soon as they are published.
  const bool ahead = g >= SLOTS;
  if (!(ahead ? ready() : quelp_waiting::wait_awake(ready)))
    quelp_waiting::sleep_until(ready, lock_, published_wakeup_, sleepers_);
  return published_.load(std::memory_order_acquire);
}

void ParallelDictionary::begin(const uint8_t* ring, int filled, const TreePlan* plan) {
  filled_ = filled;
  for (auto& w : workers_) std::memcpy(w->ring, ring, sizeof w->ring);
  if (plan != nullptr) {
    assign_trees(*plan);
  } else {
    quelp_threads::ByteCounts count{};
    for (uint64_t g = 0; g < chunks_filled_ && g < SLOTS; ++g)
      for (size_t i = 0; i < slots_[g].size; ++i) ++count[slots_[g].bytes[i]];
    assign_trees(quelp_threads::plan_trees(count, static_cast<unsigned>(workers_.size()), coder_threads_));
  }
  set_next_boundary();
  started_ = true;
  published_.store(chunks_filled_, std::memory_order_seq_cst);
  wake_workers();
}

void ParallelDictionary::assign_trees(const TreePlan& plan) {
  for (int b = 0; b < 256; ++b) {
    owner_[b] = plan.owner[static_cast<size_t>(b)];
    if (owner_[b] != quelp_threads::CODER) workers_[owner_[b]]->owns[b] = true;
  }
}

void ParallelDictionary::enter_next_chunk() {
  ++matches_chunk_;
  // The matches of the chunks before are counted off: their room in the
  // rings is free again.
  for (size_t i = 0; i < workers_.size(); ++i) workers_[i]->counted.store(cursor_[i], std::memory_order_seq_cst);
  if (room_waiters_.load(std::memory_order_seq_cst) != 0) {
    { const std::lock_guard<std::mutex> pass(lock_); }
    published_wakeup_.notify_all();
  }
  set_next_boundary();
}

// Room for every in-flight chunk's share of an evenly loaded worker, twice
// over, and at least for one whole chunk and then some: 8 workers hold 4
// chunks' worth each (4 MB in all) instead of the 16 chunks each (16 MB)
// that one array per slot took.
size_t ParallelDictionary::match_ring_size(unsigned workers) {
  const size_t chunks = std::max<size_t>(4, 2 * SLOTS / std::max(1u, workers));
  return std::bit_ceil(chunks * CHUNK);
}

// Waits until the worker's ring has room for a whole chunk of matches; false
// when the workers are sent home meanwhile.
bool ParallelDictionary::wait_room(Worker& w) {
  const uint64_t needed = w.written + CHUNK + MAX_MATCH;
  const auto ready = [&] {
    return published_.load(std::memory_order_seq_cst) == STOPPING ||
           w.counted.load(std::memory_order_seq_cst) + match_mask_ + 1 >= needed;
  };
  if (!ready()) {
    // Counted in room_waiters_ before the last look, as the coder stores
    // `counted` before it looks at room_waiters_: one of them sees the other.
    std::unique_lock<std::mutex> guard(lock_);
    ++room_waits_;
    room_waiters_.fetch_add(1, std::memory_order_seq_cst);
    published_wakeup_.wait(guard, ready);
    room_waiters_.fetch_sub(1, std::memory_order_seq_cst);
  }
  return published_.load(std::memory_order_acquire) != STOPPING;
}

void ParallelDictionary::set_next_boundary() {
  // Advance k >= 1 stores input byte filled + k - 1; the advances after the
  // last byte (the loop draining its look-ahead) belong to the last chunk.
  next_boundary_ = matches_chunk_ == last_chunk_ ? UINT64_MAX : static_cast<uint64_t>(base(matches_chunk_ + 1) + 1);
}

void ParallelDictionary::work(Worker& w) {
  for (uint64_t g = 0;; ++g) {
    if (wait_published(g) == STOPPING) return;
    Slot& slot = slots_[g % SLOTS];
    if (g >= w.retire_at.load(std::memory_order_acquire)) {
      // Its tables are the coder's from here, and so are all the chunks
      // from g on: the worker touches nothing more and goes home.
      w.retired.store(true, std::memory_order_release);
      return;
    }
    if (!wait_room(w)) return;
    run_chunk(w, g, slot);
    // Read before reporting: once all are done the coder may reuse the slot.
    const bool last = slot.last;
    const unsigned working = slot.workers;
    if (slot.workers_done.fetch_add(1, std::memory_order_acq_rel) + 1 == working) {
      { const std::lock_guard<std::mutex> pass(lock_); }
      done_wakeup_.notify_one();
    }
    if (last) return;
  }
}

// The loop's advances whose byte is in chunk g, on this worker's trees: the
// deletion at s, the byte stored at s (and in the mirror), the insertion at r.
void ParallelDictionary::run_chunk(Worker& w, uint64_t g, const Slot& slot) {
  Match* const ring = w.matches.get();
  uint64_t found = w.written;  // the worker's matches, densely, in the order of the advances
  const auto matches = [&](uint64_t i) -> Match& { return ring[i & match_mask_]; };
  const int64_t b = base(g);
  int64_t k = b + 1;
  if (g == 0) {
    // The first insertions: the 60 strings before RING_START, whose matches
    // are never read, then the string at RING_START, advance 0.
    for (int i = 1; i <= MAX_MATCH; ++i) {
      const auto r = static_cast<int16_t>(RING_START - i);
      if (w.owns[w.ring[r]]) insert_string<false>(w, r, 0);
    }
    if (w.owns[w.ring[RING_START]]) matches(found++) = insert_string<true>(w, RING_START, 0);
    k = 1;
  }
  const int64_t last_read = b + static_cast<int64_t>(slot.size);  // the advance that stores the chunk's last byte
  // The last chunk runs on through the advances that drain the look-ahead
  // (they store no byte), up to the last one that inserts: advance N - 1 of
  // an input of N bytes. The deletion of advance N is followed by nothing.
  const int64_t end = slot.last ? last_read + filled_ : last_read + 1;
  // A deletion needs no look at the owner: only this worker's strings have
  // a parent in its tables, and delete_string leaves any other alone.
  auto s = static_cast<int16_t>((k - 1) & (RING_SIZE - 1));
  auto r = static_cast<int16_t>((RING_START + k) & (RING_SIZE - 1));
  const auto advance = [&] {
    s = static_cast<int16_t>((s + 1) & (RING_SIZE - 1));
    r = static_cast<int16_t>((r + 1) & (RING_SIZE - 1));
  };
  const uint8_t* in = slot.bytes.get() + (k - b - 1);
  for (const int64_t stored_end = std::min(end, last_read + 1); k < stored_end; ++k, advance()) {
    delete_string(w, s);
    const uint8_t c = *in++;
    w.ring[s] = c;
    if (s < MAX_MATCH - 1) w.ring[s + RING_SIZE] = c;
    if (w.owns[w.ring[r]]) matches(found++) = insert_string<true>(w, r, 0);
  }
  for (; k < end; ++k, advance()) {
    delete_string(w, s);
    if (w.owns[w.ring[r]]) matches(found++) = insert_string<true>(w, r, 0);
  }
  w.written = found;
}

void ParallelDictionary::wait_done(uint64_t g) {
  // Once the coder has every tree, the workers are gone and every chunk
  // before the one they stopped at was done before they went.
  if (g < done_through_ || handed_over()) return;
  if (chunks_notified_ < chunks_filled_) wake_workers();  // they may be asleep before chunk g
  const Slot& slot = slots_[g % SLOTS];
  const auto ready = [&] { return slot.workers_done.load(std::memory_order_acquire) == slot.workers; };
  if (!quelp_waiting::wait_awake(ready)) {
    std::unique_lock<std::mutex> guard(lock_);
    published_wakeup_.notify_all();  // whoever sleeps gets up: the coder is about to
    done_wakeup_.wait(guard, ready);
  }
  done_through_ = g + 1;
}

// ---- The chunk ring, coder side ---------------------------------------------

void ParallelDictionary::start_reading(quelp_stream::Source& input) {
  input_ = &input;
  for (uint64_t g = 0; g < SLOTS && !input_ended_; ++g) fill_slot(g);
  bytes_ = slots_[0].bytes.get();
  bytes_size_ = slots_[0].size;
}

// Chunk g - SLOTS, the slot's previous chunk, has been released.
void ParallelDictionary::fill_slot(uint64_t g) {
  Slot& slot = slots_[g % SLOTS];
  const size_t n = input_->read(slot.bytes.get(), CHUNK);
  input_ended_ = input_->end() != quelp_stream::InputEnd::none;
  publish(g, n, input_ended_);
}

int ParallelDictionary::next_chunk() {
  if (bytes_chunk_ == last_chunk_) return EOF;
  release(bytes_chunk_);
  if (!input_ended_) {
    if (const unsigned retiring = workers_to_retire(bytes_chunk_ + SLOTS)) schedule_hand_over(bytes_chunk_ + SLOTS, retiring);
    fill_slot(bytes_chunk_ + SLOTS);
  }
  ++bytes_chunk_;
  const Slot& slot = slots_[bytes_chunk_ % SLOTS];
  bytes_ = slot.bytes.get();
  bytes_size_ = slot.size;
  at_ = 0;
  return bytes_size_ != 0 ? bytes_[at_++] : EOF;
}

// ---- Giving the trees back to the coder -------------------------------------

void ParallelDictionary::hand_over_at(uint64_t chunk, unsigned workers) {
  planned_hand_over_ = chunk;
  planned_retirements_ = workers;
}

// How many workers should stop at chunk g: those planned for CPUs that other
// processes have taken since (a batch of encodes started side by side).
unsigned ParallelDictionary::workers_to_retire(uint64_t g) {
  if (hand_over_chunk_ != UINT64_MAX || active_ == 0) return 0;  // one hand-over at a time
  if (planned_hand_over_ != UINT64_MAX) {
    // From that chunk on, as many again as soon as the last ones are gone.
    if (g < planned_hand_over_) return 0;
    return planned_retirements_ == 0 ? active_ : std::min(planned_retirements_, active_);
  }
  // The coder is entering chunk g - SLOTS.
  if (!watch_cpus_ || !quelp_threads::look_again_at(g - SLOTS)) return 0;
  return quelp_threads::workers_to_retire(active_, coder_threads_, quelp_threads::machine());
}

// Chunk g is not published yet, so no worker has started it: the last
// `workers` of those still working stop at its start, and the coder takes
// their trees over at the first advance of chunk g.
void ParallelDictionary::schedule_hand_over(uint64_t g, unsigned workers) {
  hand_over_chunk_ = g;
  hand_over_advance_ = static_cast<uint64_t>(base(g) + 1);
  for (unsigned i = active_ - workers; i < active_; ++i) workers_[i]->retire_at.store(g, std::memory_order_release);
  active_ -= workers;  // from chunk g on, published with the smaller count
}

void ParallelDictionary::hand_over(const TreeHandover& take) {
  for (auto& w : workers_) {
    if (w->retire_at.load(std::memory_order_relaxed) != hand_over_chunk_) continue;
    // The worker is through the chunk before the one it stops at, which is
    // published: it is a matter of microseconds, or of waking it.
    while (!w->retired.load(std::memory_order_acquire)) {
      wake_workers();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    take.take(take.context, w->lson, w->rson, w->dad, w->owns);
    for (int b = 0; b < 256; ++b)
      if (w->owns[b]) owner_[b] = quelp_threads::CODER;
    ++retired_;
  }
  all_handed_over_ = retired_ == workers_.size();
  hand_over_chunk_ = UINT64_MAX;
  hand_over_advance_ = UINT64_MAX;
}

}  // namespace quelp_dictionary
