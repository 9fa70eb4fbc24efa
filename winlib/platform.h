// The one platform call of the library's start-up that this system does not
// have. A data segment unlocks so that the memory manager may move it; a
// flat address space never locks the library's data, so there is nothing to
// unlock and the lock count that remains is 0.
#pragma once

namespace quelp_platform {

inline unsigned UnlockSegment(int segment) {
  (void)segment;  // -1: the caller's own data segment
  return 0;
}

}  // namespace quelp_platform
