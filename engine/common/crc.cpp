// The CRC-16 of a stream: its table, eight bytes at a time, a byte taken
// back out. See crc.h.

#include "crc.h"

// Evaluated by the compiler: the tables are constant data in the binary,
// never computed at run time.
namespace {

// crctab[i]: the register i << 8 after eight steps of "shift left, XOR 0x1021
// when a 1 was shifted out" (CRC-16/XMODEM, most significant bit first).
constexpr std::array<uint16_t, 256> make_crctab() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    auto reg = static_cast<uint16_t>(i << 8);
    for (int step = 0; step < 8; ++step)
      reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    t[static_cast<size_t>(i)] = reg;
  }
  return t;
}

}  // namespace

constexpr std::array<uint16_t, 256> crctab = make_crctab();
static_assert(crctab[1] == 0x1021 && crctab[128] == 0x9188 && crctab[255] == 0x1EF0);

namespace quelp_engine {

namespace {

// Eight bytes at a time: the CRC is linear, so folding bytes x0..x7 into a
// zero register is the XOR of each byte's own share, crc_shift[7 - k][xk]
// (byte xk followed by 7 - k zero bytes), and the register's old value
// enters as an XOR into the first two bytes. The eight look-ups do not wait
// on each other, where byte-by-byte folding waits on every one.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crc_shift() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  t[0] = crctab;
  for (size_t j = 1; j < 8; ++j)
    for (size_t v = 0; v < 256; ++v)
      t[j][v] = static_cast<uint16_t>((t[j - 1][v] << 8) ^ crctab[t[j - 1][v] >> 8]);
  return t;
}
constexpr auto crc_shift = make_crc_shift();

// The low byte of crctab[i] is different for every i, so the index that a
// fold used can be found again.
constexpr std::array<uint8_t, 256> make_crc_unfold_index() {
  std::array<uint8_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[crctab[i] & 0xFF] = static_cast<uint8_t>(i);
  return t;
}
constexpr auto crc_unfold_index = make_crc_unfold_index();

}  // namespace

void crc_fold_block(uint16_t& crc_ref, const uint8_t* p, size_t n) {
  uint16_t crc = crc_ref;
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<uint16_t>(crc_shift[7][p[0] ^ (crc >> 8)] ^ crc_shift[6][p[1] ^ (crc & 0xFF)] ^
                                crc_shift[5][p[2]] ^ crc_shift[4][p[3]] ^ crc_shift[3][p[4]] ^
                                crc_shift[2][p[5]] ^ crc_shift[1][p[6]] ^ crc_shift[0][p[7]]);
  }
  for (; n != 0; --n) crc_fold(crc, *p++);
  crc_ref = crc;
}

void crc_unfold(uint16_t& crc, unsigned b) {
  const unsigned i = crc_unfold_index[crc & 0xFF];
  crc = static_cast<uint16_t>(((i ^ b) << 8) | ((crc >> 8) ^ (crctab[i] >> 8)));
}

}  // namespace quelp_engine
