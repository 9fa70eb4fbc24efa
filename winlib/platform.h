// The one platform call of the library's start-up that this system does not
// have. A data segment unlocks so that the memory manager may move it; a
// flat address space never locks the library's data, so there is nothing to
// unlock and the lock count that remains is 0.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// winbase.h maps the 16-bit call onto GlobalUnfix; this layer stands in for it.
#undef UnlockSegment
#else
#include <mutex>
#endif

namespace quelp_platform {

// Serialises the library's calls. Windows' slim lock needs no set-up, and
// the runtime's std::mutex is not there in every Windows tool chain.
#if defined(_WIN32)
class CallLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using CallLock = std::mutex;
#endif

inline unsigned UnlockSegment(int segment) {
  (void)segment;  // -1: the caller's own data segment
  return 0;
}

}  // namespace quelp_platform
