// Finds the form of arbitrary bytes, as Python's guess_form and the npm
// package's guessForm do: the facts, each plausible reading decoded to
// nowhere, the choice. What the answer claims must hold: a certain CRC form
// has a matching word; a reading chosen as likely decodes whole in memory
// (the CRC form: all but its word); no form is given with no certainty.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "walk/form_guess.h"
#include "run/memory.h"

namespace {

// Decodes the whole of data[0..size) in that form, into a buffer of the
// announced size (small ones only); the result.
int decode_whole(int form, const uint8_t* data, size_t size) {
  uint32_t announced = 0;
  if (quelp_memory::stream_size(static_cast<int16_t>(form), data, size, &announced) != quelp_memory::ok) return -1;
  if (announced > (1u << 20)) return -2;
  std::vector<uint8_t> out(announced == 0 ? 1 : announced);
  size_t written = 0;
  return quelp_memory::decode(static_cast<int16_t>(form), data, size, out.data(), announced, &written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<uint8_t[]> input(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(input.get(), data, size);
  const quelp_form::Facts facts = quelp_form::facts_of(input.get(), size);
  const quelp_form::Choice choice = quelp_form::choose_for_stream(input.get(), size);
  if (choice.form < -1 || choice.form > 1) std::abort();
  if (choice.why == nullptr || *choice.why == '\0') std::abort();
  if (choice.sure == quelp_form::Sure::certain && !(choice.form == 1 && facts.crc_matches)) std::abort();
  if (choice.sure == quelp_form::Sure::likely) {
    // The plain reading uses the bytes exactly; the CRC reading does too,
    // its word aside.
    const int result = decode_whole(choice.form, input.get(), size);
    if (result != -2 && result != quelp_memory::ok && !(choice.form == 1 && result == quelp_memory::crc_mismatch))
      std::abort();
  }
  if ((choice.form < 0) != (choice.sure == quelp_form::Sure::ambiguous || choice.sure == quelp_form::Sure::neither))
    std::abort();
  return 0;
}
