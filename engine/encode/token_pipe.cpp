// The token pipe between the encoder's parse and its coding. See token_pipe.h.

#include "token_pipe.h"

#include <algorithm>
#include <cstring>

#include "waiting.h"

namespace quelp_pipe {

void TokenPipe::publish() {
  head_.store(written_, std::memory_order_seq_cst);
  quelp_waiting::wake(lock_, tokens_wakeup_, sleepers_);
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
  quelp_waiting::wait_until(ready, lock_, room_wakeup_, sleepers_);
  if (closed_.load(std::memory_order_seq_cst)) throw Closed{};
  room_known_ = tail_.load(std::memory_order_acquire);
}

void TokenPipe::refill() {
  const auto ready = [&] { return head_.load(std::memory_order_seq_cst) > read_; };
  quelp_waiting::wait_until(ready, lock_, tokens_wakeup_, sleepers_);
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
  quelp_waiting::wake(lock_, room_wakeup_, sleepers_);
}

}  // namespace quelp_pipe
