// The freeing of files that qlp replaces or removes, off the coding threads.
//
// A file whose last name goes is freed when its last descriptor is closed
// too; on a file system that discards freed blocks, the freeing waits for
// the device (about a millisecond a file, where a thousand small files take
// a few milliseconds each to decode). A job keeps a descriptor of the file
// that its output's name replaces, or of the input it removes, across the
// rename or the removal, and hands it here: a few threads of their own
// close them, and the waits overlap the coding instead of idling its CPU.
#pragma once

#include <string>

namespace qlp {

// A descriptor that keeps the file `path` names from being freed while it
// is open; -1 when there is no such file or none can be had (the file is
// then freed as its name goes, as without this).
int keep_open(const std::string& path);

// Closes it on a closing thread (started on first use), or at once when
// too many wait already; -1 is nothing.
void close_later(int fd);

// Returns when every descriptor handed over is closed; the closing threads
// are gone. Closing later after this closes at once.
void finish_closing();

}  // namespace qlp
