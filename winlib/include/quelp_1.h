/* quelp_1.h: the QUELP_1 library, quelp's compression engine behind two calls.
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
 *      input, the input to encode is not a regular file, or the input to
 *      decode is a directory): nothing was processed, no file is left open
 *      and the output file was not touched;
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
 * LIBMAIN and WEP are called when the library is loaded and unloaded; hosts
 * do not call them.
 */
#ifndef QUELP_1_H
#define QUELP_1_H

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

#ifdef __cplusplus
}
#endif

#endif /* QUELP_1_H */
