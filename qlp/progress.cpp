// The progress bar. See progress.h.

#include "progress.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define QLP_TELL(fd) _telli64(fd)
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define QLP_TELL(fd) lseek(fd, 0, SEEK_CUR)
#endif

namespace qlp {

namespace {
constexpr auto REDRAW = std::chrono::milliseconds(200);
constexpr int BAR = 20;  // characters of the bar itself

// The columns of standard error's terminal (80 when it does not say).
size_t terminal_width() {
#ifndef _WIN32
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) return size.ws_col;
#endif
  return 80;
}
}  // namespace

std::string ProgressBar::fitted(std::string line, size_t width) {
  // One column short of the width: a line that reaches the last column
  // makes some terminals wrap, and then every redraw leaves a line behind.
  if (width > 1 && line.size() > width - 1) line.resize(width - 1);
  return line;
}

ProgressBar::ProgressBar(bool on, const std::string& name, int fd, uint64_t total)
    : name_(name), fd_(fd), total_(total) {
  if (on && total != 0) thread_ = std::thread([this] { watch(); });
}

ProgressBar::~ProgressBar() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wakeup_.notify_all();
  thread_.join();
  if (drawn_) std::fputs("\r\033[K", stderr);
}

std::string ProgressBar::line(const std::string& name, uint64_t done, uint64_t total, double seconds) {
  if (done > total) done = total;
  const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(part * BAR);
  const double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const double left = speed > 0 ? static_cast<double>(total - done) / speed : 0;
  const auto whole = static_cast<long>(left + 0.5);
  char text[160];
  std::snprintf(text, sizeof text, "[%-*.*s] %3d%% %7.1f MB/s %ld:%02ld left", BAR, filled,
                "====================", static_cast<int>(part * 100), speed / 1e6, whole / 60, whole % 60);
  return "qlp: " + name + " " + text;
}

void ProgressBar::watch() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(lock_);
  while (!wakeup_.wait_for(guard, REDRAW, [this] { return stop_; })) {
    const auto at = QLP_TELL(fd_);
    if (at < 0) continue;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string shown = fitted(line(name_, static_cast<uint64_t>(at), total_, seconds), terminal_width());
    std::fprintf(stderr, "\r%s\033[K", shown.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
}

}  // namespace qlp
