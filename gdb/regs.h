// The saved-register image of a stopped program as GDB's MIPS registers: offsets of the words,
// GDB's register numbers, and the target description that names them.
#pragma once
#include <cstdint>
#include <string_view>

constexpr uint32_t IMAGE_SIZE = 256;
constexpr uint32_t IMG_FP = 0x94;  // r30: the firmware loads it from here (0x98 is the s8 word)
constexpr uint32_t IMG_RA = 0x9C;
constexpr uint32_t IMG_LO = 0xA0;
constexpr uint32_t IMG_HI = 0xA4;
constexpr uint32_t IMG_BPC = 0xB0;
constexpr uint32_t IMG_BDA = 0xB4;
constexpr uint32_t IMG_TAR = 0xB8;
constexpr uint32_t IMG_DCIC = 0xBC;
constexpr uint32_t IMG_BDAM = 0xC0;
constexpr uint32_t IMG_BPCM = 0xC4;
constexpr uint32_t IMG_SR = 0xC8;
constexpr uint32_t IMG_CAUSE = 0xCC;
constexpr uint32_t IMG_EPC = 0xD0;

// General register 1-29 in the image (r30 at IMG_FP, r31 at IMG_RA).
constexpr uint32_t gpr_offset(unsigned r) { return 0x1C + 4 * r; }

// GDB's numbering for a 32-bit MIPS target.
enum GdbReg : int {
  REG_SR = 32,
  REG_LO = 33,
  REG_HI = 34,
  REG_BADVADDR = 35,
  REG_CAUSE = 36,
  REG_PC = 37,
  REG_F0 = 38,
  REG_FCSR = 70,
  REG_FIR = 71,
  REG_COUNT = 72,
};

// Image offset of a GDB register, or -1 for the ones the image does not hold (zero, badvaddr,
// the floating-point registers).
int image_offset_of(int reg);

inline uint32_t image_word(const uint8_t* image, uint32_t off) {
  const uint8_t* p = image + off;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void set_image_word(uint8_t* image, uint32_t off, uint32_t v) {
  uint8_t* p = image + off;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The target description GDB reads as target.xml.
std::string_view target_xml();
