// qlp's command line. See options.h.

#include "options.h"

#include <cstdlib>
#include <cstring>

namespace qlp {

namespace {

// A whole decimal number, or nothing.
std::optional<uint64_t> number(const std::string& text) {
  // No number below 2^64 has more than 20 digits, so longer text is refused at once, even if it is
  // only padded with leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t next = n * 10 + static_cast<uint64_t>(c - '0');
    // Unsigned arithmetic wraps on overflow, and dividing back shows it. For
    // "18446744073709551616" the last step starts from n = 1844674407370955161, next wraps to 0,
    // and 0 / 10 is not n. The same text ending in 5 passes, as the largest value.
    if (next / 10 != n) return std::nullopt;
    n = next;
  }
  return n;
}

// One pass over the words of the command line. The methods share `at`, the index of the word being
// read (0 is the program's name): a method that takes the next word as a value moves `at` onto it,
// and run() then steps past it. Each returns false once the line is refused, with the reason in
// `error`.
struct Parser {
  Parser(int count, char** words) : argc(count), argv(words) {}
  int argc;
  char** argv;
  int at = 1;
  Options o;
  std::string error;

  bool fail(const std::string& text) {
    // The first error is the one kept. The false result lets callers write `return fail(...)`.
    if (error.empty()) error = text;
    return false;
  }
  // The value of an option that takes one: the rest of its word, or the
  // next word.
  bool value(const char* option, const char* rest, std::string& to) {
    // "-ofile" gives "file", while for "-o file" the rest is empty and the next word is taken,
    // even one that begins with a dash.
    if (*rest != '\0') {
      to = rest;
      return true;
    }
    if (at + 1 >= argc) return fail(std::string("option ") + option + " needs a value");
    to = argv[++at];
    return true;
  }
  // The value of a long option given as the next word (--jobs 4).
  bool next_word(const std::string& name, std::string& to) {
    if (at + 1 >= argc) return fail("option " + name + " needs a value");
    to = argv[++at];
    return true;
  }
  bool jobs(const std::string& text) {
    const auto n = number(text);
    // 0 is refused because Options::jobs uses it for "not given". The upper bound is tested before
    // the cast, so a huge number cannot be narrowed into a small one.
    if (!n || *n == 0 || *n > 1024) return fail("-j needs a number of jobs from 1 to 1024, not '" + text + "'");
    o.jobs = static_cast<unsigned>(*n);
    return true;
  }

  bool long_option(const std::string& word) {
    // Only the first '=' splits the word: "--output=a=b" has the value "a=b". With no '=', eq is
    // npos and substr takes the whole word as the name.
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    // Kept apart from the value, so that "--jobs=" has an empty value and does not swallow the
    // next word.
    const bool has_value = eq != std::string::npos;
    const std::string val = has_value ? word.substr(eq + 1) : "";
    const auto flag = [&](bool& b, bool v) {
      if (has_value) return fail("option " + name + " takes no value");
      b = v;
      return true;
    };
    if (name == "--decompress" || name == "--uncompress") return mode(Mode::decompress, has_value, name);
    if (name == "--compress") return mode(Mode::compress, has_value, name);
    if (name == "--test") return mode(Mode::test, has_value, name);
    if (name == "--list") return mode(Mode::list, has_value, name);
    if (name == "--repair") return mode(Mode::repair, has_value, name);
    if (name == "--repair-time") {
      std::string text = val;
      if (!has_value && !next_word(name, text)) return false;
      const auto n = number(text);
      // Whole seconds only: number() refuses the point in "1.5".
      if (!n || *n == 0) return fail("--repair-time needs a number of seconds, not '" + text + "'");
      o.repair_seconds = static_cast<double>(*n);
      return true;
    }
    if (name == "--stdout" || name == "--to-stdout") return flag(o.to_stdout, true);
    // --keep and --rm set the same field, so the later one on the line wins.
    if (name == "--keep") return flag(o.remove_input, false);
    if (name == "--rm") return flag(o.remove_input, true);
    if (name == "--force") return flag(o.force, true);
    if (name == "--recursive") return flag(o.recursive, true);
    if (name == "--keep-partial") return flag(o.keep_partial, true);
    if (name == "--help") return flag(o.help, true);
    if (name == "--version") return flag(o.version, true);
    if (name == "--quiet") {
      if (has_value) return fail("option --quiet takes no value");
      o.verbosity = 0;
      return true;
    }
    if (name == "--verbose") {
      if (has_value) return fail("option --verbose takes no value");
      // Counted from the default of 1, and order matters: "-v -q" ends at 0, "-q -v" at 1.
      ++o.verbosity;
      return true;
    }
    if (name == "--crc" || name == "--no-crc") {
      if (has_value) return fail("option " + name + " takes no value");
      o.form = name == "--crc" ? 1 : 0;
      return true;
    }
    if (name == "--size") {
      std::string text = val;
      if (!has_value && !next_word(name, text)) return false;
      const auto n = number(text);
      // Unlike --jobs, 0 is accepted here: `size` is an optional, so an input of 0 bytes differs
      // from no --size at all.
      if (!n) return fail("--size needs a number of bytes, not '" + text + "'");
      o.size = *n;
      return true;
    }
    if (name == "--output") {
      o.output = val;
      return has_value || next_word(name, o.output);
    }
    if (name == "--jobs") {
      std::string text = val;
      return (has_value || next_word(name, text)) && jobs(text);
    }
    if (name == "--fast" || name == "--best") {
      if (has_value) return fail("option " + name + " takes no value");
      o.level_ignored = name;
      return true;
    }
    return fail("unknown option " + name);
  }
  bool mode(Mode m, bool has_value, const std::string& name) {
    if (has_value) return fail("option " + name + " takes no value");
    // A later mode replaces an earlier one without an error: "-d -t" tests.
    o.mode = m;
    return true;
  }

  bool short_options(const char* word) {
    // Letters may share a word, as in "-dkv". Those before a bad letter have already taken effect
    // when fail() is reached.
    for (const char* p = word + 1; *p != '\0'; ++p) {
      switch (*p) {
        case 'd':
          o.mode = Mode::decompress;
          break;
        case 'z':
          o.mode = Mode::compress;
          break;
        case 't':
          o.mode = Mode::test;
          break;
        case 'l':
          o.mode = Mode::list;
          break;
        case 'c':
          o.to_stdout = true;
          break;
        case 'k':
          o.remove_input = false;
          break;
        case 'f':
          o.force = true;
          break;
        case 'r':
          o.recursive = true;
          break;
        case 'q':
          o.verbosity = 0;
          break;
        case 'v':
          ++o.verbosity;
          break;
        case 'h':
          o.help = true;
          break;
        case 'V':
          o.version = true;
          break;
        case 'o':
          // The rest of the word belongs to the value, so the loop must end here: "-do x"
          // decompresses to x, but "-od x" names the output "d" and leaves x as an input.
          return value("-o", p + 1, o.output);
        case 'j': {
          std::string n;
          return value("-j", p + 1, n) && jobs(n);
        }
        default:
          // Each digit counts as a level of its own, so "-19" leaves "-9" in level_ignored. '0' is
          // an unknown option.
          if (*p >= '1' && *p <= '9') {
            o.level_ignored = std::string("-") + *p;
            break;
          }
          return fail(std::string("unknown option -") + *p);
      }
    }
    return true;
  }

  bool run() {
    bool options_end = false;
    for (; at < argc; ++at) {
      const char* word = argv[at];
      // A lone "-" is an input, and so is an empty word. Inputs and options may be mixed in any
      // order until "--".
      if (options_end || word[0] != '-' || std::strcmp(word, "-") == 0) {
        o.files.emplace_back(word);
        continue;
      }
      // Reached only before the options end, so a second "--" is taken as a file name.
      if (std::strcmp(word, "--") == 0) {
        options_end = true;
        continue;
      }
      if (!(word[1] == '-' ? long_option(word) : short_options(word))) return false;
    }
    return true;
  }
};

}  // namespace

Parsed parse(int argc, char** argv, const std::string& program) {
  Parser p(argc, argv);
  // Set before the words are read, so that the line can override the mode: "unqlp -z" compresses.
  if (program == "unqlp" || program == "qlpcat") p.o.mode = Mode::decompress;
  if (program == "qlpcat") p.o.to_stdout = true;
  p.run();
  if (p.error.empty() && !p.o.output.empty() && p.o.files.size() > 1) p.error = "-o takes one input, not " + std::to_string(p.o.files.size());
  // No option clears to_stdout, so qlpcat refuses -o even without a -c on the line.
  if (p.error.empty() && !p.o.output.empty() && p.o.to_stdout) p.error = "-o and -c name two outputs";
  // After an error the options hold only what was read up to it, so callers must look at `error`
  // first.
  return {p.o, p.error};
}

std::string help_text(const std::string& program) {
  // The defaults named in this text are written by hand and must follow Options, such as the 60
  // seconds of repair_seconds.
  return "Usage: " + program + " [OPTION]... [FILE]...\n"
         "Compress FILEs (each to FILE.q) or decompress them, in the quelp stream format.\n"
         "With no FILE, or when FILE is -, read standard input.\n"
         "\n"
         "  -d, --decompress  decompress X.q to X (unqlp does this; qlpcat adds -c)\n"
         "  -c, --stdout      write to standard output; keep the input\n"
         "  -o, --output=FILE write to FILE (one input only)\n"
         "  -k, --keep        keep the input (the default)\n"
         "      --rm          remove the input once its output is complete\n"
         "  -f, --force       overwrite an existing output; compressed data to a terminal\n"
         "  -t, --test        decode and check the CRC, write nothing\n"
         "  -l, --list        list form, sizes, ratio, CRC word (-v: each stream)\n"
         "  -r, --recursive   go into directories\n"
         "  -j N, --jobs=N    code N files at once (default: the CPUs this process has)\n"
         "      --crc         the stream carries the CRC word (encoding: the default)\n"
         "      --no-crc      the stream carries no CRC word\n"
         "      --size=N      compress standard input of exactly N bytes as it comes\n"
         "      --keep-partial  keep what a failed decode wrote, for rescue\n"
         "      --repair      mend one flipped bit of a CRC-form file into X.repaired.q\n"
         "      --repair-time=S  give up a repair after S seconds (default 60)\n"
         "  -q, --quiet       no messages but errors\n"
         "  -v, --verbose     say what was done, and which form was found and why\n"
         "  -h, --help        show this help\n"
         "  -V, --version     show the version\n"
         "  -1 ... -9, --fast, --best  ignored: the format has one setting\n"
         "  --                end of options\n"
         "\n"
         "Decoding finds the form when neither --crc nor --no-crc is given.\n"
         "Exit status: 0 all done, 1 an error, 2 a warning (nothing worse).\n";
}

}  // namespace qlp
