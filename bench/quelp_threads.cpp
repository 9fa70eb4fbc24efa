// Prints how many threads quelp's encoder uses for each file: the coder (one
// thread, or two with the Huffman coding on a thread of its own) and its
// dictionary workers, as the thread rules and the sample of the input
// decide on this machine with this process's CPUs. It asks the engine by
// encoding the file (into memory, printing nothing), so the benchmark never
// restates the rules.
//
//   quelp_threads FILE...     one line per file: "<threads> <file>"
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "run/memory.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const bool opened = in.is_open();
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out(quelp_memory::encode_bound(data.size()));
    size_t written = 0;
    quelp_engine::RunRecord run;
    if (!opened || in.bad() || out.empty() ||
        quelp_memory::encode(1, data.data(), data.size(), out.data(), out.size(), &written, {}, &run) !=
            quelp_memory::ok) {
      std::fprintf(stderr, "quelp_threads: cannot encode %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%u %s\n", run.workers == 0 ? 1 : run.workers + run.stages, argv[i]);
  }
  return status;
}
