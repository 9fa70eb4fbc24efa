// The qlp command through the real binary: a table of command lines, each
// with its exact standard output, standard error and status kept in an
// expected file (tests/qlp/<case>.expected); and the cases a table cannot
// hold: a terminal, a signal, permissions and times, -j against -j1, and
// the streams against quelp's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "walk/form_guess.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string EXPECTED_DIR = std::string(QUELP_TEST_DATA) + "/../qlp";

// The files every case starts with.
void make_fixtures(const TempDir& dir) {
  // The 20000 bytes are repeated in the table: --size=20000 must fit a.txt exactly, --size=19999
  // must fall one short, and cmp -n 20000 covers one whole copy. A new length here means new
  // commands there.
  const Bytes alice = read_file(std::string(QUELP_CORPUS) + "/alice29.txt");
  write_file(dir.path("a.txt"), Bytes(alice.begin(), alice.begin() + 20000));
  write_file(dir.path("b.txt"), to_bytes("hello hello hello world\n"));
  write_file(dir.path("empty"), {});
  // Made by the encoder inside this process, not by qlp, so the cases that compare qlp's output
  // with good.q or good_b.q check the command against an independent run. The last argument picks
  // the form: true for the one --crc names, false for the one --no-crc names.
  write_file(dir.path("good.q"), encode_in_process(read_file(dir.path("a.txt")), true));
  write_file(dir.path("good_b.q"), encode_in_process(read_file(dir.path("b.txt")), true));
  write_file(dir.path("plain.q"), encode_in_process(read_file(dir.path("a.txt")), false));
  Bytes bad = read_file(dir.path("good.q"));
  // One bit is flipped and the length stays the same, so the damage can show only in what the
  // stream decodes to or in its check. The offset must lie inside good.q.
  bad[3000] ^= 0x10;
  write_file(dir.path("bad.q"), bad);
  const Bytes good = read_file(dir.path("good.q"));
  // Needs good.q to be longer than 4000 bytes; the repair case goes further and changes byte 5000.
  // A smaller a.txt could break both.
  write_file(dir.path("cut.q"), Bytes(good.begin(), good.begin() + 4000));
  write_file(dir.path("junk.q"), to_bytes("this is no stream of either form, only text\n"));
  Bytes unsure = good;  // the CRC form with its word damaged
  unsure[0] ^= 0xFF;
  write_file(dir.path("unsure.q"), unsure);
  fs::create_directories(dir.path("dir/sub"));
  write_file(dir.path("dir/one.txt"), to_bytes("one one one\n"));
  write_file(dir.path("dir/sub/two.txt"), to_bytes("two two two two\n"));
}

// No core file from the signals that write one (QUIT, ABRT): the children
// inherit the limit.
int setrlimit_core_off() {
  const struct rlimit none {0, 0};
  return setrlimit(RLIMIT_CORE, &none);
}

struct Ran {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty string, not a failure. Callers that must tell a
// missing file from an empty one check for it first, as the table test does with its expected
// files.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The command line run by sh in the folder, with $QLP and $QUELP set.
Ran run_in(const TempDir& dir, const std::string& command) {
  // The command goes into a script file, so its own quotes and dollar signs need no second layer
  // of escaping. The script, .out and .err lie in the case's folder while it runs; their leading
  // dots keep them out of ls and of patterns such as m?.q.
  const std::string root = dir.path("");
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before sh opens it. QLP and QUELP are exported because some cases use them inside bash -c
  // '...', where the inner shell expands them; SHIMS is expanded by this script itself and needs
  // no export.
  std::ofstream(root + "/.script") << "cd '" << root << "' || exit 125\nQLP='" QLP_BINARY "'\nQUELP='" QUELP_BINARY
                                      "'\nSHIMS='" QLP_SHIMS "'\nexport QLP QUELP\n"
                                   << command << "\n";
  const int raw = std::system(("sh '" + root + "/.script' > '" + root + "/.out' 2> '" + root + "/.err'").c_str());
  fs::remove(root + "/.script");
  Ran r;
  // system() returns a wait status, not an exit code. The status is that of the last command in
  // the script, which is why cases with several steps echo "qlp: $?" after the one that matters;
  // -1 means that sh itself did not exit normally.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(root + "/.out");
  r.err = slurp(root + "/.err");
  fs::remove(root + "/.out");
  fs::remove(root + "/.err");
  return r;
}

// The texts are joined exactly as they came, with no newline added: standard output that lacks its
// last newline runs straight into the "--- stderr" mark, and the expected file has to show it that
// way.
std::string as_expected(const Ran& r) {
  return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// The name is also the stem of the expected file, so it must be unique and fit for a file name:
// two cases with one name would be compared with the same file.
struct Case {
  const char* name;
  const char* command;
};

// Each option, alone and together; the messages name the files.
const Case CASES[] = {
    {"help", "$QLP -h"},
    {"version", "$QLP --version"},
    {"unknown_option", "$QLP -x a.txt"},
    {"o_with_two_inputs", "$QLP -o x.q a.txt b.txt"},
    {"compress_keeps_input", "$QLP a.txt && ls a.txt a.txt.q"},
    {"compress_verbose", "$QLP -v a.txt b.txt empty"},
    {"existing_output_is_kept", "echo old > a.txt.q && $QLP a.txt; echo \"qlp: $?\"; cat a.txt.q"},
    {"force_overwrites", "echo old > a.txt.q && $QLP -f a.txt && $QUELP d1 a.txt.q back > /dev/null && cmp back a.txt && echo same"},
    {"force_overwrites_on_many_jobs",
     "for i in 1 2 3 4 5 6 7 8 9; do cp a.txt m$i; echo old > m$i.q; done; "
     "$QLP -f --rm -j3 m1 m2 m3 m4 m5 m6 m7 m8 m9; echo \"qlp: $?\"; ls m?; "
     "$QLP -df -j3 m?.q; echo \"qlp: $?\"; for i in 1 2 3 4 5 6 7 8 9; do cmp m$i a.txt && echo m$i same; done"},
    {"already_coded", "$QLP good.q"},
    {"rm_removes_input", "$QLP --rm a.txt; echo \"qlp: $?\"; ls a.txt a.txt.q"},
    {"k_keeps_input", "$QLP -k a.txt && $QLP --rm -k b.txt && ls a.txt a.txt.q b.txt b.txt.q"},
    {"rm_never_removes_a_file_named_dash", "echo keep > ./- && $QLP --rm -o s.q - < b.txt; echo \"qlp: $?\"; cat ./-"},
    {"error_then_warning_is_an_error", "$QLP missing dir; echo \"qlp: $?\"; $QLP dir missing; echo \"qlp: $?\""},
    {"rm_keeps_an_input_changed_meanwhile",
     "LD_PRELOAD=$SHIMS ASAN_OPTIONS=verify_asan_link_order=0 QLP_SHIM_REWRITE=a.txt $QLP --rm a.txt; "
     "echo \"qlp: $?\"; ls a.txt a.txt.q"},
    {"read_error_named",
     "$QLP -t /proc/self/mem; echo \"qlp: $?\"; $QLP -t --crc /proc/self/mem; echo \"qlp: $?\"; "
     "$QLP -l /proc/self/mem; echo \"qlp: $?\""},
    {"spool_in_tmpdir", "mkdir t && TMPDIR=t $QLP -c b.txt | $QLP -dc && TMPDIR=nowhere $QLP -c b.txt; echo \"qlp: $?\""},
    {"no_crc_is_quelp_e", "$QLP --no-crc b.txt && $QUELP e b.txt ref > /dev/null && cmp ref b.txt.q && echo same"},
    {"output_option", "$QLP -o x.q a.txt && $QLP -d -o y x.q && cmp y a.txt && echo same"},
    {"decompress", "mv a.txt orig && $QLP -d good.q && cmp good orig && echo same && ls good.q"},
    {"unknown_suffix", "$QLP -d a.txt"},
    {"unqlp_and_qlpcat", "ln -s \"$QLP\" unqlp && ln -s \"$QLP\" qlpcat && cp good.q g2.q && ./unqlp g2.q && cmp g2 a.txt && ./qlpcat good.q | cmp - a.txt && echo same"},
    {"stdout_both_ways", "$QLP -c a.txt | $QLP -dc | cmp - a.txt && echo same"},
    {"pipes_both_ways", "cat a.txt | $QLP | $QLP -d | cmp - a.txt && echo same"},
    {"size_streams_stdin", "cat a.txt | $QLP --size=20000 > s.q && cmp s.q good.q && echo same"},
    {"size_too_small", "cat a.txt | $QLP --size=19999 > s.q"},
    {"dash_is_stdin", "$QLP -c - < b.txt > s.q; echo \"qlp: $?\"; $QLP -d - < s.q > s; echo \"qlp: $?\"; cat s"},
    {"test_good_and_bad", "$QLP -t good.q plain.q bad.q cut.q"},
    {"test_forms_told", "$QLP -t --no-crc plain.q && $QLP -t --crc good.q && $QLP -t --crc plain.q"},
    {"list", "$QLP -l good.q plain.q unsure.q junk.q"},
    {"list_verbose_decodes", "$QLP -lv plain.q unsure.q"},
    {"form_found_verbose", "$QLP -dv -c good.q > /dev/null && $QLP -dv -c plain.q > /dev/null"},
    {"form_unsure_crc_damaged", "$QLP -d -c unsure.q > /dev/null"},
    {"form_neither", "$QLP -d junk.q; echo \"qlp: $?\"; ls junk"},
    {"failed_decode_leaves_nothing", "$QLP -d bad.q; echo \"qlp: $?\"; $QLP -d --crc cut.q; echo \"qlp: $?\"; ls bad cut"},
    {"keep_partial", "$QLP -d --crc --keep-partial cut.q; echo \"qlp: $?\"; cmp cut a.txt"},
    {"recursive", "$QLP -r dir && find dir | sort && $QLP -dr -f dir && find dir | sort"},
    {"directory_without_r", "$QLP dir"},
    {"concatenated_streams", "$QLP -c a.txt b.txt > ab.q && cat a.txt b.txt > ab && $QLP -dc ab.q | cmp - ab && "
                             "$QLP -dc --crc ab.q | cmp - ab && $QLP -tv ab.q && echo same"},
    {"concatenated_mixed_forms", "$QLP -c --no-crc a.txt > m.q && $QLP -c b.txt >> m.q && $QLP -c --no-crc a.txt >> m.q && "
                                 "cat a.txt b.txt a.txt > m && $QLP -dc m.q | cmp - m && ln -s \"$QLP\" qlpcat && ./qlpcat m.q | cmp - m && "
                                 "echo same"},
    {"many_jobs_to_stdout_keep_the_order", "for i in 1 2 3 4; do head -c 300000 /dev/urandom > r$i; done && "
                                           "$QLP -c -j 4 r1 r2 r3 r4 > r.q && cat r1 r2 r3 r4 > r && cat r r > rr && "
                                           "$QLP -dc -j 4 r.q r.q | cmp - rr && echo same"},
    {"a_hundred_streams", "for i in $(seq 100); do cat good.q; done > h.q && for i in $(seq 100); do cat a.txt; done > h && "
                          "$QLP -dc h.q | cmp - h && echo same"},
    {"trailing_zeros_and_garbage", "cat good.q > z.q && head -c 100 /dev/zero >> z.q && $QLP -d z.q; echo \"qlp: $?\"; "
                                   "cmp z a.txt && cat good.q junk.q > j.q && $QLP -d j.q; echo \"qlp: $?\"; cmp j a.txt && "
                                   "cat good.q > b.q && head -c 3 good.q >> b.q && $QLP -t b.q; echo \"qlp: $?\""},
    // Garbage after the third stream is counted from the third's end; a
    // CRC stream then a plain one decode in place to a file, nothing left
    // of a reading that did not hold.
    {"garbage_after_several_streams_and_mixed_forms_in_place",
     "cat good.q good.q good.q junk.q > g3.q && $QLP -d g3.q; echo \"qlp: $?\"; cat a.txt a.txt a.txt | cmp - g3 && "
     "echo same; $QLP -c b.txt > cp.q && $QLP -c --no-crc a.txt >> cp.q && $QLP -d cp.q; echo \"qlp: $?\"; "
     "cat b.txt a.txt | cmp - cp && echo same"},
    {"a_cut_file_is_named_cut_in_either_form", "head -c 4000 plain.q > pcut.q && $QLP -t cut.q pcut.q; echo \"qlp: $?\"; "
                                               "$QLP -d --keep-partial pcut.q; echo \"qlp: $?\"; "
                                               "cmp -n 8000 pcut a.txt && echo kept"},
    {"cut_inside_the_second_stream", "cat good.q good.q | head -c 12000 > c2.q; $QLP -t c2.q; echo \"qlp: $?\"; "
                                     "$QLP -d --keep-partial c2.q; echo \"qlp: $?\"; cmp -n 20000 c2 a.txt && echo kept"},
    {"file_size_limit", "head -c 300000 /dev/urandom > r && (ulimit -f 100; $QLP r); echo \"qlp: $?\"; ls r*"},
    {"closed_pipe", "head -c 3000000 /dev/urandom > r && { $QLP -c --no-crc r; echo \"qlp: $?\" > status; } | "
                    "head -c 10 > /dev/null; cat status; ls r*"},
    {"named_pipes_and_devices_are_read_as_streams",
     "mkfifo ff && (cat good.q > ff &) && $QLP -dc ff | cmp - a.txt && (cat a.txt > ff &) && $QLP ff && "
     "$QLP -dc ff.q | cmp - a.txt && bash -c '$QLP -c <(cat a.txt)' | $QLP -dc | cmp - a.txt && "
     "bash -c '$QLP -dc <(cat good.q)' | cmp - a.txt && $QLP -c /dev/null | $QLP -dc | wc -c && "
     "(cat a.txt > ff &) && $QLP -c --size=20000 ff | $QLP -dc | cmp - a.txt && $QLP -c --size=5 a.txt; "
     "echo \"qlp: $?\"; ls ff*"},
    {"list_sums_the_streams", "$QLP -c a.txt b.txt > ab.q && cat ab.q plain.q > abp.q && head -c 7 /dev/zero >> abp.q && "
                              "$QLP -l good.q ab.q abp.q; echo \"qlp: $?\"; $QLP -lv abp.q"},
    {"repair_mends_one_flipped_bit",
     "/usr/bin/python3 -c \"d=bytearray(open('good.q','rb').read()); d[5000]^=4; open('f.q','wb').write(d)\" && "
     "cp f.q kept.q && $QLP --repair f.q; echo \"qlp: $?\"; cmp f.repaired.q good.q && cmp f.q kept.q && echo same && "
     "$QLP --repair f.q; echo \"qlp: $?\"; $QLP -tv --crc f.q; echo \"qlp: $?\""},
    {"repair_mends_a_changed_byte_and_refuses_two",
     "/usr/bin/python3 -c \"d=bytearray(open('good.q','rb').read()); d[3000]^=0x25; open('b.q','wb').write(d); "
     "d[7000]^=0x18; open('bb.q','wb').write(d)\" && "
     "$QLP --repair b.q; echo \"qlp: $?\"; cmp b.repaired.q good.q && echo same; $QLP --repair bb.q; "
     "echo \"qlp: $?\"; $QLP --repair good.q plain.q; echo \"qlp: $?\"; ls bb.repaired.q"},
    {"recursive_says_what_it_passes_over", "ln -s ../b.txt dir/link && mkfifo dir/sub/fifo && $QLP -r dir; "
                                           "echo \"qlp: $?\"; find dir | sort; $QLP -q -r -f dir; echo \"qlp: $?\""},
    {"quiet", "$QLP -q -d a.txt; echo \"qlp: $?\"; $QLP -q -t bad.q"},
    {"many_files_one_failing", "$QLP a.txt missing b.txt; echo \"qlp: $?\"; ls a.txt.q b.txt.q"},
    {"options_end", "cp b.txt ./-v && $QLP -- -v && ls ./-v.q"},
    {"bundled_options", "$QLP -kvc b.txt > b.q && $QLP -dvf -o b.out b.q && cmp b.out b.txt && echo same"},
    {"levels_are_ignored", "$QLP -9 -c b.txt | cmp - good_b.q && $QLP --best -v -c b.txt > /dev/null && "
                           "$QLP --fast -1 -c b.txt | cmp - good_b.q && echo same"},
    {"long_options_take_the_next_word", "$QLP --jobs 2 --output x.q a.txt && cmp x.q good.q && "
                                        "cat a.txt | $QLP --size 20000 > s.q && cmp s.q good.q && echo same"},
    {"jobs_option", "$QLP -j 2 a.txt b.txt && $QLP -j3 -t a.txt.q b.txt.q && $QLP --jobs=0 a.txt"},
    {"list_told_form", "$QLP -l --no-crc plain.q && $QLP -l --crc good.q"},
    {"qlpcat_f_passes_what_is_no_stream_through", "ln -s \"$QLP\" qlpcat && ./qlpcat -f junk.q good.q b.txt > out; "
                                                  "echo \"qlp: $?\"; cat junk.q a.txt b.txt | cmp - out && echo same; "
                                                  "./qlpcat junk.q; echo \"qlp: $?\""},
    {"stdin_form_found", "$QLP -dc < plain.q | cmp - a.txt && $QLP -dc < good.q | cmp - a.txt && echo same"},
};

// Each case gets a new folder with fresh fixtures, so a case may move, damage or delete its files
// without touching the next one, and the order of the table does not matter.
TEST(Qlp, CommandLinesGiveTheirExpectedOutputsAndStatus) {
  // The variable counts as soon as it is set, even to an empty value.
  const bool update = std::getenv("QLP_UPDATE_EXPECTED") != nullptr;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_fixtures(dir);
    // run_in has already deleted its own three hidden files, so what the scan below meets comes
    // from the fixtures or the command.
    const std::string got = as_expected(run_in(dir, c.command));
    // Whatever the case did, no temporary output is left (ls hides them).
    for (const auto& entry : fs::recursive_directory_iterator(dir.path("")))
      EXPECT_EQ(entry.path().filename().string().find(".qlp-"), std::string::npos) << entry.path();
    const std::string file = EXPECTED_DIR + "/" + c.name + ".expected";
    if (update) {
      // In this mode the output is recorded and not compared, so a wrong output passes here and
      // becomes the expected one. The written files need reading before they are kept.
      std::ofstream(file, std::ios::binary) << got;
      continue;
    }
    // A missing file ends the whole test at this case, while a difference in the text is reported
    // and the remaining cases still run.
    ASSERT_TRUE(fs::exists(file)) << "no expected file " << file << " (QLP_UPDATE_EXPECTED=1 writes it)";
    EXPECT_EQ(got, slurp(file)) << "$ " << c.command;
  }
}

// What the manual page promises is true: it names every option of -h, and
// each exit status it lists is one that some case of the table ends with.
TEST(Qlp, TheManualPageNamesEveryOptionAndEachStatusItPromisesIsMet) {
  // The check runs in two halves: first the options are picked out of the real -h output and
  // looked up in the page's source, then the statuses named in its exit section are looked up in
  // the expected files of the table.
  const std::string page = slurp(std::string(QUELP_TEST_DATA) + "/../../docs/qlp.1");
  TempDir dir;
  const Ran help = run_in(dir, "$QLP -h");
  std::istringstream lines(help.out);
  int options = 0;
  for (std::string line; std::getline(lines, line);) {
    // The options' column: from the first dash to the two spaces before the text.
    const size_t first = line.find_first_not_of(' ');
    // Option lines have their dash within the first seven columns; a dash further right belongs to
    // the explaining text. Blank lines are dropped here too.
    if (first == std::string::npos || line[first] != '-' || first > 6) continue;
    // If a line has no double space after the option, find gives npos and the length stays huge,
    // so substr takes the rest of the line.
    std::istringstream words(line.substr(first, line.find("  ", first) - first));
    for (std::string word; words >> word;) {
      // Passes over argument words, a lone dash and the "--" that ends the options: none of them
      // is an option to look up.
      if (word.size() < 2 || word[0] != '-' || word == "--") continue;
      // Cuts off what is joined to the name: "-o," becomes "-o", and "--size=N" becomes "--size".
      const std::string option = word.substr(0, word.find_first_of(",=["));
      std::string roff;
      // The page is searched as roff source, where a literal dash is written as a backslash and a
      // dash: --rm is looked up as \-\-rm.
      for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(page.find(roff), std::string::npos) << option << " is not in docs/qlp.1";
      ++options;
    }
  }
  // Without this a change in the layout of -h that made the loop find nothing would let the test
  // pass with no option checked.
  EXPECT_GT(options, 20);
  const size_t exit_section = page.find(".SH EXIT STATUS");
  ASSERT_NE(exit_section, std::string::npos);
  // From the heading to the next .SH, or to the end of the page if no section follows, since the
  // length is then far beyond the text and substr stops at the end.
  const std::string promised = page.substr(exit_section, page.find(".SH", exit_section + 1) - exit_section);
  for (const int status : {0, 1, 2}) {
    // A status the section does not mention is no promise, so no case has to end with it.
    if (promised.find(std::to_string(status)) == std::string::npos) continue;
    bool met = false;
    for (const Case& c : CASES) {
      const std::string expected = slurp(EXPECTED_DIR + "/" + c.name + ".expected");
      // A status counts as met in two ways: as the first line of an expected file, which
      // as_expected writes (rfind with position 0 tests the beginning alone), or as a "qlp: N"
      // line echoed in the middle of a case.
      met = met || expected.rfind("status " + std::to_string(status) + "\n", 0) == 0 ||
            expected.find("qlp: " + std::to_string(status) + "\n") != std::string::npos;
    }
    EXPECT_TRUE(met) << "no case ends with the status " << status;
  }
}

// ---- What a table cannot hold ------------------------------------------------

// Runs qlp with its standard streams on a pseudo-terminal, `typed` typed
// at it; what the terminal showed, and the status.
Ran run_on_terminal(const TempDir& dir, const std::vector<std::string>& args, unsigned short columns = 80,
                    const std::string& typed = "") {
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  // The child gets the terminal as standard input, output and error, with its size set before the
  // program starts. Both outputs therefore arrive mixed on one descriptor: the text goes into err,
  // and out stays empty.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    // _exit leaves the child without running the test program's exit handlers or flushing its
    // copied buffers a second time. The 127 shows up as the status if the folder or the binary
    // cannot be used.
    if (chdir(dir.path("").c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QLP_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QLP_BINARY, argv.data());
    _exit(127);
  }
  // The answer is sent before the question is asked: the terminal holds the line until the program
  // reads it, so no waiting for the prompt is needed.
  if (!typed.empty() && write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) ADD_FAILURE();
  Ran r;
  char buffer[4096];
  // On Linux reading the master side fails with EIO once the child's side is closed, so the end of
  // the output may come as an error and not as 0; the test for > 0 ends on either. The loop has to
  // come before waitpid: a child that filled the terminal's buffer would block, and the wait would
  // not return.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) r.err.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Qlp, ATerminalIsRefusedCompressedDataAndShowsProgress) {
  TempDir dir;
  make_fixtures(dir);
  const Ran refused = run_on_terminal(dir, {"-c", "a.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("compressed data not written to a terminal (use -f to force)"), std::string::npos)
      << refused.err;
  // 24 MiB, so that the run lasts long enough for the progress line to be drawn.
  write_file(dir.path("big"), repetitive_bytes(24u << 20, 3));
  const Ran progress = run_on_terminal(dir, {"big"});
  EXPECT_EQ(progress.status, 0);
  for (const char* part : {"qlp: big [", "%", "MB/s", "left"}) EXPECT_NE(progress.err.find(part), std::string::npos) << part;
  EXPECT_TRUE(fs::exists(dir.path("big.q")));
  // On a narrow terminal each redraw fits one line, short of its last column.
  const Ran narrow = run_on_terminal(dir, {"-f", "big"}, 40);
  EXPECT_EQ(narrow.status, 0);
  std::istringstream drawn(narrow.err);
  int redraws = 0;
  for (std::string piece; std::getline(drawn, piece, '\r');) {
    // A redraw starts with a carriage return and clears the rest of the line with the escape
    // sequence ESC [ K. What stands before that sequence is the visible text; a piece without it
    // is measured whole.
    const std::string text = piece.substr(0, piece.find("\033[K"));
    // 39 is the 40 columns less one. Text that reaches the edge can wrap to the next line, and the
    // next carriage return would then go back to the start of the wrong line.
    EXPECT_LE(text.size(), 39u) << text;
    redraws += text.rfind("qlp: big", 0) == 0;
  }
  // Makes sure the width was measured on real progress lines and not merely on other messages.
  EXPECT_GT(redraws, 0);
}

// An existing output is replaced when the person at the terminal says yes,
// and kept otherwise.
TEST(Qlp, AnExistingOutputIsReplacedOnlyWhenThePersonSaysYes) {
  TempDir dir;
  make_fixtures(dir);
  const Bytes good = read_file(dir.path("good.q"));
  // -d good.q writes to "good", so this file stands in the way. Its content differs from the
  // decoded text, which lets the reads below tell a kept file from a replaced one.
  write_file(dir.path("good"), Bytes{'o', 'l', 'd'});
  const Ran no = run_on_terminal(dir, {"-d", "good.q"}, 80, "n\n");
  // 2 is the status for a kept output, as opposed to the 1 that the refused terminal output gives
  // above.
  EXPECT_EQ(no.status, 2);
  EXPECT_NE(no.err.find("qlp: good already exists; overwrite (y/n)? "), std::string::npos) << no.err;
  EXPECT_NE(no.err.find("qlp: good: not overwritten"), std::string::npos) << no.err;
  EXPECT_EQ(read_file(dir.path("good")), (Bytes{'o', 'l', 'd'}));
  const Ran yes = run_on_terminal(dir, {"-d", "good.q"}, 80, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(read_file(dir.path("good")), read_file(dir.path("a.txt")));
  // Neither answer may cost the input: without --rm the stream is still there, byte for byte,
  // after a refused and a completed run.
  EXPECT_EQ(read_file(dir.path("good.q")), good);
}

// ---- Signals ---------------------------------------------------------------

// qlp started in `dir` with `args` (and the variables `env`) as a shell
// starts it in the foreground: every signal at its default action.
pid_t start_qlp(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::pair<const char*, const char*>>& env = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.path("").c_str()) != 0) _exit(127);
  for (const auto& [name, value] : env) setenv(name, value, 1);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> argv{const_cast<char*>(QLP_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(QLP_BINARY, argv.data());
  _exit(127);
}

// The hidden temporary outputs in `dir` whose names begin with `stem`.
int temporaries(const TempDir& dir, const std::string& stem) {
  std::string hidden(1, '.');
  hidden += stem;
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir.path("")))
    n += entry.path().filename().string().rfind(hidden, 0) == 0;
  return n;
}

// Waits for the run's first temporary output (at most `limit`), sends
// `sig`, and gives the run's wait status; false in `seen` when no
// temporary output appeared in time.
int interrupt_once_writing(pid_t pid, const TempDir& dir, const std::string& stem, int sig, bool& seen,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (temporaries(dir, stem) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  seen = temporaries(dir, stem) != 0;
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Every signal whose default action ends a process (QUIT and ABRT also
// write a core).
const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGPROF, SIGVTALRM};

// A signal during a run of one file, either way, leaves no output, not
// even a temporary one, and the input as it was; the run ends by the
// signal.
TEST(Qlp, ASignalLeavesNoOutputBehind) {
  TempDir dir;
  const Bytes big = repetitive_bytes(48u << 20, 5);
  write_file(dir.path("big"), big);
  write_file(dir.path("big.q"), encode_in_process(big, true));
  ASSERT_EQ(setrlimit_core_off(), 0);
  for (const int sig : ENDING_SIGNALS) {
    for (const bool decoding : {false, true}) {
      SCOPED_TRACE(std::string(decoding ? "-d" : "encoding") + ", signal " + std::to_string(sig));
      const pid_t pid = start_qlp(dir, decoding ? std::vector<std::string>{"-d", "-f", "big.q"}
                                                : std::vector<std::string>{"-f", "-k", "big"});
      bool seen = false;
      const int status = interrupt_once_writing(pid, dir, "big", sig, seen);
      EXPECT_TRUE(seen);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir.path(""))) left.push_back(entry.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"big", "big.q"}));
    }
  }
  EXPECT_EQ(read_file(dir.path("big")), big);
}

// Four jobs at once, each temporary file's creation held open by a slowed
// mkstemp: a signal arriving while one thread is inside it, handled on
// whichever thread, must still remove that file.
TEST(Qlp, ASignalDuringManyJobsLeavesNoTemporaryFile) {
  TempDir dir;
  std::vector<std::string> args{"-f", "-j", "4"};
  for (int i = 0; i < 8; ++i) {
    args.push_back(std::string(1, 'f').append(std::to_string(i)));
    write_file(dir.path(args.back()), repetitive_bytes(200000, static_cast<uint32_t>(i)));
  }
  ASSERT_EQ(setrlimit_core_off(), 0);
  for (const int sig : ENDING_SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const pid_t pid = start_qlp(dir, args,
                                {{"LD_PRELOAD", QLP_SHIMS},
                                 {"QLP_SHIM_SLOW_MKSTEMP", "1"},
                                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    bool seen = false;
    const int status = interrupt_once_writing(pid, dir, "f", sig, seen);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(temporaries(dir, "f"), 0);
  }
}

// More files than a signal can track at once (1,024), one after another:
// each finished output gives its place back, so that the last one's
// temporary file is still removed by a signal.
TEST(Qlp, ASignalAfterMoreThanATrackableNumberOfFilesStillRemovesTheTemporary) {
  TempDir dir;
  std::vector<std::string> args{"-j", "1"};
  for (int i = 0; i < 1100; ++i) {
    args.push_back(std::string(1, 'f').append(std::to_string(10000 + i)));
    write_file(dir.path(args.back()), to_bytes("small"));
  }
  args.push_back("zbig");
  write_file(dir.path("zbig"), repetitive_bytes(48u << 20, 3));
  bool seen = false;
  const int status = interrupt_once_writing(start_qlp(dir, args), dir, "zbig", SIGTERM, seen, std::chrono::seconds(60));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(temporaries(dir, "zbig"), 0);
  EXPECT_TRUE(fs::exists(dir.path("f11099.q")));
}

// An output that is no regular file (a device, a FIFO, a link to either)
// is opened and written where it is, with or without -f, and stays what it
// was after a decode, a failed decode and an encode; no temporary file is
// made beside it. A FIFO's reader gets the very bytes.
TEST(Qlp, AnOutputThatIsNoRegularFileIsWrittenInPlace) {
  struct Node {
    const char* name;
    const char* make;
    bool fifo;
  };
  const Node nodes[] = {
      {"a device", "mknod out c 1 3", false},
      {"a FIFO", "mkfifo out", true},
      {"a link to a device", "mknod dev c 1 3 && ln -s dev out", false},
      {"a link to a FIFO", "mkfifo ff && ln -s ff out", true},
  };
  const std::string runs =
      "node() { stat -c '%F %d %i' out; stat -L -c '%F %d %i' out; }\n"
      "reader() { if [ -p out ]; then timeout 20 cat out > got & fi; }\n"
      "before=$(node)\n"
      "reader; $QLP -d -f -o out good.q; echo \"decode $?\"; wait; [ -p out ] && cmp got a.txt && echo 'read back'\n"
      "reader; $QLP -d -o out plain.q; echo \"without -f $?\"; wait; [ -p out ] && cmp got a.txt && echo 'read back'\n"
      "reader; $QLP -d -f --crc -o out bad.q 2> /dev/null; echo \"failed $?\"; wait\n"
      "reader; $QLP -f -o out a.txt; echo \"encode $?\"; wait; [ -p out ] && $QLP -dc got | cmp - a.txt && echo 'read back'\n"
      "[ \"$(node)\" = \"$before\" ] && echo 'still the node'\n"
      "ls -a | grep -c qlp-\n";
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.name);
    TempDir dir;
    make_fixtures(dir);
    const Ran made = run_in(dir, node.make);
    if (made.status != 0) {
      ADD_FAILURE() << "cannot make the node (mknod needs root): " << made.err;
      continue;
    }
    const Ran r = run_in(dir, runs);
    const std::string back = node.fifo ? "read back\n" : "";
    EXPECT_EQ(r.out, "decode 0\n" + back + "without -f 0\n" + back + "failed 1\nencode 0\n" + back +
                         "still the node\n0\n")
        << r.err;
  }
  // A link to a regular file is followed: the file is replaced, the link stays.
  TempDir dir;
  make_fixtures(dir);
  const Ran r = run_in(dir, "echo old > target && ln -s target out && $QLP -d -f -o out good.q && [ -L out ] && "
                            "cmp target a.txt && echo followed");
  EXPECT_EQ(r.out, "followed\n") << r.err;
}

// An output whose input has no times of its own (a FIFO), or that holds
// what a failed decode gave (--keep-partial), still takes the input's mode;
// from standard input, a new file's mode.
TEST(Qlp, OutputsOfAFifoAndOfAKeptPartTakeTheInputsMode) {
  TempDir dir;
  make_fixtures(dir);
  const Ran r = run_in(dir,
                       "umask 022 && mkfifo ff && chmod 640 ff cut.q && (cat a.txt > ff &) && $QLP ff && "
                       "$QLP -d --crc --keep-partial cut.q 2> /dev/null; $QLP -o s.q < b.txt && "
                       "stat -c '%a %n' ff.q cut s.q");
  EXPECT_EQ(r.out, "640 ff.q\n640 cut\n644 s.q\n") << r.err;
}

// --repair-time bounds the rescue: at 1 s a rescue that must walk many
// candidates stops at once, says how far it got, and writes nothing.
TEST(Qlp, TheRepairTimeStopsARescueAndSaysHowFarItGot) {
  TempDir dir;
  // A megabyte and a half of random bytes: nearly every candidate decodes
  // whole, and a rescue takes far more than the seconds allowed.
  Bytes stream = encode_in_process(random_bytes(1500000, 47), true);
  stream[stream.size() / 2] ^= 0x10;
  write_file(dir.path("big.q"), stream);
  const Ran r = run_in(dir, "$QLP --repair --repair-time=4 big.q; echo \"qlp: $?\"; ls big.repaired.q");
  EXPECT_NE(r.err.find("big.q: this would take about "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" s; it stops at 4 s (--repair-time=SECONDS allows more)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("big.q: stopped after 4 s, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" candidates walked (--repair-time=SECONDS allows more); nothing written"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("qlp: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cannot access 'big.repaired.q'"), std::string::npos) << r.err;
}

// --rm that cannot remove its input says why, with the system's reason
// (an immutable file: even root cannot unlink it), and keeps the output.
TEST(Qlp, AnInputThatCannotBeRemovedIsNamedWithTheReason) {
  TempDir dir;
  make_fixtures(dir);
  if (run_in(dir, "chattr +i b.txt").status != 0) GTEST_SKIP() << "no immutable files on this file system";
  const Ran r = run_in(dir, "$QLP --rm b.txt; echo \"qlp: $?\"; ls b.txt b.txt.q");
  run_in(dir, "chattr -i b.txt");
  EXPECT_EQ(r.out, "qlp: 2\nb.txt\nb.txt.q\n");
  EXPECT_EQ(r.err, "qlp: b.txt: cannot remove the input: Operation not permitted\n");
}

TEST(Qlp, OutputsKeepTheInputsPermissionsAndTimes) {
  // Each output is checked before anything reads it (a read may move its
  // access time).
  const auto check = [](const std::string& path, mode_t mode) {
    // A failed stat ends just this lambda, so the caller goes on with the next step. The mask
    // 07777 takes in the set-user, set-group and sticky bits, so one that appeared on an output
    // would show too.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << path;
    EXPECT_EQ(st.st_atim.tv_nsec, 5) << path;
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << path;
  };
  // None of these is 0600, the mode mkstemp gives a new file, so an output whose mode was not
  // copied would show.
  for (const mode_t mode : {mode_t{0640}, mode_t{0751}, mode_t{0700}, mode_t{0604}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    make_fixtures(dir);
    ASSERT_EQ(chmod(dir.path("a.txt").c_str(), mode), 0);
    // The first entry is the access time, the second the modification time. They differ in seconds
    // and have nanoseconds that are not zero, so swapped times or times cut to whole seconds or
    // microseconds would be caught.
    const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path("a.txt").c_str(), times, 0), 0);
    ASSERT_EQ(run_in(dir, "$QLP a.txt").status, 0);
    check(dir.path("a.txt.q"), mode);
    // Sets the known times anew on the stream, so the way back starts from exact values whatever
    // the first half did to them.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path("a.txt.q").c_str(), times, 0), 0);
    // The original is moved away first: with a.txt still there the decode would meet an existing
    // output and would not create the file to be checked.
    ASSERT_EQ(run_in(dir, "mv a.txt orig && $QLP -d a.txt.q").status, 0);
    check(dir.path("a.txt"), mode);
  }
}

// The owner and the group go with the data, both ways (as root: a file of
// another user).
TEST(Qlp, OutputsKeepTheInputsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  make_fixtures(dir);
  // Plain numbers, so no such user or group has to exist on the machine. They differ from each
  // other, which would show an owner and a group that were swapped.
  ASSERT_EQ(chown(dir.path("a.txt").c_str(), 1234, 4321), 0);
  // The steps are joined by &&, so status 0 means that both codings and the move succeeded.
  // Ownership is checked afterwards on both outputs: the stream from the first step and the text
  // decoded from it.
  ASSERT_EQ(run_in(dir, "$QLP a.txt && mv a.txt orig && $QLP -d a.txt.q").status, 0);
  for (const char* name : {"a.txt.q", "a.txt"}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u) << name;
    EXPECT_EQ(st.st_gid, 4321u) << name;
  }
}

// quelp creates a new output no more readable than its input.
TEST(Qlp, QuelpKeepsAPrivateFilePrivate) {
  TempDir dir;
  make_fixtures(dir);
  ASSERT_EQ(chmod(dir.path("a.txt").c_str(), 0600), 0);
  // With umask 022 an ordinary new file would come out as 0644 (0666 without the bits 022), so a
  // 0600 on new.q can only stem from the input. old.q is set to 644 explicitly, which makes its
  // expected bits independent of the umask.
  ASSERT_EQ(run_in(dir, "umask 022 && $QUELP e1 a.txt new.q > /dev/null && echo keep > old.q && chmod 644 old.q && "
                        "$QUELP e1 a.txt old.q > /dev/null").status, 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.path("new.q").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.path("old.q").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing output keeps its bits";
}

// Many files at once give the bytes of one at a time, and of quelp.
TEST(Qlp, ManyFilesAtOnceAreTheStreamsOfOneAtATimeAndOfQuelp) {
  // Two folders with the same copies, so that neither run finds the outputs of the other and both
  // start from the same files.
  TempDir one, many;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(QUELP_CORPUS)) {
    const std::string name = entry.path().filename().string();
    if (name == "README.md") continue;
    names.push_back(name);
    for (const TempDir* d : {&one, &many}) fs::copy_file(entry.path(), d->path(name));
  }
  std::string list;
  // The single quotes keep a name with spaces in one piece when sh reads the script.
  for (const std::string& n : names) list += " '" + n + "'";
  ASSERT_EQ(run_in(one, "$QLP -j1" + list).status, 0);
  ASSERT_EQ(run_in(many, "$QLP -j8" + list).status, 0);
  for (const std::string& n : names) {
    const Bytes stream = read_file(one.path(n + ".q"));
    EXPECT_EQ(stream, read_file(many.path(n + ".q"))) << n;
    // The reference is coded from the copy in the first folder, which also requires that qlp left
    // its input in place. Together with the line above it ties three results to one another: one
    // job, eight jobs and the encoder in this process.
    EXPECT_EQ(stream, encode_in_process(read_file(one.path(n)), true)) << n;
  }
}

// The decision on the form, from what each reading showed.
}  // namespace

namespace {

// The descriptors kept of the files that -f replaces are closed as the run
// goes, not all at its end: 300 files replaced under a limit of 40 open
// descriptors.
// Descriptors this test inherited (a CI runner may pass on dozens) are not
// passed on, so that a limit on descriptors counts qlp's own.
void pass_no_inherited_descriptors() {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

TEST(Qlp, TheReplacedFilesAreClosedAsTheRunGoes) {
  TempDir dir;
  pass_no_inherited_descriptors();
  const std::string make =
      "i=0; while [ $i -lt 300 ]; do echo \"file $i\" > f$i; i=$((i + 1)); done && $QLP -q f* && "
      "for f in f*.q; do echo old > \"${f%.q}\"; done";
  ASSERT_EQ(run_in(dir, make).status, 0);
  const Ran r = run_in(dir, "ulimit -n 40 && $QLP -df -j 1 f*.q; echo \"qlp: $?\"; cat f7");
  EXPECT_EQ(r.out, "qlp: 0\nfile 7\n") << r.err;
  // Closers that fall behind (each close waits for the device) leave the
  // jobs descriptors to open: past a few waiting, a job closes its own.
  ASSERT_EQ(run_in(dir, "for f in f*.q; do echo old > \"${f%.q}\"; done").status, 0);
  const Ran slow = run_in(dir,
                          "ulimit -n 40 && LD_PRELOAD=$SHIMS ASAN_OPTIONS=verify_asan_link_order=0 QLP_SHIM_SLOW_CLOSE=1 "
                          "$QLP -df -j 1 f*.q; echo \"qlp: $?\"; cat f7");
  EXPECT_EQ(slow.out, "qlp: 0\nfile 7\n") << slow.err;
}

}  // namespace
