// The codec state as a fresh process has it, for tests and fuzz targets that
// run the engine many times in one process.
#pragma once

#include <cstring>

#include "engine.h"

inline void fresh_codec_state() {
  TEXTSIZE = CODESIZE = PRINTCOUNT = 0;
  GETBUF = PUTBUF = 0;
  GETLEN = PUTLEN = 0;
  INFILE = OUTFILE = nullptr;
  CRC = 0;
  VERSION_1 = 0;
  std::memset(TEXT_BUF, 0, sizeof TEXT_BUF);
  MATCH_POSITION = MATCH_LENGTH = 0;
  std::memset(LSON, 0, sizeof LSON);
  std::memset(RSON, 0, sizeof RSON);
  std::memset(DAD, 0, sizeof DAD);
  std::memset(FREQ, 0, sizeof FREQ);
  std::memset(PRNT, 0, sizeof PRNT);
  std::memset(SON, 0, sizeof SON);
  GETPAD = 0;
  CRC_BEFORE_LAST = 0;
}
