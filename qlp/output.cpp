// Temporary outputs. See output.h.

#include "output.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../engine/run/output_removal.h"
#include "late_close.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qlp {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifndef _WIN32
// Read once: the umask cannot be read without setting it.
mode_t creation_mask() {
  static const mode_t mask = [] {
    const mode_t m = umask(077);
    umask(m);
    return m;
  }();
  return mask;
}
#endif

}  // namespace

std::string followed(const std::string& path) {
#ifndef _WIN32
  struct stat st {};
  char resolved[PATH_MAX];
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved) != nullptr)
    return resolved;
#endif
  return path;
}

FILE* anonymous_file() {
#ifdef _WIN32
  return std::tmpfile();
#else
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/qlp-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
#endif
}

TempOutput::~TempOutput() { discard(); }

bool TempOutput::open(const std::string& final_path) {
  final_path_ = followed(final_path);
  const std::string folder = folder_of(final_path_);
  const std::string stem = folder + "/." + base_of(final_path_) + ".qlp-";
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt);
    const auto held = quelp_removal::hold();
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temp_path_ = name;  // only a file of ours is ever removed
      slot_ = quelp_removal::register_output(temp_path_, fd);
      file_ = _fdopen(fd, "wb");
      return file_ != nullptr;
    }
    if (errno != EEXIST) return false;
  }
  return false;
#else
  std::string name = stem + "XXXXXX";
  int fd = -1;
  {
    // The file is known to the removal on a signal as soon as it exists.
    const auto held = quelp_removal::hold();
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    temp_path_ = name;
    slot_ = quelp_removal::register_output(temp_path_, fd);
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    discard();
    return false;
  }
  return true;
#endif
}

bool TempOutput::commit(const Likeness& like, bool replace, std::string& error) {
  const auto failed = [&](const char* what) {
    error = std::string(what) + ": " + std::strerror(errno);
    discard();
    return false;
  };
  if (file_ == nullptr) return failed("no output");
  const bool flushed = std::fflush(file_) == 0;
#ifndef _WIN32
  if (flushed) {
    const struct stat* from = like.from;
    // The input's owner and group where the system lets us give them (as
    // root; a refusal otherwise is no failure), then its permission bits
    // (not the set-id ones) and times.
    if (from != nullptr && like.owner_and_times && fchown(fileno(file_), from->st_uid, from->st_gid) != 0) {
      // Another group of ours may still be given.
      if (fchown(fileno(file_), static_cast<uid_t>(-1), from->st_gid) != 0) errno = 0;
    }
    const mode_t mode = from != nullptr ? from->st_mode & 0777 : 0666 & ~creation_mask();
    if (fchmod(fileno(file_), mode) != 0) return failed("cannot set the permissions");
    if (from != nullptr && like.owner_and_times) {
      const struct timespec times[2] = {from->st_atim, from->st_mtim};
      if (futimens(fileno(file_), times) != 0) return failed("cannot set the times");
    }
  }
#endif
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) return failed("cannot write");
#ifdef _WIN32
  if (like.from != nullptr)
    _chmod(temp_path_.c_str(), (like.from->st_mode & _S_IWRITE) ? _S_IREAD | _S_IWRITE : _S_IREAD);
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!MoveFileExA(temp_path_.c_str(), final_path_.c_str(), flags)) {
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return failed("cannot name the output");
  }
#else
  if (replace) {
    // The file replaced is freed on a closing thread, not in the rename.
    const int replaced = keep_open(final_path_);
    const bool renamed = std::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
    const int error_of_rename = errno;
    close_later(replaced);
    errno = error_of_rename;
    if (!renamed) return failed("cannot name the output");
  } else {
    // The name is taken only when no file holds it, in one step.
    if (link(temp_path_.c_str(), final_path_.c_str()) != 0) return failed("cannot name the output");
    unlink(temp_path_.c_str());
  }
#endif
  forget();
  return true;
}

void TempOutput::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) std::remove(temp_path_.c_str());
  forget();
}

void TempOutput::forget() {
  const auto held = quelp_removal::hold();
  quelp_removal::unregister_output(slot_);
  slot_ = -1;
  temp_path_.clear();
}

}  // namespace qlp
