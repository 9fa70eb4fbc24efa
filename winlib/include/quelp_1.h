/* quelp_1.h: the QUELP_1 library, quelp's compression engine behind its calls.
 * MIT licence; see the LICENSE file of quelp.
 *
 *   int LZ_ENCODE(int16_t number, const char *infilename, const char *outfilename);
 *   int LZ_DECODE(int16_t number, const char *infilename, const char *outfilename);
 *
 * LZ_ENCODE compresses the file infilename into outfilename (created, or
 * truncated); LZ_DECODE expands it again. number 0 selects the plain stream
 * form, any other value the form that starts with a CRC-16 word. The streams
 * are the ones that the quelp command line writes and reads.
 *
 * Result:
 *   0  the whole file was processed and both files are closed;
 *   1  a file could not be opened (or a name is NULL, the output names the
 *      input or is standard output, the input to encode is not a regular
 *      file, the input to decode is a directory, the CRC form's output
 *      cannot be rewound, or a file far too short for the size it announces
 *      would be decoded over an output that holds data): nothing was
 *      processed, no file is left open and the output file was not touched;
 *   2  the engine stopped on a failure (a write failed, a read failed, the
 *      stream is cut or damaged, its CRC does not match, the input is 4 GiB
 *      or more or changed while it was read). The message was printed; both
 *      files are closed and the output keeps what was written.
 *
 * Host contract: progress, statistics and messages go to the process's
 * standard output. Calls are serialised inside the library: concurrent calls
 * from several threads run one after the other. Each call starts from the
 * same reset state, except that for inputs shorter than 119 bytes an earlier
 * call can change which of several equally good streams is written; every
 * one of them expands to the same data.
 *
 * In memory, without files and without printing anything:
 *
 *   uint64_t LZ_MEMORY_BOUND(uint64_t size);
 *   int LZ_ENCODE_MEMORY(int16_t number, const void *in, size_t in_size,
 *                        void *out, size_t capacity, size_t *out_size);
 *   int LZ_STREAM_SIZE(int16_t number, const void *in, size_t in_size, uint32_t *size);
 *   int LZ_DECODE_MEMORY(int16_t number, const void *in, size_t in_size,
 *                        void *out, size_t capacity, size_t *out_size);
 *   const char *LZ_RESULT_TEXT(int result);
 *
 * LZ_MEMORY_BOUND gives the most bytes that LZ_ENCODE_MEMORY can write for
 * an input of `size` bytes, in either form (0 for 4 GiB or more): a buffer of
 * that capacity always suffices. LZ_ENCODE_MEMORY writes the stream that
 * quelp writes for the same bytes. LZ_STREAM_SIZE reads the size that a
 * stream announces: the capacity LZ_DECODE_MEMORY needs (it refuses a smaller
 * one before writing anything). No byte is read outside [in, in + in_size)
 * and none written outside [out, out + capacity); *out_size (may be NULL)
 * gets the bytes written, also on a failure: after LZ_TRUNCATED, LZ_DAMAGED
 * or LZ_CRC_MISMATCH the output holds the bytes decoded before the failure,
 * each of them right as far as the stream is intact. These calls are
 * serialised with the file calls and never change what a later LZ_ENCODE
 * writes. LZ_RESULT_TEXT names any result of this library in one line.
 *
 * LIBMAIN and WEP are called when the library is loaded and unloaded; hosts
 * do not call them.
 */
#ifndef QUELP_1_H
#define QUELP_1_H

#include <stddef.h>
#include <stdint.h>

/* The release of quelp and of this library, also in the package metadata,
 * the pkg-config and CMake version files and the manual page. */
#define QUELP_1_VERSION "1.0.0"
#define QUELP_1_VERSION_MAJOR 1
#define QUELP_1_VERSION_MINOR 0
#define QUELP_1_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QUELP_1_API __declspec(dllimport)
#else
#define QUELP_1_API
#endif

QUELP_1_API int LZ_ENCODE(int16_t number, const char *infilename, const char *outfilename);
QUELP_1_API int LZ_DECODE(int16_t number, const char *infilename, const char *outfilename);

/* Results of the in-memory calls. */
#define LZ_OK 0
#define LZ_BAD_ARGUMENT 10     /* a NULL pointer where bytes are needed */
#define LZ_BUFFER_TOO_SMALL 11 /* the output does not fit the capacity given */
#define LZ_INPUT_TOO_LARGE 12  /* an input of 4 GiB or more */
#define LZ_TRUNCATED 13        /* the stream is cut short */
#define LZ_DAMAGED 14          /* a match runs past the announced size */
#define LZ_CRC_MISMATCH 15     /* the CRC word does not match the stream */

QUELP_1_API uint64_t LZ_MEMORY_BOUND(uint64_t size);
QUELP_1_API int LZ_ENCODE_MEMORY(int16_t number, const void *in, size_t in_size, void *out, size_t capacity,
                                 size_t *out_size);
QUELP_1_API int LZ_STREAM_SIZE(int16_t number, const void *in, size_t in_size, uint32_t *size);
QUELP_1_API int LZ_DECODE_MEMORY(int16_t number, const void *in, size_t in_size, void *out, size_t capacity,
                                 size_t *out_size);
QUELP_1_API const char *LZ_RESULT_TEXT(int result);

#ifdef __cplusplus
}
#endif

#endif /* QUELP_1_H */
