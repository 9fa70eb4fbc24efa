// The run protocol that the quelp command line and the QUELP_1 library share.
// See front_end.h.

#include "front_end.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>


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

#endif

// ---- The checks ------------------------------------------------------------

enum class Kind { regular, directory, other };

Kind kind_of(const FileStatus& st) {
  if (is_regular(st)) return Kind::regular;
  return is_directory(st) ? Kind::directory : Kind::other;
}

Kind kind_of_path(const char* path) {
  FileStatus st{};
  return status_of_path(path, st) ? kind_of(st) : Kind::other;
}

Kind kind_of_stream(FILE* f) {
  FileStatus st{};
  return status_of_stream(f, st) ? kind_of(st) : Kind::other;
}

// The encoder measures its input and reads it again from the start, which
// only a regular file allows; the decoder reads front to back, so a pipe will
// do, but a directory never holds a stream.
bool usable_kind(Kind kind, bool encoding) { return encoding ? kind == Kind::regular : kind != Kind::directory; }

// Opens the input, or returns null when it cannot be opened or used. A path
// that is not a regular file is refused before it is opened when encoding.
FILE* open_input(const char* infilename, bool encoding) {
  if (infilename == nullptr) return nullptr;
  if (encoding && kind_of_path(infilename) != Kind::regular) return nullptr;
  FILE* in = encoding ? open_to_encode(infilename) : std::fopen(infilename, "rb");
  if (in != nullptr && !usable_kind(kind_of_stream(in), encoding)) {
    std::fclose(in);
    return nullptr;
  }
  return in;
}

// True when the output may be opened: it names neither the file that `in`
// reads (opening it would truncate the input before it is read) nor the file
// that standard output is (the stream would be mixed with the texts).
bool output_allowed(FILE* in, const char* outfilename) {
  FileIdentity out{};
  if (!identity_of_path(outfilename, out)) return true;  // it does not exist yet
  FileIdentity other{};
  if (identity_of_stream(in, other) && other == out) return false;
  return !(identity_of_stdout(other) && other == out);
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
    run.message = failure.message;
  }
  run.workers = quelp_engine::last_run().workers;
  return run;
}

Status run_files(Direction direction, int16_t version_1, const char* infilename, const char* outfilename) {
  const bool encoding = direction == Direction::encode;
  FILE* const in = open_input(infilename, encoding);
  if (in == nullptr) return Status::input_refused;
  FILE* const out = outfilename != nullptr && output_allowed(in, outfilename) ? std::fopen(outfilename, "wb") : nullptr;
  if (out == nullptr) {
    std::fclose(in);
    return Status::output_refused;
  }
  std::setvbuf(in, nullptr, _IOFBF, STREAM_BUFFER);
  std::setvbuf(out, nullptr, _IOFBF, STREAM_BUFFER);
  const EngineRun run = run_engine(direction, in, out, version_1);
  std::fclose(in);
  if (!close_output(out) && !run.failed) {
    std::printf("\n%s\n", WTERR);
    return Status::failed;
  }
  return run.failed ? Status::failed : Status::done;
}

}  // namespace quelp_front_end
