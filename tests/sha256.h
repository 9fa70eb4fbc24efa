// SHA-256 of a byte string, as lowercase hex; for freezing outputs in tests.
#pragma once

#include <string>

#include "support.h"

std::string sha256_hex(const Bytes& data);
