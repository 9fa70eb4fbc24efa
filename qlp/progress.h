// A progress bar on standard error, for a terminal: the file, how far its
// input has been read, the speed and the time left. It reads the input's
// position from the system, on a thread of its own, so that the engine runs
// unchanged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qlp {

class ProgressBar {
 public:
  // Watches the descriptor's position against `total` bytes; nothing is
  // shown when `on` is false.
  ProgressBar(bool on, const std::string& name, int fd, uint64_t total);
  ~ProgressBar();  // stops and clears the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The line for `done` of `total` bytes after `seconds`.
  static std::string line(const std::string& name, uint64_t done, uint64_t total, double seconds);
  // The line cut to fit a terminal of `width` columns without wrapping.
  static std::string fitted(std::string line, size_t width);

 private:
  void watch();

  std::string name_;
  int fd_;
  uint64_t total_;
  bool drawn_ = false;
  std::mutex lock_;
  std::condition_variable wakeup_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qlp
