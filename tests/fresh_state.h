// The codec state as a fresh process has it, for tests and fuzz targets that
// run the engine many times in one process.
#pragma once

#include "engine.h"

inline void fresh_codec_state() { quelp_engine::reset_codec_state(quelp_engine::RingReset::clear); }
