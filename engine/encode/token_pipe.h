// A bounded stream of 32-bit tokens from one thread to one other: the
// encoder's parse hands its steps to the Huffman coding on another thread
// through it. Tokens travel in batches: the producer makes a batch visible
// at once, and the consumer copies a batch into a buffer of its own and
// gives its room back at once, so that each side touches the shared indices
// once a batch, and the consumer reads the other core's lines in one sweep.
// A thread with nothing to do waits as waiting.h says: awake for a few
// microseconds, then asleep.
//
// The engine module uses this; it includes nothing of the codec state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quelp_pipe {

class TokenPipe {
 public:
  static constexpr size_t CAPACITY = size_t{1} << 15;  // tokens in flight
  static constexpr size_t BATCH = 512;                 // tokens made visible, and taken, at a time

  // Thrown to the producer when the consumer has closed the pipe.
  struct Closed {};

  TokenPipe() : ring_(new uint32_t[CAPACITY]) {}
  TokenPipe(const TokenPipe&) = delete;
  TokenPipe& operator=(const TokenPipe&) = delete;

  // Producer: one more token; throws Closed once the consumer has gone.
  void put(uint32_t token) {
    if (written_ - room_known_ == CAPACITY) wait_for_room();
    ring_[written_++ % CAPACITY] = token;
    if (written_ % BATCH == 0) publish();
  }
  // Producer: every token put so far becomes visible.
  void publish();

  // Consumer: the next token, waiting for it.
  uint32_t take() {
    if (at_ == taken_) refill();
    return batch_[at_++];
  }
  // Consumer: no more tokens will be taken; a producer waiting for room,
  // or the next to, gets Closed.
  void close();

 private:
  void wait_for_room();
  void refill();

  std::unique_ptr<uint32_t[]> ring_;
  // Producer's own.
  uint64_t written_ = 0;
  uint64_t room_known_ = 0;  // the consumer's released count as last seen
  // Consumer's own: the batch it copied, and how far into the ring it is.
  alignas(64) uint64_t read_ = 0;
  size_t at_ = 0;
  size_t taken_ = 0;
  uint32_t batch_[BATCH];
  // Shared: what each side has made known, and the sleeping side.
  alignas(64) std::atomic<uint64_t> head_{0};  // tokens published
  alignas(64) std::atomic<uint64_t> tail_{0};  // tokens released
  std::atomic<bool> closed_{false};
  std::atomic<int> sleepers_{0};
  std::mutex lock_;
  std::condition_variable tokens_wakeup_;
  std::condition_variable room_wakeup_;
};

}  // namespace quelp_pipe
