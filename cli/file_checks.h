// Checks that both front ends (the command line and the library) make before
// the engine runs, so that a run cannot destroy its own input.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace quelp_front_end {

// The encoder measures its input and reads it again from the start, which
// only a regular file allows; the decoder reads front to back, so a pipe
// will do, but a directory never holds a stream.
inline bool input_unusable(FILE* in, bool encoding) {
#if defined(_WIN32)
  struct _stat64 st {};
  if (_fstat64(_fileno(in), &st) != 0) return true;
  const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  const bool directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
#else
  struct stat st {};
  if (fstat(fileno(in), &st) != 0) return true;
  const bool regular = S_ISREG(st.st_mode);
  const bool directory = S_ISDIR(st.st_mode);
#endif
  return encoding ? !regular : directory;
}

// True when outfilename names the file that `in` reads, through any path or
// link: opening it with "wb" would truncate the input before it is read.
inline bool names_the_input(FILE* in, const char* outfilename) {
#if defined(_WIN32)
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  const auto in_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
  if (in_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(in_handle, &a)) return false;
  const HANDLE out = CreateFileA(outfilename, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;  // it does not exist yet
  const bool known = GetFileInformationByHandle(out, &b) != 0;
  CloseHandle(out);
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
#else
  struct stat in_stat {};
  struct stat out_stat {};
  return fstat(fileno(in), &in_stat) == 0 && stat(outfilename, &out_stat) == 0 &&
         in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
#endif
}

}  // namespace quelp_front_end
