// The encoding runs. See encoder.h.
//
// The bit stream is fixed to the bit: the order in which the dictionary walks
// its trees, the tie-breaks of the Huffman update and the unsigned compares
// all decide which bytes come out.

#include "encoder.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "codec_dictionary.h"
#include "huffman.h"
#include "parallel_dictionary.h"
#include "thread_policy.h"
#include "token_pipe.h"

namespace quelp_engine {

using quelp_stream::InputEnd;
using quelp_stream::Sink;
using quelp_stream::Source;

namespace {

// Each code byte goes to the run's sink, which folds it into the CRC itself,
// in blocks (Sink::observe).
struct ToSink {
  CodecState& s;
  Sink& out;
  QUELP_HOT void operator()(uint16_t c) const {
    if (!out.put(static_cast<uint8_t>(c))) raise_output_failure(s, out);
  }
};

void fold_into_crc(void* state, const uint8_t* bytes, size_t n) {
  crc_fold_block(static_cast<CodecState*>(state)->CRC, bytes, n);
}

// ENCODEPOSITION: the upper 6 bits in the prefix code, the lower 6 as they are.
template <class Output>
QUELP_HOT void encode_position(CodecState& s, const Output& put, uint16_t c) {
  const unsigned upper = c >> 6;
  put_code(s, put, P_LEN[upper], static_cast<uint16_t>(P_CODE[upper] << 8));
  put_code(s, put, 6, static_cast<uint16_t>((c & 0x3F) << 10));
}

// Where the loop meets the end of the input: EOF, or the failure that the
// source found there (a read error; more bytes than were measured, which
// would make the size field wrong).
int input_ended(const CodecState& s, const Source& in) {
  if (in.end() == InputEnd::read_error) fail(s, Failure::read_error);
  if (in.end() == InputEnd::changed) fail(s, Failure::changed);
  return EOF;
}

void write_block(CodecState& s, Sink& out, const uint8_t* bytes, size_t n) {
  if (!out.write(bytes, n)) raise_output_failure(s, out);
}

// The CRC word's placeholder (CRC form) and the size field, folded into the
// CRC; from here on the sink folds every code byte.
void write_header(CodecState& s, Sink& out, uint32_t size) {
  s.CRC = 0;
  if (s.VERSION_1) {
    const uint8_t placeholder[2] = {0, 0};
    write_block(s, out, placeholder, 2);
  }
  uint8_t size_field[4];
  for (int i = 0; i < 4; ++i) {
    size_field[i] = static_cast<uint8_t>(size >> (8 * i));
    crc_fold(s.CRC, size_field[i]);
  }
  write_block(s, out, size_field, 4);
  out.observe(fold_into_crc, &s);
}

// What the loop does with its steps: each one is a literal or a match,
// followed by the count of input bytes the step read.
struct CodeAtOnce {
  CodecState& s;
  const ToSink& put;
  void start(int16_t filled) { s.TEXTSIZE = static_cast<uint32_t>(filled); }
  void literal(uint8_t c) { encode_char(s, put, c); }
  void match(int16_t length, int16_t position) {
    encode_char(s, put, static_cast<uint16_t>(length + 253));
    encode_position(s, put, static_cast<uint16_t>(position));
  }
  void read(int16_t bytes) {
    s.TEXTSIZE += static_cast<uint32_t>(bytes);
    if (s.TEXTSIZE > s.PRINTCOUNT) print_progress(s, s.TEXTSIZE);
  }
  static bool stop_here() { return false; }
};

// The loop's position between two steps: where it may stop and go on again
// (the two-stage encoder hands the rest of a run back to one thread, the
// streaming encoder waits for input or output room).
struct LoopPosition {
  int16_t s = 0;
  int16_t r = RING_START;
  int16_t len = 0;  // bytes of look-ahead left
};

// The ring's history, the first look-ahead and the first insertions.
template <class Dictionary, class Coder>
void start_loop(CodecState& state, Dictionary& dictionary, Coder& coder, LoopPosition& at) {
  start_huff(state);
  init_tree(state);
  // The history starts as spaces; the mirror bytes are left as they are.
  std::memset(state.TEXT_BUF, ' ', static_cast<size_t>(at.r - at.s));
  int c = 0;
  while (at.len < MAX_MATCH && (c = dictionary.read()) != EOF) {
    state.TEXT_BUF[at.r + at.len] = static_cast<uint8_t>(c);
    ++at.len;
  }
  coder.start(at.len);
  dictionary.prime(at.r, at.len);
}

// The steps, up to the end of the input; false when the coder asks to stop
// between two steps first (Coder::stop_here). A step reads at most MAX_MATCH
// bytes.
template <class Dictionary, class Coder>
bool run_steps(CodecState& state, Dictionary& dictionary, Coder& coder, LoopPosition& at) {
  int16_t s = at.s;
  int16_t r = at.r;
  int16_t len = at.len;
  int c = 0;
  do {
    if (coder.stop_here()) {
      at = {s, r, len};
      return false;
    }
    if (state.MATCH_LENGTH > len) state.MATCH_LENGTH = len;
    if (state.MATCH_LENGTH <= MATCH_THRESHOLD) {
      state.MATCH_LENGTH = 1;
      coder.literal(state.TEXT_BUF[r]);
    } else {
      coder.match(state.MATCH_LENGTH, state.MATCH_POSITION);
    }
    const int16_t last_match_length = state.MATCH_LENGTH;
    int16_t i = 0;
    while (i < last_match_length && (c = dictionary.read()) != EOF) {
      dictionary.remove(s);
      state.TEXT_BUF[s] = static_cast<uint8_t>(c);
      if (s < MAX_MATCH - 1) state.TEXT_BUF[s + RING_SIZE] = static_cast<uint8_t>(c);
      s = static_cast<int16_t>((s + 1) & (RING_SIZE - 1));
      r = static_cast<int16_t>((r + 1) & (RING_SIZE - 1));
      ++i;
      // The last insertion of the step is the one whose match is read next.
      if (i == last_match_length)
        dictionary.template insert<true>(r);
      else
        dictionary.template insert<false>(r);
    }
    coder.read(i);
    while (i++ < last_match_length) {
      dictionary.remove(s);
      s = static_cast<int16_t>((s + 1) & (RING_SIZE - 1));
      r = static_cast<int16_t>((r + 1) & (RING_SIZE - 1));
      if (--len == 0) continue;
      if (i == last_match_length)
        dictionary.template insert<true>(r);
      else
        dictionary.template insert<false>(r);
    }
  } while (len > 0);
  at = {s, r, len};
  return true;
}

template <class Dictionary, class Coder>
void encode_loop(CodecState& state, Dictionary& dictionary, Coder& coder) {
  LoopPosition at;
  start_loop(state, dictionary, coder, at);
  run_steps(state, dictionary, coder, at);
}

// The dictionary as the encoding loop drives it, in two forms that give the
// same matches: the codec state's own trees, and the parallel dictionary.
// read() gives the next input byte or EOF, prime() makes the first
// insertions once the look-ahead is filled, and each advance of the ring is
// a remove() at s followed, unless the input is done, by an insert() at r;
// insert<true> leaves its match in MATCH_LENGTH and MATCH_POSITION.
struct SequentialDictionary {
  CodecState& s;
  Source& in;
  int read() {
    const int c = in.next_byte();
    return c != EOF ? c : input_ended(s, in);
  }
  void prime(int16_t r, int16_t /*filled*/) {
    for (int16_t i = 1; i <= MAX_MATCH; ++i) insert_node<false>(s, static_cast<int16_t>(r - i));
    insert_node<true>(s, r);
  }
  void remove(int16_t p) { delete_node(s, p); }
  template <bool Report>
  void insert(int16_t r) {
    insert_node<Report>(s, r);
  }
};

// A failure of the input met on the parse thread, handed on to the coding.
struct InputFailure {
  InputEnd end;
};

// The parallel dictionary reads the input ahead in chunks and works the
// insertions of the workers' trees on its threads; the loop counts the
// advances off and takes the matches it needs into the codec state. Trees
// that the plan gives to the coder it walks itself, on the codec state's
// tables, as the sequential dictionary does (no other position is ever
// inserted there, so a deletion finds every other position outside them).
struct ThreadedDictionary {
  CodecState& s;
  quelp_dictionary::ParallelDictionary& parallel;
  Source& in;
  const quelp_threads::TreePlan* plan;
  bool on_parse_thread = false;  // failures are handed on to the coding, which reports them
  uint64_t advance = 0;

  int read() {
    const int c = parallel.next_byte();
    if (c != EOF) return c;
    if (on_parse_thread && in.end() != InputEnd::end) throw InputFailure{in.end()};
    return input_ended(s, in);
  }
  void prime(int16_t r, int16_t filled) {
    parallel.begin(s.TEXT_BUF, filled, plan);
    for (int16_t i = 1; i <= MAX_MATCH; ++i) {
      const auto p = static_cast<int16_t>(r - i);
      if (parallel.coder_owns(s.TEXT_BUF[p])) insert_node<false>(s, p);
    }
    insert<true>(r);
  }
  void remove(int16_t p) {
    // Once the coder has taken every tree, the loop runs as the sequential
    // one does, and the advances need no counting.
    if (!parallel.handed_over() && ++advance == parallel.hand_over_advance())
      parallel.hand_over({take_worker_trees, &s});
    delete_node(s, p);
  }
  // A worker's trees, as it left them at the start of a chunk, into the
  // codec state's tables, where no position of theirs stands yet.
  static void take_worker_trees(void* state, const int16_t* lson, const int16_t* rson, const int16_t* dad,
                                const bool* owns) {
    CodecState& s = *static_cast<CodecState*>(state);
    for (int p = 0; p < RING_SIZE; ++p) {
      if (dad[p] == TREE_NIL) continue;
      s.LSON[p] = lson[p];
      s.RSON[p] = rson[p];
      s.DAD[p] = dad[p];
    }
    for (int b = 0; b < 256; ++b)
      if (owns[b]) s.RSON[RING_SIZE + 1 + b] = rson[RING_SIZE + 1 + b];
  }
  template <bool Report>
  void insert(int16_t r) {
    if (parallel.handed_over()) {
      insert_node<Report>(s, r);
    } else if (parallel.coder_owns(s.TEXT_BUF[r])) {
      parallel.pass(advance);
      insert_node<Report>(s, r);
    } else if constexpr (Report) {
      const quelp_dictionary::Match m = parallel.match_at(advance, s.TEXT_BUF[r]);
      s.MATCH_LENGTH = m.length;
      if (m.length != 0) s.MATCH_POSITION = m.position;  // kept when nothing is found
    } else {
      parallel.skip(advance, s.TEXT_BUF[r]);
    }
  }
};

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

// Runs the loop on a parse thread and codes its steps here.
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

// Counts the byte values of blocks spread over the input, then rewinds it.
// False when the input is not a regular file or a buffer (its reads might
// not give the same bytes twice) or a block cannot be read.
bool sample_input(const CodecState& s, Source& in, uint64_t size, quelp_threads::InputSample& sample) {
  if (in.known_length() == 0) return false;
  uint8_t block[quelp_threads::SAMPLE_BLOCK];
  bool complete = true;
  sample.input_size = size;
  for (int i = 0; i < quelp_threads::SAMPLE_BLOCKS && complete; ++i) {
    const uint64_t at = size / quelp_threads::SAMPLE_BLOCKS * static_cast<uint64_t>(i);
    size_t got = 0;
    complete = in.read_at(at, block, sizeof block, got);
    quelp_threads::add_block(sample, block, got);
  }
  if (!in.rewind(size)) fail(s, Failure::read_error);
  return complete;
}

// The encoding runs under way in this process, on any state. Workers are
// planned only for a run that has the process to itself: runs side by side
// (a thread pool, qlp -j, a server) already keep the CPUs busy, and workers
// on top of them would only fight them for the CPUs.
std::atomic<unsigned> runs_in_flight{0};

struct RunInFlight {
  RunInFlight() { runs_in_flight.fetch_add(1, std::memory_order_relaxed); }
  ~RunInFlight() { runs_in_flight.fetch_sub(1, std::memory_order_relaxed); }
  RunInFlight(const RunInFlight&) = delete;
  RunInFlight& operator=(const RunInFlight&) = delete;
};

// Runs the loop on the parallel dictionary when the thread rules plan
// workers for it, else on the codec state's own trees. The run's record
// says which ran, set by the path that runs.
void encode_with_best_dictionary(CodecState& s, Source& in, uint64_t size, const ToSink& put,
                                 const RunOptions& options) {
  quelp_threads::ThreadRequest request;
  request.workers = options.workers;
  request.stages = options.stages;
  request.alone = runs_in_flight.load(std::memory_order_relaxed) == 1;
  const quelp_threads::RunPlan run = quelp_threads::plan_run(
      request, size, [&](quelp_threads::InputSample& sample) { return sample_input(s, in, size, sample); },
      quelp_threads::machine());
  if (run.workers != 0) {
    std::optional<quelp_dictionary::ParallelDictionary> parallel;
    try {
      parallel.emplace(run.workers, options.match_ring_chunks);
    } catch (const std::exception&) {
      // No threads to be had (nothing was read yet): the sequential path.
    }
    if (parallel) {
      parallel->watch_cpus(run.watch_cpus, run.stages);
      if (options.hand_over_at_chunk != UINT64_MAX)
        parallel->hand_over_at(options.hand_over_at_chunk, options.hand_over_workers);
      parallel->start_reading(in);
      ThreadedDictionary dictionary{s, *parallel, in, run.sampled ? &run.trees : nullptr};
      s.last_record.workers = run.workers;
      if (run.stages == 2) {
        encode_in_two_stages(s, dictionary, put);
      } else {
        s.last_record.stages = 1;
        CodeAtOnce coder{s, put};
        encode_loop(s, dictionary, coder);
      }
      s.last_record.retired_workers = parallel->retired_workers();
      s.last_record.room_waits = parallel->room_waits();
      return;
    }
  }
  SequentialDictionary dictionary{s, in};
  CodeAtOnce coder{s, put};
  encode_loop(s, dictionary, coder);
}

}  // namespace

void encode_stream(CodecState& s, Source& in, Sink& out, const RunOptions& options) {
  const RunInFlight counted;
  const TextsFor texts(s, options.texts);
  s.last_record = {};
  s.CRC = 0;
  // Measured before anything is written, so that an input whose size does not
  // fit the 32-bit size field leaves the output empty.
  uint64_t size = 0;
  if (!in.measure(size)) fail(s, Failure::read_error);
  if (size > uint64_t{0xFFFFFFFF}) fail(s, Failure::too_large);
  const ToSink put{s, out};
  s.TEXTSIZE = static_cast<uint32_t>(size);
  write_header(s, out, s.TEXTSIZE);
  // From here on the input must yield exactly `size` bytes.
  if (!in.rewind(size)) fail(s, Failure::read_error);
  if (s.TEXTSIZE == 0) {
    // A file that measures 0 but still yields bytes (a pseudo-file, or one
    // written meanwhile) would otherwise be stored as empty.
    if (in.next_byte() == EOF) input_ended(s, in);
    return;
  }
  s.TEXTSIZE = 0;
  encode_with_best_dictionary(s, in, size, put, options);
  if (in.bytes_delivered() != size) fail(s, Failure::changed);
  encode_end(s, put);
  out.settle();
  if (s.VERSION_1) {
    const uint8_t word[2] = {static_cast<uint8_t>(s.CRC), static_cast<uint8_t>(s.CRC >> 8)};
    if (!out.rewrite_start(word, 2)) raise_output_failure(s, out);
  }
  // A full disk shows only when the buffer is flushed: that must happen
  // before the figures of a successful run are printed.
  if (!out.flush()) raise_output_failure(s, out);
  if (!s.texts) return;
  std::printf("\n");
  if (s.VERSION_1) std::printf("CRC: %04x\n", s.CRC);
  std::printf("In : %" PRIu32 " bytes\n", s.TEXTSIZE);
  std::printf("Out: %" PRIu32 " bytes\n", s.CODESIZE);
  std::printf("Out/In: %.3f\n", static_cast<double>(s.CODESIZE) / static_cast<double>(s.TEXTSIZE));
}

// ---- The streaming encoder --------------------------------------------------
//
// The loop runs on the sequential dictionary between two steps at a time: a
// step reads at most MAX_MATCH bytes, so it runs only while that many are
// staged, or once every byte is, and writes at most a few bytes, so it runs
// only while the output stage has room for them. The loop then never meets
// an end of input that is not the real one, nor a full sink.

struct StreamEncoder::Impl {
  static constexpr size_t IN_STAGE = 16 * 1024;
  static constexpr size_t OUT_STAGE = 4 * 1024;
  static constexpr size_t STEP_ROOM = 64;  // more than one step can write

  Impl() : source(in_stage, 0), sink(out_stage, OUT_STAGE) {}

  // Stops the loop between two steps when the next one might need what
  // is not there yet.
  struct Coder : CodeAtOnce {
    Impl& impl;
    bool stop_here() const { return impl.must_wait(); }
  };

  bool must_wait() const {
    return (!all_in() && source.buffered_size() < static_cast<size_t>(MAX_MATCH)) ||
           sink.stored() > OUT_STAGE - STEP_ROOM;
  }
  bool all_in() const { return received == size; }

  // Moves the unread staged bytes to the front and adds what fits of `in`.
  size_t stage(const uint8_t* in, size_t n) {
    const size_t unread = source.buffered_size();
    std::memmove(in_stage, source.buffered(), unread);
    const size_t take = std::min<size_t>(n, IN_STAGE - unread);
    if (take != 0) std::memcpy(in_stage + unread, in, take);
    source.feed(in_stage, unread + take);
    received += static_cast<uint32_t>(take);
    return take;
  }

  CodecState s{};
  uint8_t in_stage[IN_STAGE];
  uint8_t out_stage[OUT_STAGE];
  Source source;
  Sink sink;
  LoopPosition at;
  uint32_t size = 0;
  uint32_t received = 0;
  enum class Phase { filling, steps, ending, done, stopped } phase = Phase::filling;
};

StreamEncoder::StreamEncoder() : impl_(std::make_unique<Impl>()) {}
StreamEncoder::~StreamEncoder() = default;

void StreamEncoder::start(int16_t version_1, uint32_t size) {
  Impl& m = *impl_;
  reset(m.s, RingReset::clear);
  m.s.VERSION_1 = version_1 != 0 ? 1 : 0;
  m.s.texts = false;
  m.source.feed(m.in_stage, 0);
  m.sink.restart();
  m.at = {};
  m.size = size;
  m.received = 0;
  m.phase = size == 0 ? Impl::Phase::ending : Impl::Phase::filling;
  crc_ = 0;
  write_header(m.s, m.sink, size);
}

void StreamEncoder::stop() {
  impl_->phase = Impl::Phase::stopped;
  crc_ = 0;
}

StreamEncoder::Progress StreamEncoder::run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out,
                                           size_t capacity, size_t& out_made, bool last) {
  Impl& m = *impl_;
  in_used = 0;
  out_made = 0;
  using Phase = Impl::Phase;
  const ToSink put{m.s, m.sink};
  Impl::Coder coder{{m.s, put}, m};
  SequentialDictionary dictionary{m.s, m.source};
  const auto wrong_size = [&] {
    stop();
    return WrongSize{};
  };
  if (m.phase == Phase::stopped) return Progress::stopped;
  for (;;) {
    out_made += m.sink.hand_out(out + out_made, capacity - out_made);
    if (in_size - in_used > m.size - m.received) throw wrong_size();
    in_used += m.stage(in + in_used, in_size - in_used);
    if (last && in_used == in_size && !m.all_in()) throw wrong_size();
    if (m.phase == Phase::done) return m.sink.stored() == 0 ? Progress::done : Progress::output_full;
    if (m.must_wait()) {
      if (m.sink.stored() > Impl::OUT_STAGE - Impl::STEP_ROOM) {
        if (out_made == capacity) return Progress::output_full;
        continue;
      }
      if (in_used == in_size) return Progress::needs_input;
      continue;
    }
    if (m.phase == Phase::filling) {
      start_loop(m.s, dictionary, coder, m.at);
      m.phase = Phase::steps;
    }
    if (m.phase == Phase::steps && run_steps(m.s, dictionary, coder, m.at)) m.phase = Phase::ending;
    if (m.phase == Phase::ending) {
      encode_end(m.s, put);
      m.sink.settle();
      crc_ = m.s.VERSION_1 ? m.s.CRC : 0;
      m.phase = Phase::done;
    }
  }
}

}  // namespace quelp_engine
