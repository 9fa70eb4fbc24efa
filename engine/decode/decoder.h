// The decoding of one whole stream, from a source into a sink, on a codec
// state (the streaming decoder is in stream_decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/codec_state.h"
#include "../common/stream.h"

namespace quelp_engine {

// DECODE on a source and a sink; s.VERSION_1 selects the form. Failures
// throw EngineFailure (after the message, when `texts`); the sink then holds
// every byte decoded before the failure.
void decode_stream(CodecState& s, quelp_stream::Source& in, quelp_stream::Sink& out, bool texts = true);

// The cheapest coding step, a 60-byte match, costs 10 bits (a 1-bit length
// code and a 9-bit position), so one code byte stands for at most 48 bytes.
inline constexpr uint64_t MAX_BYTES_PER_CODE_BYTE = 8 * MAX_MATCH / 10;
// True when no stream of this length (header included) in this form could
// decode to the announced size: the usual sign of a file in the other form,
// or of one that is no stream at all. False when the length is not known (0).
bool size_is_implausible(uint64_t stream_length, uint32_t announced, bool version_1);

}  // namespace quelp_engine
