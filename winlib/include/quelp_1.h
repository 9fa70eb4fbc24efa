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
 * standard output. File calls are serialised inside the library: concurrent
 * file calls from several threads run one after the other. Each call starts from the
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
 * each of them right as far as the stream is intact; a capacity below the
 * announced size of a stream far too short for it is LZ_WRONG_FORM (it fits
 * the other form) or LZ_DAMAGED. These calls never change what a later
 * LZ_ENCODE writes. LZ_RESULT_TEXT names any result of this library in one
 * line. Each call on buffers runs on a codec state of its own: calls from
 * many threads run at once, and never wait for the file calls. An announced size
 * is only believable up to LZ_MAX_EXPANSION bytes for each code byte of the
 * stream: refuse a larger one before allocating for it (see docs/library.md).
 *
 * Contexts, for streams that arrive or leave in pieces (a socket, a pipe,
 * an archive member). A context owns everything it changes (a few tens of
 * KB, allocated when it is made, nothing per call); any number of them run
 * at once, each used by one thread at a time.
 *
 *   LZ_DECODER *LZ_DECODER_CREATE(int16_t number);
 *   int LZ_DECODE_CHUNK(LZ_DECODER *decoder, const void *in, size_t in_size, size_t *in_used,
 *                       void *out, size_t capacity, size_t *out_made, int last);
 *
 * Each call takes what it can of the input (*in_used bytes) and writes what
 * it can into the output (*out_made bytes); give the bytes not taken again
 * in the next call. It returns LZ_HEADER_READ once, when the header is read
 * and nothing is decoded yet (LZ_DECODER_SIZE then gives the announced size);
 * LZ_NEEDS_INPUT when it took every byte and needs more; LZ_OUTPUT_FULL
 * when decoded bytes wait for room; LZ_OK when the stream is complete, every
 * byte is out and, in the CRC form, the CRC word matched. Set `last` when no
 * byte of the stream comes after these: a cut stream is then LZ_TRUNCATED
 * and not a wait for more. No byte after the stream's end is taken; the
 * bytes offered after it are counted (LZ_DECODER_TRAILING). A failure
 * (LZ_TRUNCATED, LZ_DAMAGED, LZ_CRC_MISMATCH) comes once every byte decoded
 * before it is out; after it every call returns LZ_STOPPED until
 * LZ_DECODER_RESET (which starts a new stream, in any form) or
 * LZ_DECODER_FREE. Any chunking, down to one byte in and one byte of room,
 * gives the bytes and the result of LZ_DECODE_MEMORY on the whole stream.
 *
 *   LZ_DECODER *LZ_DECODER_CREATE_WALK(int16_t number, uint64_t length);
 *   const char *LZ_DECODER_VERDICT(const LZ_DECODER *decoder);
 *
 * A decoder made by LZ_DECODER_CREATE_WALK reads stream after stream, as
 * qlp does: number 0 or 1 names the form of every stream, LZ_FIND_FORM
 * (-1) finds each one's; `length` is the input's, or LZ_UNKNOWN_LENGTH
 * (readings that a known length rules out then end at once; without it,
 * while both readings of the same bytes fit, up to 64 MiB of their data are
 * held, and past that the call gives LZ_WRONG_FORM: give the form). Fed by
 * LZ_DECODE_CHUNK as above, it returns LZ_NEEDS_INPUT and LZ_OUTPUT_FULL
 * until, after `last`, the walk ends: LZ_OK when every byte is in a stream
 * (zeros after the last one are padding), else LZ_TRUNCATED, LZ_DAMAGED
 * (also for bytes after the last stream that are no stream: their count is
 * LZ_DECODER_TRAILING), LZ_CRC_MISMATCH or LZ_WRONG_FORM (the form cannot be
 * told), with every byte before the failure out; LZ_STOPPED after that.
 * LZ_DECODER_VERDICT says how it ended in one line (qlp's words; "" before
 * the end). LZ_DECODER_RESET starts a new walk with the same length.
 *
 *   LZ_ENCODER *LZ_ENCODER_CREATE(int16_t number, uint64_t size);
 *   int LZ_ENCODE_CHUNK(LZ_ENCODER *encoder, const void *in, size_t in_size, size_t *in_used,
 *                       void *out, size_t capacity, size_t *out_made, int last);
 *   int LZ_ENCODER_CRC(const LZ_ENCODER *encoder, uint16_t *crc);
 *
 * The stream starts with the input's size, so the encoder is made with the
 * exact size (below 4 GiB, else CREATE gives NULL and RESET
 * LZ_INPUT_TOO_LARGE). It writes the stream as it goes, the same bytes as
 * LZ_ENCODE_MEMORY for any chunking, and returns LZ_NEEDS_INPUT,
 * LZ_OUTPUT_FULL or, once every byte is out, LZ_OK. More bytes than
 * announced, or `last` with fewer, is LZ_WRONG_SIZE at once. In the CRC form
 * the stream's first two bytes are a placeholder (0): once LZ_OK is
 * returned, LZ_ENCODER_CRC gives the word to write there, little-endian, at
 * offset 0. The plain form needs no rewind, and suits a pipe.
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

#if defined(_WIN32) && !defined(QUELP_1_BUILD)
#define QUELP_1_API __declspec(dllimport)
#else
#define QUELP_1_API
#endif

/* The calling convention of every call: on 32-bit Windows the standard
 * call (__stdcall, what the 16-bit DLL's far Pascal convention became),
 * exported under the plain names of QUELP_1.def; on 64-bit Windows and
 * other systems the one convention there is. A host compiles against
 * either DLL with this header, and declares the pointers it gets from
 * GetProcAddress as, say, int (LZ_CALL *)(int16_t, const char *, const char *). */
#if defined(_WIN32) && !defined(_WIN64)
#define LZ_CALL __stdcall
#else
#define LZ_CALL
#endif

QUELP_1_API int LZ_CALL LZ_ENCODE(int16_t number, const char *infilename, const char *outfilename);
QUELP_1_API int LZ_CALL LZ_DECODE(int16_t number, const char *infilename, const char *outfilename);

/* Results of the in-memory calls. */
#define LZ_OK 0
#define LZ_BAD_ARGUMENT 10     /* a NULL pointer where bytes are needed */
#define LZ_BUFFER_TOO_SMALL 11 /* the output does not fit the capacity given */
#define LZ_INPUT_TOO_LARGE 12  /* an input of 4 GiB or more */
#define LZ_TRUNCATED 13        /* the stream is cut short */
#define LZ_DAMAGED 14          /* a match runs past the announced size */
#define LZ_CRC_MISMATCH 15     /* the CRC word does not match the stream */
#define LZ_WRONG_FORM 16       /* far too short for its size in this form, not in the other */
#define LZ_WRONG_SIZE 17       /* an encoder was fed more or fewer bytes than announced */
/* A context's progress. */
#define LZ_NEEDS_INPUT 20      /* every byte given was taken; more are needed */
#define LZ_OUTPUT_FULL 21      /* bytes wait for room in the output */
#define LZ_HEADER_READ 22      /* the decoder read the header: the size is known */
#define LZ_STOPPED 23          /* an earlier failure stopped the context: reset or free it */

/* No stream decodes to more than this many bytes for each of its code bytes
 * (those after the 4- or 6-byte header): a 60-byte match costs 10 bits. */
#define LZ_MAX_EXPANSION 48

QUELP_1_API uint64_t LZ_CALL LZ_MEMORY_BOUND(uint64_t size);
QUELP_1_API int LZ_CALL LZ_ENCODE_MEMORY(int16_t number, const void *in, size_t in_size, void *out, size_t capacity,
                                 size_t *out_size);
QUELP_1_API int LZ_CALL LZ_STREAM_SIZE(int16_t number, const void *in, size_t in_size, uint32_t *size);
QUELP_1_API int LZ_CALL LZ_DECODE_MEMORY(int16_t number, const void *in, size_t in_size, void *out, size_t capacity,
                                 size_t *out_size);
QUELP_1_API const char *LZ_CALL LZ_RESULT_TEXT(int result);

typedef struct LZ_DECODER LZ_DECODER;
QUELP_1_API LZ_DECODER *LZ_CALL LZ_DECODER_CREATE(int16_t number);
QUELP_1_API int LZ_CALL LZ_DECODER_RESET(LZ_DECODER *decoder, int16_t number);
QUELP_1_API void LZ_CALL LZ_DECODER_FREE(LZ_DECODER *decoder);
QUELP_1_API int LZ_CALL LZ_DECODE_CHUNK(LZ_DECODER *decoder, const void *in, size_t in_size, size_t *in_used, void *out,
                                size_t capacity, size_t *out_made, int last);
QUELP_1_API int LZ_CALL LZ_DECODER_SIZE(const LZ_DECODER *decoder, uint32_t *size);
QUELP_1_API uint64_t LZ_CALL LZ_DECODER_TRAILING(const LZ_DECODER *decoder);
#define LZ_FIND_FORM (-1)
#define LZ_UNKNOWN_LENGTH UINT64_MAX
QUELP_1_API LZ_DECODER *LZ_CALL LZ_DECODER_CREATE_WALK(int16_t number, uint64_t length);
QUELP_1_API const char *LZ_CALL LZ_DECODER_VERDICT(const LZ_DECODER *decoder);

typedef struct LZ_ENCODER LZ_ENCODER;
QUELP_1_API LZ_ENCODER *LZ_CALL LZ_ENCODER_CREATE(int16_t number, uint64_t size);
QUELP_1_API int LZ_CALL LZ_ENCODER_RESET(LZ_ENCODER *encoder, int16_t number, uint64_t size);
QUELP_1_API void LZ_CALL LZ_ENCODER_FREE(LZ_ENCODER *encoder);
QUELP_1_API int LZ_CALL LZ_ENCODE_CHUNK(LZ_ENCODER *encoder, const void *in, size_t in_size, size_t *in_used, void *out,
                                size_t capacity, size_t *out_made, int last);
QUELP_1_API int LZ_CALL LZ_ENCODER_CRC(const LZ_ENCODER *encoder, uint16_t *crc);

#ifdef __cplusplus
}
#endif

#endif /* QUELP_1_H */
