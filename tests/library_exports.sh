#!/bin/sh
# The shared library exports exactly its entry points, with C linkage,
# and carries the SONAME that its links name.
set -e
LIB=$1
EXPORTS=$(nm -D --defined-only "$LIB" | awk '$2 ~ /^[TtDdBbRrVvWw]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ')
echo "exports: $EXPORTS"
[ "$EXPORTS" = "LIBMAIN LZ_DECODE LZ_DECODER_CREATE LZ_DECODER_CREATE_WALK LZ_DECODER_FREE LZ_DECODER_RESET LZ_DECODER_SIZE LZ_DECODER_TRAILING LZ_DECODER_VERDICT LZ_DECODE_CHUNK LZ_DECODE_MEMORY LZ_ENCODE LZ_ENCODER_CRC LZ_ENCODER_CREATE LZ_ENCODER_FREE LZ_ENCODER_RESET LZ_ENCODE_CHUNK LZ_ENCODE_MEMORY LZ_MEMORY_BOUND LZ_RESULT_TEXT LZ_STREAM_SIZE WEP " ] || { echo "unexpected exports"; exit 1; }
SONAME=$(objdump -p "$LIB" | awk '$1 == "SONAME" {print $2}')
echo "soname: $SONAME"
[ "$SONAME" = "libQUELP_1.so.1" ] || { echo "unexpected soname"; exit 1; }
