// The QUELP_1 library: LIBMAIN and the exit procedure WEP, and the exported
// LZ_ENCODE and LZ_DECODE, each one whole file per call.
//
// All callers share the engine's one codec state. Every call resets it (the
// counters, the bit buffers and both sets of tree tables; TEXT_BUF keeps what
// the previous call left), and a lock makes concurrent calls run one after
// the other. An engine failure prints its message and ends the call with 2
// instead of ending the host process.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "../engine/engine.h"
#include "../engine/front_end.h"
#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#define QUELP_EXPORT extern "C"
#else
#define QUELP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int RESULT_DONE = 0;
constexpr int RESULT_NOT_OPENED = 1;
constexpr int RESULT_ENGINE_FAILED = 2;

quelp_platform::CallLock codec_state_lock;

void reset_codec_state() {
  TEXTSIZE = 0;
  CODESIZE = 0;
  PRINTCOUNT = 0;
  MATCH_POSITION = 0;
  MATCH_LENGTH = 0;
  GETBUF = 0;
  GETLEN = 0;
  PUTBUF = 0;
  PUTLEN = 0;
  std::memset(LSON, 0, sizeof LSON);
  std::memset(RSON, 0, sizeof RSON);
  std::memset(DAD, 0, sizeof DAD);
  std::memset(FREQ, 0, sizeof FREQ);
  std::memset(PRNT, 0, sizeof PRNT);
  std::memset(SON, 0, sizeof SON);
}

int run(void (*routine)(), int16_t number, const char* infilename, const char* outfilename) {
  const std::lock_guard<quelp_platform::CallLock> serialised(codec_state_lock);
  reset_codec_state();
  using quelp_front_end::Status;
  const Status status = quelp_front_end::run_files(routine, number, infilename, outfilename);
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

QUELP_EXPORT int WEP(int bSystemExit) {
  (void)bSystemExit;
  std::fflush(stdout);
  return 1;
}

QUELP_EXPORT int LZ_ENCODE(int16_t number, const char* infilename, const char* outfilename) {
  return run(ENCODE, number, infilename, outfilename);
}

QUELP_EXPORT int LZ_DECODE(int16_t number, const char* infilename, const char* outfilename) {
  return run(DECODE, number, infilename, outfilename);
}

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
