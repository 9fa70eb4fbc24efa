// How the encoder's threads wait for one another: awake for a few
// microseconds, long enough for the other side's next step when it is
// close and far shorter than a time slice, then asleep on a condition. A
// waiting thread gives its CPU back: no yielding loops, which kept idle
// threads busy and slowed every other process on the machine. The token
// pipe and the parallel dictionary both wait so.
//
// The handshake: the side that waits counts itself in `sleepers` and then
// reads what it waits for; the side that makes it ready stores it and then
// reads `sleepers` (both sequentially consistent), so at least one of them
// sees the other, and a wake-up is a system call only when someone sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quelp_waiting {

// Waking a sleeping thread costs far more than a chunk's or a batch's work
// (up to 1.6 ms on this project's virtual machine, where idle CPUs must be
// woken too).
inline constexpr std::chrono::microseconds SPIN_LIMIT{100};

// Waits awake until ready(), SPIN_LIMIT at most; false if it is not ready then.
template <class Ready>
bool wait_awake(Ready ready) {
  if (ready()) return true;
  const auto until = std::chrono::steady_clock::now() + SPIN_LIMIT;
  do {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  return ready();
}

// Sleeps on `wakeup` until ready(), counted in `sleepers` meanwhile.
template <class Ready, class Count>
void sleep_until(Ready ready, std::mutex& lock, std::condition_variable& wakeup, std::atomic<Count>& sleepers) {
  std::unique_lock<std::mutex> guard(lock);
  sleepers.fetch_add(1, std::memory_order_seq_cst);
  wakeup.wait(guard, ready);
  sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// Awake for a while, then asleep.
template <class Ready, class Count>
void wait_until(Ready ready, std::mutex& lock, std::condition_variable& wakeup, std::atomic<Count>& sleepers) {
  if (!wait_awake(ready)) sleep_until(ready, lock, wakeup, sleepers);
}

// Wakes whoever sleeps on `wakeup`, after what they wait for was stored.
// Passing through the lock means a thread about to sleep is either still
// before its check (and sees the store) or already asleep (and is woken).
template <class Count>
void wake(std::mutex& lock, std::condition_variable& wakeup, const std::atomic<Count>& sleepers) {
  if (sleepers.load(std::memory_order_seq_cst) == 0) return;
  { const std::lock_guard<std::mutex> pass(lock); }
  wakeup.notify_all();
}

}  // namespace quelp_waiting
