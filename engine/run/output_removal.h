// The outputs that a signal removes, for both commands: quelp's encoding
// output, qlp's temporary files. While an output is registered, a signal
// whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGABRT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF;
// those the caller ignores stay ignored) removes it, and the process then
// ends as the signal would have ended it. A write to a closed pipe ends the
// process the same way, by SIGPIPE after the removal, as a pipeline expects;
// a write beyond the file size limit fails instead, as any failed write.
//
// Only a regular file is removed, and only while the path registered still
// names the very file that was opened (the same device and inode): a device,
// a FIFO, or a file put in its place meanwhile is never touched. Through a
// symbolic link the file the link names is removed and the link is left.
//
// Two ways to watch, chosen once:
// - by_thread, for a process that creates outputs on many threads (qlp):
//   the signals are blocked in every thread and taken by one thread of its
//   own, which removes the outputs once no output is between its creation
//   and its registration. A signal a thread raises on itself (a closed pipe,
//   abort) is handed to that thread.
// - by_handler, for a process that creates one output at a time (quelp):
//   no thread is started; a handler removes the registered outputs, and a
//   hold blocks the signals in its thread, so that the handler never runs
//   between a creation and its registration (on another thread it waits
//   for the hold's end).
// Either way a signal on any thread, at any moment, finds every output that
// exists. On Windows a plain handler removes the registered paths.
#pragma once

#include <shared_mutex>
#include <string>

#ifndef _WIN32
#include <csignal>
#endif

namespace quelp_removal {

enum class Watch { by_thread, by_handler };

// Call once, before any other thread starts (they inherit the blocked
// signals).
void remove_outputs_on_signals(Watch watch = Watch::by_thread);

// Held from a file's creation until it is registered, and while it is
// unregistered: no removal on a signal runs while it is held. Threads hold
// it at once, each for its own output (one thread's creation never waits
// for another's); once a removal waits, no new hold begins.
class Hold {
 public:
  Hold() = default;
  Hold(Hold&& other) noexcept;
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { unlock(); }
  void unlock();

 private:
  friend Hold hold();
  std::shared_lock<std::shared_mutex> shared_;  // by_thread
  bool masked_ = false;                         // by_handler: the signals blocked here
#ifndef _WIN32
  sigset_t previous_mask_{};
#endif
};
Hold hold();

// Registers the file open on `fd` under `path`, with the hold held; the
// slot, or -1 when it is not a regular file that a path names (it is then
// never removed) or when every slot is taken.
int register_output(const std::string& path, int fd);
// Forgets it, with the hold held: the file is the caller's again.
void unregister_output(int slot);

}  // namespace quelp_removal
