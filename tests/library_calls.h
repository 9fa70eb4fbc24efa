/* The library's calls as a host program finds them (by name or ordinal):
 * their types, shared by the Linux host (winlib_host.c) and the Windows one
 * (windows/host.c). The contexts are opaque pointers here. */
#ifndef QUELP_TESTS_LIBRARY_CALLS_H
#define QUELP_TESTS_LIBRARY_CALLS_H

#include <stddef.h>
#include <stdint.h>

#include "quelp_1.h" /* LZ_CALL */

typedef int (LZ_CALL *lz_function)(int16_t, const char *, const char *);
typedef uint64_t (LZ_CALL *lz_bound_function)(uint64_t);
typedef int (LZ_CALL *lz_memory_function)(int16_t, const void *, size_t, void *, size_t, size_t *);
typedef int (LZ_CALL *lz_size_function)(int16_t, const void *, size_t, uint32_t *);
typedef void *(LZ_CALL *lz_decoder_create_function)(int16_t);
typedef void *(LZ_CALL *lz_encoder_create_function)(int16_t, uint64_t);
typedef void (LZ_CALL *lz_free_function)(void *);
typedef int (LZ_CALL *lz_chunk_function)(void *, const void *, size_t, size_t *, void *, size_t, size_t *, int);
typedef int (LZ_CALL *lz_crc_function)(const void *, uint16_t *);

#endif
