// The QUELP_1 library: LIBMAIN and the exit procedure WEP, the exported
// LZ_ENCODE and LZ_DECODE, each one whole file per call, and the in-memory
// calls beside them.
//
// The file calls share the engine's one codec state. Every file call resets
// it (the counters, the bit buffers and the tree and Huffman tables; TEXT_BUF
// keeps what the previous call left), and a lock makes concurrent file calls
// run one after the other. An engine failure prints its message and ends
// the call with 2 instead of ending the host process. The calls on buffers
// and the contexts each run on a codec state of their own: they take no
// lock, and wait for nothing.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "../engine/engine.h"
#include "../engine/run/front_end.h"
#include "../engine/run/memory.h"
#include "export.h"
#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr int RESULT_DONE = 0;
constexpr int RESULT_NOT_OPENED = 1;
constexpr int RESULT_ENGINE_FAILED = 2;

quelp_platform::CallLock codec_state_lock;

int run(quelp_front_end::Direction direction, int16_t number, const char* infilename, const char* outfilename) {
  const std::lock_guard<quelp_platform::CallLock> serialised(codec_state_lock);
  quelp_engine::reset_codec_state(quelp_engine::RingReset::keep);
  using quelp_front_end::Status;
  quelp_front_end::Request request;
  request.direction = direction;
  request.version_1 = number;
  request.infilename = infilename;
  request.outfilename = outfilename;
  const Status status = quelp_front_end::run_files(request).status;
  std::fflush(stdout);
  switch (status) {
    case Status::done:
      return RESULT_DONE;
    case Status::input_refused:
    case Status::output_refused:
      return RESULT_NOT_OPENED;
    case Status::failed:
      break;
  }
  return RESULT_ENGINE_FAILED;
}

}  // namespace

QUELP_EXPORT int LIBMAIN(void* hInstance, uint16_t wDataSegment, uint16_t wHeapSize,
                         char* lpszCmdLine) {
  (void)hInstance;
  (void)wDataSegment;
  (void)lpszCmdLine;
  if (wHeapSize != 0) quelp_platform::UnlockSegment(-1);
  return 1;
}

QUELP_EXPORT int LZ_CALL WEP(int bSystemExit) {
  (void)bSystemExit;
  std::fflush(stdout);
  return 1;
}

QUELP_EXPORT int LZ_CALL LZ_ENCODE(int16_t number, const char* infilename, const char* outfilename) {
  return run(quelp_front_end::Direction::encode, number, infilename, outfilename);
}

QUELP_EXPORT int LZ_CALL LZ_DECODE(int16_t number, const char* infilename, const char* outfilename) {
  return run(quelp_front_end::Direction::decode, number, infilename, outfilename);
}

// ---- In memory -------------------------------------------------------------
// The same engine on the caller's buffers, each call on a state of its own;
// nothing is printed (quelp_1.h).

QUELP_EXPORT uint64_t LZ_CALL LZ_MEMORY_BOUND(uint64_t size) { return quelp_memory::encode_bound(size); }

QUELP_EXPORT int LZ_CALL LZ_ENCODE_MEMORY(int16_t number, const void* in, size_t in_size, void* out, size_t capacity,
                                  size_t* out_size) {
  return quelp_memory::encode(number, static_cast<const uint8_t*>(in), in_size, static_cast<uint8_t*>(out), capacity,
                              out_size);
}

QUELP_EXPORT int LZ_CALL LZ_STREAM_SIZE(int16_t number, const void* in, size_t in_size, uint32_t* size) {
  return quelp_memory::stream_size(number, static_cast<const uint8_t*>(in), in_size, size);
}

QUELP_EXPORT int LZ_CALL LZ_DECODE_MEMORY(int16_t number, const void* in, size_t in_size, void* out, size_t capacity,
                                  size_t* out_size) {
  return quelp_memory::decode(number, static_cast<const uint8_t*>(in), in_size, static_cast<uint8_t*>(out), capacity,
                              out_size);
}

QUELP_EXPORT const char* LZ_CALL LZ_RESULT_TEXT(int result) { return quelp_memory::result_text(result); }

// ---- Load and unload -------------------------------------------------------

namespace {
constexpr uint16_t HEAP_SIZE = 1024;  // the module's local heap
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) return LIBMAIN(instance, 0, HEAP_SIZE, nullptr) ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) WEP(reserved != nullptr);
  return TRUE;
}
#else
__attribute__((constructor)) static void quelp_library_loaded() { LIBMAIN(nullptr, 0, HEAP_SIZE, nullptr); }
__attribute__((destructor)) static void quelp_library_unloaded() { WEP(0); }
#endif
