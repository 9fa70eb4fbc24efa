// The encoder in two stages. See threaded_encoding.h.

#include "threaded_encoding.h"

#include <exception>
#include <thread>

#include "token_pipe.h"

namespace quelp_engine {

namespace {

// ---- The encoder in two stages ----------------------------------------------
//
// With enough CPUs the loop's steps are coded on a thread of their own: the
// parse thread runs the loop on the parallel dictionary and hands each step
// on as a token; this thread codes them (the Huffman code and its update,
// the bit writer, the CRC, the output) and prints the progress texts, so
// that everything a run shows happens on the thread that started it, in
// the order it always does. A failure to read travels behind the last step
// before it and is reported when the coding reaches it; a failure to write
// closes the pipe, which stops the parse.
//
// A token is one 32-bit word. Its fields, where they are made and read:
namespace step_token {
// The kind, in bits 28-31.
constexpr uint32_t STEP = 0, START = 1, STEP_THEN_FAILURE = 2, FAILURE = 3, END = 4, HANDED_BACK = 5, UNEXPECTED = 6;
constexpr int KIND_SHIFT = 28;
constexpr uint32_t kind(uint32_t t) { return t >> KIND_SHIFT; }
constexpr uint32_t of_kind(uint32_t k) { return k << KIND_SHIFT; }
// A step's symbol (0..313) in bits 0-8 and its match position in bits 9-19.
constexpr int POSITION_SHIFT = 9;
constexpr uint32_t SYMBOL_MASK = 0x1FF;
constexpr uint32_t step(int16_t symbol, int16_t position) {
  return static_cast<uint32_t>(symbol) | static_cast<uint32_t>(position) << POSITION_SHIFT;
}
constexpr int16_t symbol(uint32_t t) { return static_cast<int16_t>(t & SYMBOL_MASK); }
constexpr int16_t position(uint32_t t) { return static_cast<int16_t>(t >> POSITION_SHIFT & (RING_SIZE - 1)); }
// The bytes the step read (0..60) in bits 20-26; for a failure, bit 20 says
// which (1: the input changed, 0: a read error).
constexpr int BYTES_SHIFT = 20;
constexpr uint32_t with_bytes(uint32_t t, int16_t bytes) { return t | static_cast<uint32_t>(bytes) << BYTES_SHIFT; }
constexpr int16_t bytes(uint32_t t) { return static_cast<int16_t>(t >> BYTES_SHIFT & 0x7F); }
constexpr uint32_t CHANGED_FLAG = 1u << BYTES_SHIFT;
// START: the look-ahead's first fill, in bits 0-15.
constexpr int16_t filled(uint32_t t) { return static_cast<int16_t>(t & 0xFFFF); }
static_assert(step(313, 2047) < (1u << BYTES_SHIFT) && with_bytes(0, 60) < (1u << KIND_SHIFT));
}  // namespace step_token

struct HandOn {
  quelp_pipe::TokenPipe& pipe;
  const quelp_dictionary::ParallelDictionary& parallel;
  uint32_t step = 0;     // the symbol and position of the step under way
  bool stepped = false;  // a step is under way: its bytes are being read
  void start(int16_t filled) { pipe.put(step_token::of_kind(step_token::START) | static_cast<uint32_t>(filled)); }
  void literal(uint8_t c) {
    step = step_token::step(c, 0);
    stepped = true;
  }
  void match(int16_t length, int16_t position) {
    step = step_token::step(static_cast<int16_t>(length + 253), position);
    stepped = true;
  }
  void read(int16_t bytes) {
    pipe.put(step_token::with_bytes(step, bytes));
    stepped = false;
  }
  // Once every worker has given its trees back (other processes took the
  // CPUs), the run goes on on one thread: the coding thread's.
  bool stop_here() const { return parallel.handed_over(); }
};

QUELP_HOT void code_step(CodeAtOnce& coder, uint32_t token) {
  const int16_t symbol = step_token::symbol(token);
  if (symbol < 256)
    coder.literal(static_cast<uint8_t>(symbol));
  else
    coder.match(static_cast<int16_t>(symbol - 253), step_token::position(token));
}

// How the parse ended: at the end of the input, between two steps to let
// the coding thread go on alone, or on something else than a failure of
// the input (which the caller rethrows).
enum class ParseEnd { done, handed_back, unexpected };

// Codes the steps up to where the parse ended, as the loop on one thread
// codes them.
ParseEnd code_tokens(quelp_pipe::TokenPipe& pipe, CodeAtOnce& coder) {
  for (;;) {
    const uint32_t token = pipe.take();
    switch (step_token::kind(token)) {
      case step_token::STEP:
        code_step(coder, token);
        coder.read(step_token::bytes(token));
        break;
      case step_token::START:
        coder.start(step_token::filled(token));
        break;
      case step_token::STEP_THEN_FAILURE:
        code_step(coder, token);
        [[fallthrough]];
      case step_token::FAILURE:
        fail(coder.s, (token & step_token::CHANGED_FLAG) != 0 ? Failure::changed : Failure::read_error);
      case step_token::END:
        return ParseEnd::done;
      case step_token::HANDED_BACK:
        return ParseEnd::handed_back;
      default:
        return ParseEnd::unexpected;
    }
  }
}

}  // namespace

void encode_in_two_stages(CodecState& s, ThreadedDictionary& dictionary, const ToSink& put) {
  s.last_record.stages = 2;
  quelp_pipe::TokenPipe pipe;
  std::exception_ptr unexpected;
  LoopPosition at;
  dictionary.on_parse_thread = true;
  std::thread parse([&] {
    HandOn coder{pipe, dictionary.parallel};
    try {
      try {
        start_loop(s, dictionary, coder, at);
        const bool done = run_steps(s, dictionary, coder, at);
        pipe.put(step_token::of_kind(done ? step_token::END : step_token::HANDED_BACK));
      } catch (const InputFailure& failure) {
        const uint32_t which = failure.end == InputEnd::changed ? step_token::CHANGED_FLAG : 0u;
        pipe.put(coder.stepped ? step_token::of_kind(step_token::STEP_THEN_FAILURE) | coder.step | which
                               : step_token::of_kind(step_token::FAILURE) | which);
      } catch (const quelp_pipe::TokenPipe::Closed&) {
        throw;
      } catch (...) {
        unexpected = std::current_exception();
        pipe.put(step_token::of_kind(step_token::UNEXPECTED));
      }
      pipe.publish();
    } catch (const quelp_pipe::TokenPipe::Closed&) {
      // The coding stopped first (a failure to write): nothing more to do.
    }
  });
  // However the coding ends (a failure to write included), the parse
  // thread is stopped and joined first.
  struct StopAndJoin {
    quelp_pipe::TokenPipe& pipe;
    std::thread& parse;
    void now() {
      pipe.close();
      if (parse.joinable()) parse.join();
    }
    ~StopAndJoin() { now(); }
  } stop{pipe, parse};
  CodeAtOnce coder{s, put};
  const ParseEnd end = code_tokens(pipe, coder);
  stop.now();
  if (end == ParseEnd::unexpected) std::rethrow_exception(unexpected);
  if (end == ParseEnd::handed_back) {
    // The loop's state and the dictionary are this thread's now.
    dictionary.on_parse_thread = false;
    run_steps(s, dictionary, coder, at);
  }
}

}  // namespace quelp_engine
