/*
 * Gives the tests their inputs and two ways to run the codec: the built binary as a child process,
 * and the engine inside the test process. Generated data are fixed by their seeds, so a failing
 * case comes back on each run. A child is started, read through a pipe and then waited for, which
 * also closes the pipe. In-process runs share the codec's global state, the process's standard
 * output and the static DictionaryChoice settings, so they must follow one another and not
 * overlap. The bit helpers at the end build streams by hand and take them apart.
 */
#include "support.h"

#include "run/front_end.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quelp_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; templ holds
  // the real name only afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(dir_, ignored);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // The engine's output is fixed by the C++ standard, unlike that of the library's distributions,
  // so a seed gives the same bytes with every standard library.
  for (auto& b : out) b = static_cast<uint8_t>(rng() >> 24);
  return out;
}

Bytes repetitive_bytes(size_t n, uint32_t seed) {
  // Words from a small vocabulary with occasional random bytes: long and
  // short matches at every distance, as in text.
  std::mt19937 rng(seed);
  static const char* const words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ",
                                      "lazy ", "dog\n", "aaaaaaaaaaaa", "    ", "0123456789"};
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    if (rng() % 16 == 0) {
      out.push_back(static_cast<uint8_t>(rng()));
      continue;
    }
    // The size is tested inside the word too: the last word is cut short so that the result has
    // exactly n bytes.
    for (const char* w = words[rng() % std::size(words)]; *w && out.size() < n; ++w)
      out.push_back(static_cast<uint8_t>(*w));
  }
  return out;
}

namespace {

Bytes periodic(size_t n, size_t period, uint32_t seed) {
  const Bytes unit = random_bytes(period, seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = unit[i % period];
  return out;
}

// An increasing counter of `width` bytes, most significant byte first.
Bytes counter(size_t n, int width) {
  Bytes out;
  out.reserve(n);
  // Only the low `width` bytes of v are written, so width 2 gives 00 00, 00 01, 00 02 and would
  // start again after 65,536 values. A value may be cut at the end to keep to n bytes.
  for (uint64_t v = 0; out.size() < n; ++v)
    for (int b = width - 1; b >= 0 && out.size() < n; --b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
  return out;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> adversarial_inputs() {
  constexpr size_t N = 120000;
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"period 7", periodic(N, 7, 1)},
      {"period 100", periodic(N, 100, 2)},
      {"period 1988", periodic(N, 1988, 3)},
      {"period 2048", periodic(N, 2048, 4)},
  };
  Bytes near = periodic(N, 100, 5);  // one byte in 997 changed
  for (size_t i = 0; i < near.size(); i += 997) near[i] = static_cast<uint8_t>(near[i] + 1);
  inputs.emplace_back("near-periodic", near);
  Bytes sparse(N, 0);  // mostly zeros, a random byte here and there
  const Bytes noise = random_bytes(N, 6);
  // About one place in 32 passes the test (8 of 256 values). The byte written comes from another
  // index, because noise[i] itself is below 8 here.
  for (size_t i = 0; i < N; ++i)
    if (noise[i] < 8) sparse[i] = noise[(i * 7) % N];
  inputs.emplace_back("sparse zeros", sparse);
  Bytes two_letters = random_bytes(N, 7);
  for (auto& b : two_letters) b = (b & 1) ? 'a' : 'b';
  inputs.emplace_back("two letters", two_letters);
  std::string words;  // a sorted word list
  // Counting from 100000 keeps every number at six digits, so the order of the numbers is also the
  // order of the bytes. Each line has 11 bytes; 10,910 lines make 120,010 bytes, slightly more
  // than N.
  for (int i = 0; words.size() < N; ++i) words += "word" + std::to_string(100000 + i) + "\n";
  inputs.emplace_back("sorted words", to_bytes(words));
  Bytes a_then_every_byte;  // "a" and each byte value in increasing order, repeated
  while (a_then_every_byte.size() < N / 4)
    for (int v = 0; v < 256; ++v) a_then_every_byte.insert(a_then_every_byte.end(), {'a', static_cast<uint8_t>(v)});
  inputs.emplace_back("a, then every byte", a_then_every_byte);
  for (int width : {2, 3, 4}) inputs.emplace_back("counter " + std::to_string(width), counter(N, width));
  Bytes runs;  // runs of 59 equal bytes, each followed by an increasing byte: a tree like a chain
  // Each round adds 60 bytes, so 15,000 bytes take 250 rounds and v ends at 249: the byte after a
  // run never wraps and no two runs are followed by the same one.
  for (int v = 0; runs.size() < N / 8; ++v) {
    runs.insert(runs.end(), 59, 'x');
    runs.push_back(static_cast<uint8_t>(v));
  }
  inputs.emplace_back("runs of 59", runs);
  return inputs;
}

namespace {

// The binary's encoder takes one path on every machine, as the tests in
// this process do: one CPU has no room for workers (the CPU this test runs
// on, so that tests run side by side stay apart).
void pin_to_this_cpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // Process 0 means the caller. The CPU mask survives execv, so setting it in the child before the
  // exec binds the binary and leaves the test process as it was.
  sched_setaffinity(0, sizeof one, &one);
}

// Starts the quelp binary with its standard output on the write end of a
// new pipe, or on the file at stdout_path (created or truncated); returns the
// read end.
RunningQuelp spawn_quelp(const std::vector<std::string>& args, const std::string& stdout_path) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int target = stdout_path.empty() ? pipefd[1] : open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit, not exit: the child holds a copy of the parent's unflushed stdio buffers and exit
    // handlers, and must not run them a second time. Status 126 means the output file could not be
    // opened, 127 that the exec failed.
    if (target < 0) _exit(126);
    pin_to_this_cpu();
    dup2(target, STDOUT_FILENO);
    // After dup2 the child needs neither end. With the output in a file, closing the write end
    // here lets the parent see the end of the pipe while the child still runs.
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUELP_BINARY));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUELP_BINARY, argv.data());
    _exit(127);
  }
  // The parent's copy of the write end has to go, or reads from the pipe would never report its
  // end, even after the child exits.
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

}  // namespace

// Reads the pipe to its end before waiting: a child with more output than the pipe holds would
// otherwise block while the parent waits for it. A child ended by a signal gets status -1. Output
// sent to a file is read back once the child is done, except from /dev/null.
RunResult run_quelp(const std::vector<std::string>& args, const std::string& stdout_path) {
  RunningQuelp child = spawn_quelp(args, stdout_path);
  RunResult result;
  char buf[4096];
  ssize_t n;
  while ((n = read(child.out_fd, buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  const int status = wait_quelp(child);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!stdout_path.empty() && stdout_path != "/dev/null") {
    const Bytes printed = read_file(stdout_path);
    result.out.assign(printed.begin(), printed.end());
  }
  return result;
}

RunningQuelp start_quelp(const std::vector<std::string>& args) { return spawn_quelp(args, ""); }

// Takes one byte at a time so that nothing after the text is removed from the pipe. If the output
// ends first, returns what came, without the text.
std::string read_until(const RunningQuelp& child, const std::string& text) {
  std::string out;
  char c;
  while (out.find(text) == std::string::npos && read(child.out_fd, &c, 1) == 1) out.push_back(c);
  return out;
}

// Closes the read end first, so a child still printing gets a broken pipe and cannot block forever
// on a full one. Returns the raw wait status, to be taken apart with WIFEXITED and its kin; the
// child's descriptor and pid are no longer usable.
int wait_quelp(RunningQuelp& child) {
  close(child.out_fd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  child.pid = -1;
  return status;
}

namespace {

Bytes file_contents(FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::rewind(f);
  Bytes out(static_cast<size_t>(size));
  if (size > 0 && std::fread(out.data(), 1, out.size(), f) != out.size())
    throw std::runtime_error("short read of a temporary file");
  return out;
}

}  // namespace

// The caller owns the file and closes it; run_in_process does so for the input it is given.
FILE* memory_file(const Bytes& data) {
  FILE* f = std::tmpfile();
  if (f == nullptr) throw std::runtime_error("tmpfile failed");
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

namespace {

ssize_t shifty_read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<ShiftyStream*>(cookie);
  const auto at = static_cast<size_t>(s->at);
  // Tested before the subtraction below, which would wrap around for a position past fail_after.
  // With 10 bytes of data and fail_after 4, a large read returns 4 bytes and the next one fails
  // with EIO.
  if (at >= s->fail_after) {
    errno = EIO;
    return -1;
  }
  // A seek can put the position beyond the data, since the reported size may be larger; such a
  // read returns 0, the end of the file.
  const size_t left = at < s->data.size() ? s->data.size() - at : 0;
  const size_t n = std::min({size, left, s->fail_after - at});
  std::memcpy(buf, s->data.data() + at, n);
  s->at += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

int shifty_seek(void* cookie, off_t* offset, int whence) {
  auto* s = static_cast<ShiftyStream*>(cookie);
  // The end is taken from the reported size, not from the data, so code that measures the file by
  // seeking can be told a size that its reads do not bear out.
  s->at = whence == SEEK_END ? s->reported + *offset : whence == SEEK_SET ? *offset : s->at + *offset;
  *offset = s->at;
  return 0;
}

}  // namespace

FILE* open_shifty(ShiftyStream& stream) {
  // No close function is given, so fclose leaves the ShiftyStream alone; it belongs to the caller
  // and must outlive the FILE.
  return fopencookie(&stream, "rb", cookie_io_functions_t{shifty_read, nullptr, shifty_seek, nullptr});
}

quelp_threads::InputSample sample_of(const Bytes& data) {
  quelp_threads::InputSample sample;
  sample.input_size = data.size();
  for (int i = 0; i < quelp_threads::SAMPLE_BLOCKS; ++i) {
    // Dividing first rounds the spacing down, which keeps each start within the data. An input
    // with fewer bytes than there are blocks has a spacing of 0, and each block then starts at its
    // first byte.
    const size_t at = data.size() / quelp_threads::SAMPLE_BLOCKS * static_cast<size_t>(i);
    quelp_threads::add_block(sample, data.data() + at, std::min<size_t>(quelp_threads::SAMPLE_BLOCK, data.size() - at));
  }
  return sample;
}

namespace {
// The machine every test runs on unless it names another (support.h).
const KnownMachine one_cpu{1, 0};
const MachineChoice tests_run_on_one_cpu{one_cpu};
}  // namespace

// run_in_process copies these four settings into the options of each run, so a changed value holds
// for later runs until it is set back. With -1, encode_in_process does not check which path ran.
int DictionaryChoice::chosen_workers = -1;
int DictionaryChoice::chosen_stages = -1;
uint64_t DictionaryChoice::hand_over_at_chunk = UINT64_MAX;
unsigned DictionaryChoice::hand_over_workers = 0;

// Takes over `in` and closes it after the run. An engine failure is returned in the Outcome, not
// thrown, together with whatever was written and printed up to then.
Outcome run_in_process(quelp_front_end::Direction direction, FILE* in, bool version_1, const uint8_t* kept_ring) {
  if (in == nullptr) throw std::runtime_error("no input stream");
  fresh_codec_state();
  // Copied after the reset, so that the reset cannot undo it; kept_ring must point to at least
  // sizeof TEXT_BUF bytes.
  if (kept_ring != nullptr) std::memcpy(TEXT_BUF, kept_ring, sizeof TEXT_BUF);
  FILE* out = std::tmpfile();
  FILE* printed = std::tmpfile();
  // Standard output goes to a file of its own while the routine runs.
  std::fflush(stdout);
  // The flush above sends earlier text to the real standard output. The redirection is done on the
  // descriptor, so it catches everything written to it, whatever route it takes.
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(printed), STDOUT_FILENO);
  quelp_engine::RunOptions options;
  options.workers = DictionaryChoice::chosen_workers;
  options.hand_over_at_chunk = DictionaryChoice::hand_over_at_chunk;
  options.hand_over_workers = DictionaryChoice::hand_over_workers;
  options.stages = DictionaryChoice::chosen_stages;
  const quelp_front_end::EngineRun run = quelp_front_end::run_engine(direction, in, out, version_1 ? 1 : 0, options);
  Outcome outcome;
  outcome.failed = run.failed;
  outcome.workers = run.workers;
  outcome.retired_workers = run.retired_workers;
  outcome.stages = run.stages;
  if (run.failed) {
    outcome.failure = run.failure;
    outcome.message = message_of(run.failure);
  }
  // Flushed before the descriptor is put back, or text still in the buffer would land on the real
  // standard output and be missing from `printed`.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  outcome.output = file_contents(out);
  const Bytes text = file_contents(printed);
  outcome.printed.assign(text.begin(), text.end());
  std::fclose(in);
  std::fclose(out);
  std::fclose(printed);
  return outcome;
}

Bytes encode_in_process(const Bytes& input, bool version_1) {
  const Outcome o = run_in_process(quelp_front_end::Direction::encode, memory_file(input), version_1);
  if (o.failed) throw std::runtime_error(std::string("ENCODE failed: ") + o.message);
  // A forced path must be the path that ran: the engine falls back quietly
  // only when threads cannot be started.
  const int chosen = DictionaryChoice::chosen_workers;
  if (chosen >= 0 && !input.empty() && o.workers != static_cast<unsigned>(chosen))
    throw std::runtime_error("the encoder ran with " + std::to_string(o.workers) + " workers, not " +
                             std::to_string(chosen));
  const int stages = DictionaryChoice::chosen_stages;
  // Stages are compared only when a worker count above zero was forced too, and not for empty
  // input.
  if (chosen > 0 && !input.empty() && stages > 0 && o.stages != static_cast<unsigned>(stages))
    throw std::runtime_error("the encoder ran in " + std::to_string(o.stages) + " stages, not " + std::to_string(stages));
  return o.output;
}

Outcome decode_in_process(const Bytes& stream, bool version_1) {
  return run_in_process(quelp_front_end::Direction::decode, memory_file(stream), version_1);
}

void BitString::append(uint32_t value, int bits) {
  // Highest bit first: append(6, 4) adds 0110. `bits` may be at most 32, the width of value.
  for (int i = bits - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
}

void BitString::append(const std::string& bits) {
  // Characters other than 0 and 1 are skipped, so a test can group its bits with spaces.
  for (char c : bits)
    if (c == '0' || c == '1') bits_.push_back(c == '1');
}

Bytes BitString::bytes() const {
  // Rounded up to whole bytes, with zeros filling the last one: the bits 101 become the byte 0xa0.
  Bytes out((bits_.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits_.size(); ++i)
    if (bits_[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

std::string bits_of(const Bytes& bytes, size_t n) {
  std::string out;
  // The reverse of BitString::bytes: the first 3 bits of 0xa0 give "101". Stops at the last byte
  // if n asks for more.
  for (size_t i = 0; i < n && i / 8 < bytes.size(); ++i)
    out.push_back(((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0');
  return out;
}

// Runs the decoder's own routines symbol by symbol and records what they return, writing no
// decoded data. The global state is reset, INFILE set and STARTHUFF called before the first symbol
// is read.
std::vector<Step> coding_steps(const Bytes& stream, bool version_1) {
  const size_t header = version_1 ? 6 : 4;
  if (stream.size() < header) throw std::runtime_error("stream shorter than its header");
  uint32_t size = 0;
  // The size is the last four bytes of either header, lowest byte first: 10 27 00 00 is 10,000.
  for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(stream[header - 4 + static_cast<size_t>(i)]) << (8 * i);
  fresh_codec_state();
  FILE* in = memory_file(Bytes(stream.begin() + static_cast<long>(header), stream.end()));
  INFILE = in;
  STARTHUFF();
  std::vector<Step> steps;
  uint32_t produced = 0;
  while (produced < size) {
    const int symbol = DECODECHAR();
    if (symbol < 256) {
      steps.push_back({symbol, -1});
      produced += 1;
    } else {
      // A match's position follows its symbol in the same bits, so it must be read now to keep the
      // next symbol in place. Symbol 256 stands for 3 bytes, hence the 253 below; literals carry
      // -1 as their position.
      steps.push_back({symbol, DECODEPOSITION()});
      produced += static_cast<uint32_t>(symbol - 253);
    }
  }
  std::fclose(in);
  return steps;
}
