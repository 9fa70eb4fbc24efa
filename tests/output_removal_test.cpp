// The removal of outputs on a signal, watched by a thread, while other
// threads keep taking holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "run/output_removal.h"
#include "support.h"

namespace {

// In a child: registers `path`, then keeps eight threads taking holds that
// overlap, so that at no moment is none held; writes a byte to `ready` once
// they run. Never returns.
[[noreturn]] void register_and_keep_holding(const std::string& path, int ready) {
  quelp_removal::remove_outputs_on_signals(quelp_removal::Watch::by_thread);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) _exit(3);
  {
    const auto held = quelp_removal::hold();
    if (quelp_removal::register_output(path, fd) < 0) _exit(4);
  }
  std::vector<std::thread> holders;
  for (int t = 0; t < 8; ++t)
    holders.emplace_back([] {
      for (;;) {
        const auto held = quelp_removal::hold();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (write(ready, "r", 1) != 1) _exit(5);
  for (;;) pause();
}

// The child's end within `limit`, or -1 when it is still running (it is
// then killed).
int end_within(pid_t child, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// Holds that never pause leave a removal waiting for the last of them only
// if no new one begins once it waits: otherwise the readers of the slots
// keep the removal out for ever.
TEST(OutputRemoval, ASignalEndsTheProcessWhileOtherThreadsKeepTakingHolds) {
  TempDir dir;
  const std::string output = dir.path("out");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    register_and_keep_holding(output, ready[1]);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  const int status = end_within(child, std::chrono::seconds(30));
  ASSERT_NE(status, -1) << "the removal never got past the holds";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  struct stat st {};
  EXPECT_NE(stat(output.c_str(), &st), 0) << "the registered output is still there";
}

}  // namespace
