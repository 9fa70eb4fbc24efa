// The command line: argument count, modes, file opening and the refusals
// that keep a run from losing data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support.h"

namespace {

const std::string USAGE =
    "'quelp e[1] file1 file2' encodes file1 into file2.\n"
    "'quelp d[1] file2 file1' decodes file2 into file1.\n";

class Cli : public testing::Test {
 protected:
  std::string in() const { return dir.path("in"); }
  std::string out() const { return dir.path("out"); }
  TempDir dir;
};

TEST_F(Cli, WrongArgumentCountPrintsUsageAndOpensNothing) {
  write_file(out(), to_bytes("keep"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"e", in()}, {"e", in(), out(), "x"}}) {
    const RunResult r = run_quelp(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, USAGE);
  }
  EXPECT_EQ(read_file(out()), to_bytes("keep"));
}

TEST_F(Cli, ModeTable) {
  // What a mode does shows in its output: the plain or the CRC form written,
  // or the same stream expanded.
  const Bytes abc_plain = {0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
  const Bytes abc_v1 = {0x7d, 0xf6, 0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
  const struct {
    const char* mode;
    bool encodes;
    bool version_1;
  } modes[] = {{"e", true, false},  {"E", true, false},  {"e1", true, true},  {"E1", true, true},
               {"d", false, false}, {"D", false, false}, {"d1", false, true}, {"D1", false, true},
               {"e2", true, false}, {"encode", true, false}, {"x1", false, true}, {"1", false, false},
               {"1e", false, false}};
  for (const auto& m : modes) {
    write_file(in(), m.encodes ? to_bytes("abc") : (m.version_1 ? abc_v1 : abc_plain));
    const RunResult r = run_quelp({m.mode, in(), out()});
    EXPECT_EQ(r.status, 0) << m.mode;
    const Bytes expected = m.encodes ? (m.version_1 ? abc_v1 : abc_plain) : to_bytes("abc");
    EXPECT_EQ(read_file(out()), expected) << m.mode;
  }
  write_file(out(), to_bytes("keep"));
  const RunResult r = run_quelp({"abc", dir.path("missing"), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "??? abc\n");
  EXPECT_EQ(read_file(out()), to_bytes("keep"));
}

TEST_F(Cli, MissingInputLeavesTheOutputUncreated) {
  const RunResult r = run_quelp({"e1", dir.path("missing"), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "??? " + dir.path("missing") + "\nNo such file or directory\n");
  EXPECT_FALSE(file_exists(out()));
}

TEST_F(Cli, OutputThatCannotBeOpened) {
  write_file(in(), to_bytes("abc"));
  const std::string bad = dir.path("no/such/dir/out");
  const RunResult r = run_quelp({"e", in(), bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "??? " + bad + "\nNo such file or directory\n");
}

TEST_F(Cli, EmptyInputInBothForms) {
  write_file(in(), {});
  for (bool v1 : {false, true}) {
    RunResult r = run_quelp({v1 ? "e1" : "e", in(), out()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out()), Bytes(v1 ? 6 : 4, 0));
    r = run_quelp({v1 ? "d1" : "d", out(), dir.path("back")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, v1 ? "File CRC  = 0000\nFile Size = 0\n" : "File Size = 0\n");
    EXPECT_TRUE(read_file(dir.path("back")).empty());
  }
}

TEST_F(Cli, InputAndOutputThatNameTheSameFileAreRefused) {
  const Bytes data = repetitive_bytes(5000, 1);
  write_file(in(), data);
  std::filesystem::create_symlink(in(), dir.path("link"));
  ASSERT_EQ(link(in().c_str(), dir.path("hard").c_str()), 0);
  for (const std::string& name : {in(), dir.path("link"), dir.path("hard"), dir.path(".") + "/in"}) {
    for (const char* mode : {"e", "d1"}) {
      const RunResult r = run_quelp({mode, in(), name});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "??? " + name + "\nis the input\n");
      EXPECT_EQ(read_file(in()), data) << name;
    }
  }
}

TEST_F(Cli, EncodingNeedsARegularFile) {
  // The path is looked at before it is opened: a FIFO with no writer is
  // refused at once (opening it would wait for a writer forever).
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path("dir"));
  const std::pair<std::string, std::string> cases[] = {
      {dir.path("fifo"), "is not a regular file"},
      {dir.path("dir"), "is a directory"},
      {"/dev/null", "is not a regular file"},
  };
  for (const auto& [name, why] : cases) {
    const RunResult r = run_quelp({"e1", name, out()});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "??? " + name + "\n" + why + "\n");
    EXPECT_FALSE(file_exists(out())) << name;
  }
}

TEST_F(Cli, DecodingRefusesADirectoryButReadsAPipe) {
  std::filesystem::create_directory(dir.path("dir"));
  RunResult r = run_quelp({"d", dir.path("dir"), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "??? " + dir.path("dir") + "\nis a directory\n");
  EXPECT_FALSE(file_exists(out()));

  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    FILE* f = std::fopen(dir.path("fifo").c_str(), "wb");
    const unsigned char abc[] = {0x03, 0, 0, 0, 0xf6, 0xfb, 0xbd, 0xe0};
    std::fwrite(abc, 1, sizeof abc, f);
    std::fclose(f);
    _exit(0);
  }
  r = run_quelp({"d", dir.path("fifo"), out()});
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(out()), to_bytes("abc"));
}

TEST_F(Cli, OutputOnAFullDeviceIsAFailure) {
  for (size_t n : {0u, 3u, 300000u}) {  // header only, all in the buffer, past the buffer
    write_file(in(), repetitive_bytes(n, 2));
    for (const char* mode : {"e", "e1"}) {
      const RunResult r = run_quelp({mode, in(), "/dev/full"});
      EXPECT_EQ(r.status, 1) << n << mode;
      EXPECT_TRUE(r.out.ends_with("\nCan't write.\n")) << n << mode << ": " << r.out;
      // The figures of a successful run never come before the failure.
      for (const char* figure : {"CRC: ", "In : ", "Out: ", "Out/In: "})
        EXPECT_EQ(r.out.find(figure), std::string::npos) << n << mode << ": " << r.out;
    }
  }
}

TEST_F(Cli, OutputThatIsStandardOutputIsRefused) {
  // The texts go to standard output, so an output that is the same file, a
  // pipe or a socket could never hold a clean stream.
  const Bytes data = repetitive_bytes(5000, 3);
  write_file(in(), data);
  write_file(dir.path("in.q"), encode_in_process(data, true));
  const std::string printed = dir.path("printed");
  std::filesystem::create_symlink(printed, dir.path("link"));
  for (const char* mode : {"e", "d1"}) {
    const std::string input = mode[0] == 'e' ? in() : dir.path("in.q");
    // standard output redirected to a file, named as the output in four ways
    for (const std::string& name : {printed, dir.path("link"), std::string("/dev/stdout"), std::string("/proc/self/fd/1")}) {
      const RunResult r = run_quelp({mode, input, name}, printed);
      EXPECT_EQ(r.status, 1) << mode << " " << name;
      EXPECT_EQ(r.out, "??? " + name + "\nis standard output\n") << mode << " " << name;
    }
    // standard output a pipe
    const RunResult r = run_quelp({mode, input, "/dev/stdout"});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.out, "??? /dev/stdout\nis standard output\n") << mode;
  }
  // A device stays allowed: decoding to /dev/null tests a file quietly.
  EXPECT_EQ(run_quelp({"d1", dir.path("in.q"), "/dev/null"}, "/dev/null").status, 0);
  // An output that is another file than standard output is not affected.
  const RunResult r = run_quelp({"d1", dir.path("in.q"), out()}, printed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(out()), data);
}

// A decoding that fails for want of bits says what the file may be when it
// is far too short for the size it announces: in the other form (named only
// when that form's size fits the file), no stream at all, or decoded by a
// mode that was meant to encode.
TEST_F(Cli, TruncatedFileGetsTheHintThatFitsIt) {
  const Bytes data = repetitive_bytes(20000, 4);
  write_file(dir.path("plain.q"), encode_in_process(data, false));
  write_file(dir.path("crc.q"), encode_in_process(data, true));
  write_file(dir.path("text"), to_bytes(std::string(3000, 'x') + "the text of a file, not a stream"));
  const Bytes noise = random_bytes(5000, 8);
  write_file(dir.path("noise"), noise);
  Bytes gzip(noise.begin(), noise.begin() + 610);  // a gzip header, then deflate bytes
  const uint8_t gzip_header[] = {0x1f, 0x8b, 0x08, 0x00, 0x5c, 0x2e, 0x61, 0x6a, 0x00, 0x03};
  std::copy(std::begin(gzip_header), std::end(gzip_header), gzip.begin());
  write_file(dir.path("gzip"), gzip);
  const struct {
    const char* mode;
    std::string input;
    const char* hint;
  } cases[] = {
      {"d", dir.path("crc.q"), quelp_front_end::WRONG_FORM_TO_D1},
      {"d1", dir.path("plain.q"), quelp_front_end::WRONG_FORM_TO_D},
      {"d", dir.path("noise"), quelp_front_end::NOT_A_STREAM},
      {"d1", dir.path("noise"), quelp_front_end::NOT_A_STREAM},
      {"d", dir.path("gzip"), quelp_front_end::NOT_A_STREAM},
      {"d1", dir.path("gzip"), quelp_front_end::NOT_A_STREAM},
      {"-e", dir.path("text"), quelp_front_end::ONLY_E_ENCODES},
      {"compress", dir.path("text"), quelp_front_end::ONLY_E_ENCODES},
      {"x1", dir.path("text"), quelp_front_end::ONLY_E_ENCODES},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(out());
    const RunResult r = run_quelp({c.mode, c.input, out()});
    EXPECT_EQ(r.status, 1) << c.mode << " " << c.input;
    EXPECT_TRUE(r.out.ends_with("\nTruncated input.\n" + std::string(c.hint) + "\n")) << c.mode << " " << c.input << ": " << r.out;
  }
  // A cut file whose size field is plausible gets no hint, and keeps what
  // was decoded before the cut.
  Bytes stream = encode_in_process(data, true);
  stream.resize(stream.size() * 3 / 4);
  write_file(dir.path("cut.q"), stream);
  std::filesystem::remove(out());
  const RunResult r = run_quelp({"d1", dir.path("cut.q"), out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\nTruncated input.\n")) << r.out;
  const Bytes partial = read_file(out());
  EXPECT_GT(partial.size(), data.size() / 2);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
}

// Swapped arguments, or a file that is no stream: an output that holds data
// is not decoded over. A new or empty output is decoded as any cut stream.
TEST_F(Cli, NoStreamIsNeverDecodedOverAnOutputThatHoldsData) {
  const Bytes text = read_file(std::string(QUELP_CORPUS) + "/alice29.txt");
  write_file(dir.path("alice.txt"), text);
  ASSERT_EQ(run_quelp({"e1", dir.path("alice.txt"), dir.path("alice.q")}).status, 0);
  const Bytes stream = read_file(dir.path("alice.q"));
  for (const char* mode : {"d1", "d", "-e"}) {
    const RunResult r = run_quelp({mode, dir.path("alice.txt"), dir.path("alice.q")});
    EXPECT_EQ(r.status, 1) << mode;
    const std::string why = mode[0] == '-' ? "is not empty, and the input is far too short for the size it announces: not decoded over it (this mode decodes: only a mode that starts with e or E encodes)"
                                           : "is not empty, and the input is far too short for the size it announces: not decoded over it";
    EXPECT_EQ(r.out, "??? " + dir.path("alice.q") + "\n" + why + "\n") << mode;
    EXPECT_EQ(read_file(dir.path("alice.q")), stream) << mode;
  }
  write_file(out(), {});
  EXPECT_EQ(run_quelp({"d1", dir.path("alice.txt"), out()}).status, 1);
  EXPECT_NE(read_file(out()).size(), 0u);  // an empty output is decoded into, as a new one is
  // A plausible stream still decodes over an existing file.
  write_file(out(), to_bytes("old contents"));
  EXPECT_EQ(run_quelp({"d1", dir.path("alice.q"), out()}).status, 0);
  EXPECT_EQ(read_file(out()), text);
}

// The CRC form writes its CRC word over the start of the output last: an
// output that cannot be rewound is refused before a byte is read or written.
TEST_F(Cli, CrcFormRefusesAnOutputThatCannotBeRewound) {
  write_file(in(), repetitive_bytes(5000, 5));
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const std::string why = "cannot be rewound: the CRC form writes its CRC word at the start last and needs a file (e writes into a pipe)";
  // A FIFO, refused before it is opened: no reader is needed.
  RunResult r = run_quelp({"e1", in(), dir.path("fifo")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "??? " + dir.path("fifo") + "\n" + why + "\n");
  // A pipe: the output's descriptor in the child is the write end of one.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[1]);
  r = run_quelp({"e1", in(), pipe_path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "??? " + pipe_path + "\n" + why + "\n");
  // The plain form writes into the same pipe.
  r = run_quelp({"e", in(), pipe_path});
  EXPECT_EQ(r.status, 0);
  close(fds[1]);
  Bytes piped(100000);
  const ssize_t n = read(fds[0], piped.data(), piped.size());
  close(fds[0]);
  ASSERT_GT(n, 0);
  piped.resize(static_cast<size_t>(n));
  EXPECT_EQ(piped, encode_in_process(read_file(in()), false));
  // /dev/null can be rewound.
  EXPECT_EQ(run_quelp({"e1", in(), "/dev/null"}).status, 0);
}

TEST_F(Cli, InputOf4GiBIsRefusedBeforeAnythingIsWritten) {
  {
    FILE* f = std::fopen(in().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t{1} << 32), 0);  // sparse: no disk used
    std::fclose(f);
  }
  for (const char* mode : {"e", "e1"}) {
    const RunResult r = run_quelp({mode, in(), out()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nInput too large.\n");
    EXPECT_FALSE(file_exists(out())) << mode;
  }
  // An existing output is left as it was.
  write_file(out(), to_bytes("keep"));
  EXPECT_EQ(run_quelp({"e1", in(), out()}).status, 1);
  EXPECT_EQ(read_file(out()), to_bytes("keep"));
}

// An interrupted encoding leaves no output: its header would announce the
// whole input and its CRC word would be 0. An interrupted decoding keeps what
// it wrote, every byte of it right. Either way quelp ends as the signal ends
// a process.
TEST_F(Cli, InterruptedRunsRemoveAnUnfinishedStreamAndKeepDecodedBytes) {
  const Bytes data = repetitive_bytes(24u << 20, 6);
  write_file(in(), data);
  const struct rlimit no_core {0, 0};  // QUIT and ABRT would write one
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  // Every signal whose default action ends the process; XFSZ sent by
  // another process too (a write past the limit only fails).
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ}) {
    RunningQuelp child = start_quelp({"e1", in(), out()});
    const std::string printed = read_until(child, "\r");  // the first progress text: the output exists
    ASSERT_NE(printed.find('\r'), std::string::npos);
    kill(child.pid, sig);
    const int status = wait_quelp(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << status;
    EXPECT_FALSE(file_exists(out())) << sig;
  }
  ASSERT_EQ(run_quelp({"e", in(), dir.path("whole.q")}).status, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::filesystem::remove(out());
    RunningQuelp child = start_quelp({"d", dir.path("whole.q"), out()});
    read_until(child, "\r");
    kill(child.pid, sig);
    const int status = wait_quelp(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << status;
    const Bytes partial = read_file(out());
    EXPECT_LT(partial.size(), data.size()) << sig;
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin())) << sig;
  }
}

// An interrupted encoding removes only the regular file it wrote: never a
// device node, never a FIFO; through a symbolic link it removes the file
// the link names (what the run wrote is gone) and leaves the link, dangling.
TEST_F(Cli, InterruptedEncodingRemovesOnlyTheFileItWrote) {
  write_file(in(), repetitive_bytes(24u << 20, 7));
  const auto interrupt = [&](const std::string& mode, const std::string& output) {
    RunningQuelp child = start_quelp({mode, in(), output});
    const std::string printed = read_until(child, "\r");  // the output is open
    EXPECT_NE(printed.find('\r'), std::string::npos) << output;
    kill(child.pid, SIGTERM);
    const int status = wait_quelp(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << output << " status " << status;
  };
  namespace fs = std::filesystem;

  // A device node equal to /dev/null: making one needs root, as CI is.
  const std::string node = dir.path("null");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    interrupt("e1", node);
    EXPECT_TRUE(fs::is_character_file(node));
  } else {
    ADD_FAILURE_AT(__FILE__, __LINE__ - 3) << "mknod needs root; the device case was not run";
  }

  // A FIFO with a reader (the CRC form cannot write into one; the plain form can).
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  interrupt("e", fifo);
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A symbolic link to a regular file.
  const std::string target = dir.path("target");
  const std::string link = dir.path("link");
  write_file(target, to_bytes("old"));
  fs::create_symlink(target, link);
  interrupt("e1", link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(target)) << "the half stream stays behind the link";

  // Another file put under the output's name while the run goes on: not the
  // run's to remove (the half stream, moved away, is left too).
  RunningQuelp child = start_quelp({"e1", in(), out()});
  EXPECT_NE(read_until(child, "\r").find('\r'), std::string::npos);
  fs::rename(out(), out() + ".moved");
  write_file(out(), to_bytes("another file"));
  kill(child.pid, SIGTERM);
  const int status = wait_quelp(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(read_file(out()), to_bytes("another file"));
  EXPECT_TRUE(fs::exists(out() + ".moved"));
}

// A signal at any moment of a run's first milliseconds, before, while and
// after the output is opened, never leaves an output behind.
TEST_F(Cli, SignalsInTheFirstMillisecondsLeaveNoOutput) {
  write_file(in(), repetitive_bytes(8u << 20, 8));
  // The moments sweep 0 to 4 ms (most fall before or after the opening;
  // a few hit the moment it happens).
  for (int i = 0; i < 500; ++i) {
    const int delay_us = (i * 8) % 4000;
    RunningQuelp child = start_quelp({"e1", in(), out()});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(child.pid, SIGTERM);
    const int status = wait_quelp(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "after " << delay_us << " us the run ended with status " << status;
    ASSERT_FALSE(file_exists(out())) << "after " << delay_us << " us";
  }
}

}  // namespace
