// The encoding of a whole input: the thread rules' choice of dictionary and
// stages, the header, the loop and the CRC word. See encoder.h.

#include "encoder.h"

#include <atomic>
#include <cinttypes>
#include <exception>
#include <optional>

#include "encode_loop.h"
#include "threaded_encoding.h"

namespace quelp_engine {

namespace {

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
  SequentialDictionary dictionary{{s}, in};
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

}  // namespace quelp_engine
