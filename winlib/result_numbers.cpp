// The results' numbers are the engine's (quelp_memory::Result); the header
// that callers compile against writes them again as C macros. A number
// changed on one side and not the other stops the build here.

#include "../engine/run/memory.h"
#include "include/quelp_1.h"

namespace {

using namespace quelp_memory;

static_assert(LZ_OK == ok && LZ_BAD_ARGUMENT == bad_argument && LZ_BUFFER_TOO_SMALL == buffer_too_small &&
              LZ_INPUT_TOO_LARGE == input_too_large && LZ_TRUNCATED == truncated && LZ_DAMAGED == damaged &&
              LZ_CRC_MISMATCH == crc_mismatch && LZ_WRONG_FORM == wrong_form && LZ_WRONG_SIZE == wrong_size,
              "the results of the calls on buffers");
static_assert(LZ_NEEDS_INPUT == needs_input && LZ_OUTPUT_FULL == output_full && LZ_HEADER_READ == header_read &&
              LZ_STOPPED == stopped,
              "a context's progress");
static_assert(LZ_MAX_EXPANSION == quelp_engine::MAX_BYTES_PER_CODE_BYTE, "the expansion bound");

}  // namespace
