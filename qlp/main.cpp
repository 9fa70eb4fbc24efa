// qlp: the quelp stream format with the habits of gzip, xz and zstd.
//
//   qlp [OPTION]... [FILE]...
//
// Each FILE is compressed to FILE.q (or, with -d, X.q decompressed to X);
// standard input when there is none, or for "-". Several files are coded at
// once (-j), each on codec states of its own; their messages come out one
// line each, in the order the files were given. Exit status: 0, 1 for an
// error, 2 for a warning.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/run/output_removal.h"
#include "../engine/encode/thread_policy.h"
#include "../winlib/include/quelp_1.h"
#include "input.h"
#include "late_close.h"
#include "options.h"
#include "output.h"
#include "walk_step.h"
#include "work.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#define QLP_ISATTY _isatty
#define QLP_FILENO _fileno
#else
#include <dirent.h>
#include <unistd.h>
#define QLP_ISATTY isatty
#define QLP_FILENO fileno
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::string program_name(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "qlp";
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Standard input, or a name that is no regular file nor a directory (a
// pipe, a device): read once, as it comes.
bool is_stream(const std::string& path) {
  struct stat st {};
  return path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

// The regular files below a directory (links are not followed), in no
// particular order, and the messages for what is passed over; false when a
// folder cannot be read.
#ifdef _WIN32
bool files_below(const std::string& dir, std::vector<std::string>& found, qlp::Report&) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) found.push_back(it->path().string());
  return !error;
}
#else
bool files_below(const std::string& dir, std::vector<std::string>& found, qlp::Report& passed_over) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ok = files_below(path, found, passed_over) && ok;
    else if (S_ISREG(st.st_mode))
      found.push_back(path);
    else if (S_ISLNK(st.st_mode))
      qlp::say(passed_over, qlp::WARNING, path, "is a symbolic link -- ignored");
    else
      qlp::say(passed_over, qlp::WARNING, path, "is not a regular file -- ignored");
  }
  closedir(d);
  return ok;
}
#endif

// The inputs named, with the files of directories when -r is given, in
// the order given (a directory's files sorted by name).
std::vector<std::string> expand(const qlp::Options& o, qlp::Report& r) {
  std::vector<std::string> inputs;
  for (const std::string& name : o.files) {
    if (name != "-" && o.recursive && is_directory(name)) {
      std::vector<std::string> below;
      qlp::Report passed_over;
      const bool readable = files_below(name, below, passed_over);
      // Said in the order of the names, as the files' messages are.
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = passed_over.messages.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(passed_over.messages.substr(at, end + 1 - at));
      std::sort(lines.begin(), lines.end());
      for (const std::string& line : lines) r.messages += line;
      r.note(passed_over.severity);
      if (!readable) {
        r.note(qlp::ERROR_STATUS);
        r.messages += "qlp: " + name + ": a folder below it cannot be read\n";
      }
      std::sort(below.begin(), below.end());
      for (const std::string& path : below) {
        const bool coded = qlp::has_suffix(path);
        // Compressing skips what is coded already; decoding takes only that.
        if ((o.mode == qlp::Mode::compress) != coded) inputs.push_back(path);
      }
      continue;
    }
    inputs.push_back(name);
  }
  return inputs;
}

// The order in which many jobs are started: the largest inputs first, so
// that no thread is left with a large file when the others are done (the
// reports still come in the order given).
std::vector<size_t> largest_first(const std::vector<qlp::Job>& jobs) {
  std::vector<std::pair<uint64_t, size_t>> sized;
  for (size_t i = 0; i < jobs.size(); ++i) {
    struct stat st {};
    const uint64_t size = stat(jobs[i].input.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    sized.emplace_back(size, i);
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> order;
  for (const auto& s : sized) order.push_back(s.second);
  return order;
}

// Runs the jobs on `workers` threads and prints each report as soon as
// every report before it is printed.
int run_all(const std::vector<qlp::Job>& jobs, const qlp::Options& o, unsigned workers) {
  std::vector<qlp::Report> reports(jobs.size());
  std::vector<char> done(jobs.size(), 0);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) order[i] = i;
  if (workers > 1) order = largest_first(jobs);
  const auto work = [&] {
    for (size_t k; (k = next++) < jobs.size();) {
      const size_t i = order[k];
      // The job a round of workers later is read ahead meanwhile.
      if (workers > 1 && k + workers < jobs.size()) qlp::prefetch(jobs[order[k + workers]].input);
      qlp::Report report = qlp::run_job(jobs[i], o);
      const std::lock_guard<std::mutex> guard(lock);
      reports[i] = std::move(report);
      done[i] = 1;
      finished.notify_all();
    }
  };
  // With several workers, each has a thread of its own: this one only
  // prints, and sleeps while the reports are not ready.
  std::vector<std::thread> threads;
  if (workers > 1)
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
  else
    work();
  qlp::Report total;
  bool header = false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::unique_lock<std::mutex> guard(lock);
    finished.wait(guard, [&] { return done[i] != 0; });
    const qlp::Report& r = reports[i];
    guard.unlock();
    if (!r.listing.empty()) {
      if (!header && o.verbosity >= 1) std::fputs(qlp::listing_header().c_str(), stdout);
      header = true;
      std::fputs(r.listing.c_str(), stdout);
      std::fflush(stdout);
    }
    if (!r.messages.empty() && (o.verbosity >= 1 || r.severity == qlp::ERROR_STATUS)) std::fputs(r.messages.c_str(), stderr);
    total.note(r.severity);
  }
  for (std::thread& t : threads) t.join();
  qlp::finish_closing();
  return total.severity;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const std::string program = program_name(argv[0]);
  const qlp::Parsed parsed = qlp::parse(argc, argv, program);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", program.c_str(), parsed.error.c_str(), program.c_str());
    return qlp::ERROR_STATUS;
  }
  qlp::Options o = parsed.options;
  if (o.help) {
    std::fputs(qlp::help_text(program).c_str(), stdout);
    return qlp::OK;
  }
  if (o.version) {
    std::printf("qlp %s (quelp stream format)\n", QUELP_1_VERSION);
    return qlp::OK;
  }
  if (!o.level_ignored.empty() && o.verbosity >= 2)
    std::fprintf(stderr, "%s: %s ignored: the format has one setting\n", program.c_str(), o.level_ignored.c_str());
  if (o.files.empty()) o.files.push_back("-");
  if (o.size && !(o.files.size() == 1 && is_stream(o.files[0]))) {
    std::fprintf(stderr, "%s: --size is for one input read as a stream (standard input, a pipe)\n", program.c_str());
    return qlp::ERROR_STATUS;
  }
#if defined(__GLIBC__)
  // Each job allocates and frees the same few blocks. Freed memory handed
  // back to the system after every file (a thousand small files: a
  // thousand madvise calls) stops every CPU that runs a thread of ours to
  // forget the pages; kept, the next job takes it again.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  qlp::Report expanding;
  const std::vector<std::string> inputs = expand(o, expanding);
  if (!expanding.messages.empty() && (o.verbosity >= 1 || expanding.severity == qlp::ERROR_STATUS))
    std::fputs(expanding.messages.c_str(), stderr);
  // Outputs to standard output follow one another whole, in the order
  // given: those runs go one at a time.
  const bool to_stdout = o.mode != qlp::Mode::test && o.mode != qlp::Mode::list && o.mode != qlp::Mode::repair &&
                         (o.to_stdout || (o.output.empty() && std::count(inputs.begin(), inputs.end(), "-") != 0));
  const unsigned workers =
      to_stdout ? 1u
                : std::max(1u, std::min<unsigned>(o.jobs != 0 ? o.jobs : quelp_threads::usable_cpus(),
                                                  static_cast<unsigned>(inputs.size())));
  // One file at a time: it may use the encoder's threads, and a terminal
  // shows its progress.
  const bool one_at_a_time = workers == 1;
  // One input makes one output at a time: a handler removes it, and no
  // thread waits for signals (start-up stays that of one process).
  quelp_removal::remove_outputs_on_signals(inputs.size() == 1 ? quelp_removal::Watch::by_handler
                                                              : quelp_removal::Watch::by_thread);
  const bool progress = one_at_a_time && o.verbosity >= 1 && QLP_ISATTY(QLP_FILENO(stderr)) != 0 &&
                        o.mode != qlp::Mode::list;
  std::vector<qlp::Job> jobs;
  for (const std::string& input : inputs) jobs.push_back({input, one_at_a_time, progress});
  qlp::Report total;
  total.note(expanding.severity);
  total.note(run_all(jobs, o, workers));
  return total.severity;
}
