// Decodes arbitrary bytes from memory into memory, in both forms, with the
// input and the output in buffers of exactly their size: the sanitizers
// catch any read before or after the input and any write past the capacity.
// A run that fails must say so with one of the decoder's results and leave
// no more bytes than the capacity (none when it refused the capacity); one that succeeds must have produced
// exactly the announced size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "run/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly `size` bytes of heap: one byte further is outside the allocation.
  const std::unique_ptr<uint8_t[]> input(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(input.get(), data, size);
  for (int16_t version_1 : {int16_t{0}, int16_t{1}}) {
    uint32_t announced = 0;
    const int header = quelp_memory::stream_size(version_1, input.get(), size, &announced);
    if (header != quelp_memory::ok) {
      if (header != quelp_memory::truncated) std::abort();
      continue;
    }
    // Capacity: the announced size, when it is small enough to try.
    const size_t capacity = announced <= (1u << 20) ? announced : 1024;
    const std::unique_ptr<uint8_t[]> out(new uint8_t[capacity == 0 ? 1 : capacity]);
    size_t written = SIZE_MAX;
    const int result = quelp_memory::decode(version_1, input.get(), size, out.get(), capacity, &written);
    if (written > capacity) std::abort();
    switch (result) {
      case quelp_memory::ok:
        if (written != announced) std::abort();
        break;
      case quelp_memory::buffer_too_small:
      case quelp_memory::wrong_form:
        if (capacity >= announced || written != 0) std::abort();
        break;
      case quelp_memory::truncated:
      case quelp_memory::damaged:
      case quelp_memory::crc_mismatch:
        if (written > announced) std::abort();
        break;
      default:
        std::abort();
    }
  }
  return 0;
}
