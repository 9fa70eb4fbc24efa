// The outputs that a signal removes, for both commands: quelp's encoding
// output, qlp's temporary files. While an output is registered, a signal
// that ends the process by default (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF; those the caller
// ignores stay ignored) removes it, and the process then ends as the signal
// would have ended it. A write that would raise SIGPIPE or SIGXFSZ fails
// instead, as any failed write.
//
// Only a regular file is removed, and only while the path registered still
// names the very file that was opened (the same device and inode): a device,
// a FIFO, or a file put in its place meanwhile is never touched. Through a
// symbolic link the file the link names is removed and the link is left.
//
// On POSIX systems the signals are blocked in every thread and taken by one
// thread of its own, which removes the outputs once no output is between
// its creation and its registration: a signal on any thread, at any
// moment, finds every output that exists. Elsewhere a plain
// handler removes the registered paths.
#pragma once

#include <shared_mutex>
#include <string>

namespace quelp_removal {

// Call once, before any other thread starts (they inherit the blocked
// signals).
void remove_outputs_on_signals();

// Held from a file's creation until it is registered, and while it is
// unregistered: the removal on a signal waits until no thread holds it.
// Threads hold it at once, each for its own output (one thread's creation
// never waits for another's); once a removal waits, no new hold begins.
using Hold = std::shared_lock<std::shared_mutex>;
Hold hold();

// Registers the file open on `fd` under `path`, with the hold held; the
// slot, or -1 when it is not a regular file that a path names (it is then
// never removed) or when every slot is taken.
int register_output(const std::string& path, int fd);
// Forgets it, with the hold held: the file is the caller's again.
void unregister_output(int slot);

}  // namespace quelp_removal
