// The CRC-16 that guards the CRC form: CRC-16/XMODEM (polynomial 0x1021,
// most significant bit first, initial value 0, no final XOR), folded byte
// by byte, eight bytes at a time, and a byte taken back out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

extern const std::array<uint16_t, 256> crctab;  // CRC-16/XMODEM table, polynomial 0x1021

namespace quelp_engine {

inline void crc_fold(uint16_t& crc, unsigned b) {
  crc = static_cast<uint16_t>((crc << 8) ^ crctab[((crc >> 8) ^ b) & 0xFF]);
}
// The same over n bytes, eight at a time.
void crc_fold_block(uint16_t& crc, const uint8_t* p, size_t n);
// Takes byte b, the last one folded, back out of the CRC.
void crc_unfold(uint16_t& crc, unsigned b);

}  // namespace quelp_engine
