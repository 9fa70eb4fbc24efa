// The token pipe between the encoder's parse and its coding. See token_pipe.h.

#include "token_pipe.h"

#include <algorithm>
#include <cstring>

namespace quelp_pipe {

// Sequentially consistent on both sides: a side stores its index and then
// reads sleepers_, the other counts itself in sleepers_ and then reads the
// index; at least one of them sees the other.
void TokenPipe::wake(std::condition_variable& wakeup) {
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  { const std::lock_guard<std::mutex> pass(lock_); }
  wakeup.notify_all();
}

template <class Ready>
void TokenPipe::wait(Ready ready, std::condition_variable& wakeup) {
  if (ready()) return;
  const auto until = std::chrono::steady_clock::now() + SPIN_LIMIT;
  do {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> guard(lock_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  wakeup.wait(guard, ready);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void TokenPipe::publish() {
  head_.store(written_, std::memory_order_seq_cst);
  wake(tokens_wakeup_);
}

void TokenPipe::close() {
  closed_.store(true, std::memory_order_seq_cst);
  { const std::lock_guard<std::mutex> pass(lock_); }
  room_wakeup_.notify_all();
}

void TokenPipe::wait_for_room() {
  // What is written must be visible first: the consumer may be waiting for it.
  publish();
  const auto ready = [&] {
    return closed_.load(std::memory_order_seq_cst) || written_ - tail_.load(std::memory_order_seq_cst) < CAPACITY;
  };
  wait(ready, room_wakeup_);
  if (closed_.load(std::memory_order_seq_cst)) throw Closed{};
  room_known_ = tail_.load(std::memory_order_acquire);
}

void TokenPipe::refill() {
  const auto ready = [&] { return head_.load(std::memory_order_seq_cst) > read_; };
  wait(ready, tokens_wakeup_);
  const uint64_t head = head_.load(std::memory_order_acquire);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(head - read_, BATCH));
  const size_t from = static_cast<size_t>(read_ % CAPACITY);
  const size_t first = std::min(n, CAPACITY - from);
  std::memcpy(batch_, &ring_[from], first * sizeof(uint32_t));
  std::memcpy(batch_ + first, &ring_[0], (n - first) * sizeof(uint32_t));
  read_ += n;
  at_ = 0;
  taken_ = n;
  // Copied: the room is the producer's again.
  tail_.store(read_, std::memory_order_seq_cst);
  wake(room_wakeup_);
}

}  // namespace quelp_pipe
