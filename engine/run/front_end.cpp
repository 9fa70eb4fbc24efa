// The run protocol that the quelp command line and the QUELP_1 library share.
// See front_end.h.

#include "front_end.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quelp_front_end {

namespace {

constexpr size_t STREAM_BUFFER = 64 * 1024;

// ---- Which file a path or a stream is --------------------------------------

#if defined(_WIN32)

struct FileIdentity {
  DWORD volume = 0, index_high = 0, index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool identity_of_handle(HANDLE h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

bool identity_of_stream(FILE* f, FileIdentity& id) {
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), id);
}

// False when nothing exists at the path yet.
bool identity_of_path(const char* path, FileIdentity& id) {
  const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = identity_of_handle(h, id);
  CloseHandle(h);
  return known;
}

// Standard output, when it is a file or a pipe that a stream could share.
bool identity_of_stdout(FileIdentity& id) {
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  const DWORD type = GetFileType(h);
  return (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) && identity_of_handle(h, id);
}

using FileStatus = struct _stat64;
inline bool is_regular(const FileStatus& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
inline bool is_directory(const FileStatus& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
inline bool status_of_path(const char* path, FileStatus& st) { return _stat64(path, &st) == 0; }
inline bool status_of_stream(FILE* f, FileStatus& st) { return _fstat64(_fileno(f), &st) == 0; }

// Nothing on Windows waits in its open the way a FIFO does.
FILE* open_to_encode(const char* path) { return std::fopen(path, "rb"); }

// Nothing exists yet at the path, or it is something that can be rewound
// once opened: a pipe cannot, nor can a console (NUL can).
bool path_may_be_rewindable(const char* /*path*/) { return true; }
bool stream_is_rewindable(FILE* f) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_PIPE) return false;
  return !(type == FILE_TYPE_CHAR && _isatty(_fileno(f)));
}

#else

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool identity_of_stream(FILE* f, FileIdentity& id) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return false;
  id = identity_of(st);
  return true;
}

bool identity_of_path(const char* path, FileIdentity& id) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  id = identity_of(st);
  return true;
}

// Standard output, when it is a regular file, a pipe or a socket: a stream
// written there would be mixed with the engine's texts. A device (a
// terminal, /dev/null) does not keep what is written to it as one file.
bool identity_of_stdout(FileIdentity& id) {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
  id = identity_of(st);
  return true;
}

using FileStatus = struct stat;
inline bool is_regular(const FileStatus& st) { return S_ISREG(st.st_mode); }
inline bool is_directory(const FileStatus& st) { return S_ISDIR(st.st_mode); }
inline bool status_of_path(const char* path, FileStatus& st) { return stat(path, &st) == 0; }
inline bool status_of_stream(FILE* f, FileStatus& st) { return fstat(fileno(f), &st) == 0; }

// Opening a FIFO for reading waits for a writer. The path was looked at
// first, but it may have been replaced since: the open itself must not wait.
FILE* open_to_encode(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  FILE* f = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? nullptr : fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
}

// False for a FIFO or a socket, which cannot be rewound; they are refused
// before they are opened (a FIFO's open would wait for a reader).
bool path_may_be_rewindable(const char* path) {
  struct stat st {};
  return stat(path, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}
// A terminal cannot be rewound either; /dev/null can.
bool stream_is_rewindable(FILE* f) { return lseek(fileno(f), 0, SEEK_CUR) != -1; }

#endif

// ---- The checks ------------------------------------------------------------

enum class Kind { regular, directory, other };

Kind kind_of(const FileStatus& st) {
  if (is_regular(st)) return Kind::regular;
  return is_directory(st) ? Kind::directory : Kind::other;
}

Kind kind_of_stream(FILE* f) {
  FileStatus st{};
  return status_of_stream(f, st) ? kind_of(st) : Kind::other;
}

// The encoder measures its input and reads it again from the start, which
// only a regular file allows; the decoder reads front to back, so a pipe will
// do, but a directory never holds a stream.
bool usable_kind(Kind kind, bool encoding) { return encoding ? kind == Kind::regular : kind != Kind::directory; }

Refusal refused(Refusal::Why why, int error = 0) { return Refusal{why, error}; }

// Opens the input, or says why it cannot be opened or used. A path that is
// not a regular file is refused before it is opened when encoding.
FILE* open_input(const char* infilename, bool encoding, Refusal& refusal) {
  if (infilename == nullptr) {
    refusal = refused(Refusal::Why::no_name);
    return nullptr;
  }
  if (encoding) {
    FileStatus st{};
    if (!status_of_path(infilename, st)) {
      refusal = refused(Refusal::Why::system_error, errno);
      return nullptr;
    }
    const Kind kind = kind_of(st);
    if (kind != Kind::regular) {
      refusal = refused(kind == Kind::directory ? Refusal::Why::is_directory : Refusal::Why::not_regular);
      return nullptr;
    }
  }
  FILE* in = encoding ? open_to_encode(infilename) : std::fopen(infilename, "rb");
  if (in == nullptr) {
    refusal = refused(Refusal::Why::system_error, errno);
    return nullptr;
  }
  const Kind kind = kind_of_stream(in);
  if (!usable_kind(kind, encoding)) {
    std::fclose(in);
    refusal = refused(kind == Kind::directory ? Refusal::Why::is_directory : Refusal::Why::not_regular);
    return nullptr;
  }
  return in;
}

// Why the output may not be opened: it names the file that `in` reads
// (opening it would truncate the input before it is read) or the file that
// standard output is (the stream would be mixed with the texts).
Refusal::Why output_conflict(FILE* in, const char* outfilename) {
  FileIdentity out{};
  if (!identity_of_path(outfilename, out)) return Refusal::Why::none;  // it does not exist yet
  FileIdentity other{};
  if (identity_of_stream(in, other) && other == out) return Refusal::Why::is_input;
  if (identity_of_stdout(other) && other == out) return Refusal::Why::is_stdout;
  return Refusal::Why::none;
}

// The size field of a stream on a regular file, in both forms, read from
// its start (the stream is rewound afterwards).
struct Header {
  uint64_t length = 0;  // the file's length; 0 when it is not a regular file
  bool has[2] = {};     // [form]: the file holds that form's whole header
  uint32_t announced[2] = {};
};

Header read_header(FILE* in) {
  Header h;
  h.length = quelp_stream::regular_file_size(in);
  if (h.length == 0) return h;
  uint8_t b[6] = {};
  const size_t n = std::fread(b, 1, sizeof b, in);
  std::clearerr(in);
  std::rewind(in);
  for (int form = 0; form < 2; ++form) {
    const size_t at = form ? 2 : 0;
    h.has[form] = n >= at + 4;
    if (h.has[form])
      h.announced[form] = uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  }
  return h;
}

// True when the file cannot be a stream of that form: far too short for
// the size it announces.
bool implausible(const Header& h, int form) {
  return h.has[form] && quelp_engine::size_is_implausible(h.length, h.announced[form], form != 0);
}

// The line after "Truncated input." for a stream that is far too short for
// its size field, or nullptr when it may simply have been cut.
const char* truncation_hint(const Header& h, int form, bool named_decoding) {
  if (!implausible(h, form)) return nullptr;
  if (!named_decoding) return ONLY_E_ENCODES;
  const int other = 1 - form;
  if (h.has[other] && !implausible(h, other)) return other ? WRONG_FORM_TO_D1 : WRONG_FORM_TO_D;
  return NOT_A_STREAM;
}

// The output exists and holds something.
bool output_holds_data(const char* outfilename) {
  FileStatus st{};
  return status_of_path(outfilename, st) && is_regular(st) && st.st_size > 0;
}

// Opens the output for binary writing, created or truncated. A new output is
// no more readable than the input: a private file stays private once
// compressed (the umask applies too); an existing one keeps its bits.
FILE* create_output(const char* outfilename, FILE* in) {
#if defined(_WIN32)
  (void)in;
  return std::fopen(outfilename, "wb");
#else
  FileStatus st{};
  const mode_t mode = status_of_stream(in, st) ? (st.st_mode & 0666) : 0666;
  const int fd = open(outfilename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return out;
#endif
}

// Closes the output and reports whether everything buffered reached the file.
bool close_output(FILE* out) {
  const bool flushed = std::fflush(out) == 0;
  return std::fclose(out) == 0 && flushed;
}

}  // namespace

EngineRun run_engine(Direction direction, FILE* in, FILE* out, int16_t version_1,
                     const quelp_engine::RunOptions& options) {
  INFILE = in;
  OUTFILE = out;
  VERSION_1 = version_1;
  EngineRun run;
  try {
    quelp_stream::Source source(in);
    quelp_stream::Sink sink(out);
    if (direction == Direction::encode)
      quelp_engine::encode_stream(source, sink, options);
    else
      quelp_engine::decode_stream(source, sink, options);
  } catch (const EngineFailure& failure) {  // its message is already printed
    run.failed = true;
    run.failure = failure.kind;
  }
  run.workers = quelp_engine::last_run().workers;
  run.retired_workers = quelp_engine::last_run().retired_workers;
  run.stages = quelp_engine::last_run().stages;
  return run;
}

const char* refusal_text(const Refusal& refusal) {
  switch (refusal.why) {
    case Refusal::Why::system_error:
      return std::strerror(refusal.error);
    case Refusal::Why::no_name:
      return "no file name";
    case Refusal::Why::is_directory:
      return "is a directory";
    case Refusal::Why::not_regular:
      return "is not a regular file";
    case Refusal::Why::is_input:
      return "is the input";
    case Refusal::Why::is_stdout:
      return "is standard output";
    case Refusal::Why::cannot_rewind:
      return "cannot be rewound: the CRC form writes its CRC word at the start last and needs a file (e writes into a pipe)";
    case Refusal::Why::would_overwrite:
      return "is not empty, and the input is far too short for the size it announces: not decoded over it";
    case Refusal::Why::would_overwrite_mode:
      return "is not empty, and the input is far too short for the size it announces: not decoded over it "
             "(this mode decodes: only a mode that starts with e or E encodes)";
    case Refusal::Why::none:
      break;
  }
  return "";
}

Outcome run_files(const Request& request) {
  const bool encoding = request.direction == Direction::encode;
  const int form = request.version_1 != 0 ? 1 : 0;
  Outcome outcome;
  FILE* const in = open_input(request.infilename, encoding, outcome.refusal);
  if (in == nullptr) {
    outcome.status = Status::input_refused;
    return outcome;
  }
  const auto refuse_output = [&](Refusal refusal) {
    std::fclose(in);
    outcome.refusal = refusal;
    outcome.status = Status::output_refused;
    return outcome;
  };
  const char* const outfilename = request.outfilename;
  if (outfilename == nullptr) return refuse_output(refused(Refusal::Why::no_name));
  if (const Refusal::Why why = output_conflict(in, outfilename); why != Refusal::Why::none) return refuse_output(refused(why));
  const Header header = encoding ? Header{} : read_header(in);
  if (encoding) {
    // The size field cannot announce 4 GiB or more: said before the output
    // is touched.
    if (quelp_stream::regular_file_size(in) > uint64_t{0xFFFFFFFF}) {
      std::fclose(in);
      std::printf("\n%s\n", message_of(Failure::too_large));
      outcome.status = Status::failed;
      return outcome;
    }
    if (form == 1 && !path_may_be_rewindable(outfilename)) return refuse_output(refused(Refusal::Why::cannot_rewind));
  } else if (implausible(header, form) && output_holds_data(outfilename)) {
    // Most likely the arguments are swapped, or the input is no stream: a
    // decoding would only write junk over what the output holds.
    return refuse_output(refused(request.named_decoding ? Refusal::Why::would_overwrite
                                                        : Refusal::Why::would_overwrite_mode));
  }
  const RunHooks* const hooks = request.hooks;
  if (hooks != nullptr) hooks->output_opening();
  FILE* const out = create_output(outfilename, in);
  const int open_error = errno;
  if (hooks != nullptr) hooks->output_opened(out);
  if (out == nullptr) return refuse_output(refused(Refusal::Why::system_error, open_error));
  if (encoding && form == 1 && !stream_is_rewindable(out)) {
    if (hooks != nullptr) hooks->output_closing();
    std::fclose(out);
    if (hooks != nullptr) hooks->output_closed(false);
    return refuse_output(refused(Refusal::Why::cannot_rewind));
  }
  std::setvbuf(in, nullptr, _IOFBF, STREAM_BUFFER);
  std::setvbuf(out, nullptr, _IOFBF, STREAM_BUFFER);
  const EngineRun run = run_engine(request.direction, in, out, request.version_1);
  if (run.failed && run.failure == Failure::truncated) {
    if (const char* hint = truncation_hint(header, form, request.named_decoding)) std::printf("%s\n", hint);
  }
  std::fclose(in);
  if (hooks != nullptr) hooks->output_closing();
  const bool closed = close_output(out);
  if (hooks != nullptr) hooks->output_closed(closed && !run.failed);
  if (!closed && !run.failed) {
    std::printf("\n%s\n", WTERR);
    outcome.status = Status::failed;
    return outcome;
  }
  outcome.status = run.failed ? Status::failed : Status::done;
  return outcome;
}

}  // namespace quelp_front_end
