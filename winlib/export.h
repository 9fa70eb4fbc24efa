// How the library's calls are exported: by the module definition on
// Windows, by default visibility (the rest hidden) elsewhere.
#pragma once

#include "include/quelp_1.h"  // LZ_CALL

#if defined(_WIN32)
#define QUELP_EXPORT extern "C"
#else
#define QUELP_EXPORT extern "C" __attribute__((visibility("default")))
#endif
