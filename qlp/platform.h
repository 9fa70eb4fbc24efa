// The few calls that differ between the systems qlp runs on.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define QLP_ISATTY _isatty
#define QLP_FILENO _fileno
#define QLP_NULL_DEVICE "NUL"
#define QLP_FSEEK _fseeki64
#define QLP_FTELL _ftelli64
#define QLP_FTRUNCATE _chsize_s
#else
#include <unistd.h>
#define QLP_ISATTY isatty
#define QLP_FILENO fileno
#define QLP_NULL_DEVICE "/dev/null"
#define QLP_FSEEK fseeko
#define QLP_FTELL ftello
#define QLP_FTRUNCATE ftruncate
#endif
