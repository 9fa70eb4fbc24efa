// The closing of kept descriptors on threads of their own. See late_close.h.

#include "late_close.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace qlp {

namespace {

// A close may wait about a millisecond for the device, and the coders may
// finish more than a file a millisecond: a few closers keep up with them.
constexpr unsigned CLOSERS = 4;

// Descriptors left waiting at most: a quarter of what the process may hold,
// so that closers that fall behind (on a loaded machine) never take the
// descriptors the jobs open next; past that a job closes its own.
size_t waiting_at_most() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 1, 1024);
#endif
  return 1024;
}

class Closing {
 public:
  ~Closing() { finish(); }

  void add(int fd) {
    std::unique_lock<std::mutex> guard(lock_);
    if (finished_ || waiting_.size() >= at_most_) {
      guard.unlock();
      close_now(fd);
      return;
    }
    waiting_.push_back(fd);
    if (threads_.size() < CLOSERS && threads_.size() < waiting_.size()) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to be had: with none at all, this one closes it.
        if (threads_.empty()) {
          waiting_.pop_back();
          guard.unlock();
          close_now(fd);
          return;
        }
      }
    }
    guard.unlock();
    more_.notify_one();
  }

  void finish() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  static void close_now(int fd) {
#ifndef _WIN32
    ::close(fd);
#else
    (void)fd;
#endif
  }

  // Closes what comes until finish() is called and nothing is left.
  void run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      more_.wait(guard, [this] { return finished_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      const int fd = waiting_.front();
      waiting_.pop_front();
      guard.unlock();
      close_now(fd);
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable more_;
  std::deque<int> waiting_;
  std::vector<std::thread> threads_;
  bool finished_ = false;
  const size_t at_most_ = waiting_at_most();
};

Closing& closing() {
  static Closing c;
  return c;
}

}  // namespace

int keep_open(const std::string& path) {
#if defined(O_PATH)
  // A path descriptor needs no permission to read the file, and is no
  // device or FIFO opened.
  return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  (void)path;
  return -1;
#endif
}

void close_later(int fd) {
  if (fd >= 0) closing().add(fd);
}

void finish_closing() { closing().finish(); }

}  // namespace qlp
