// The saved-register image of a stopped program as GDB's MIPS registers: GDB's register
// numbers, where each lies in the image, and the target description that names them.
#pragma once
#include <cstdint>
#include <string_view>

#include "link/protocol.h"

// GDB's numbering for a 32-bit MIPS target: r0-r31, then these.
enum GdbReg : int {
  GDB_SR = 32,
  GDB_LO = 33,
  GDB_HI = 34,
  GDB_BADVADDR = 35,
  GDB_CAUSE = 36,
  GDB_PC = 37,
  GDB_F0 = 38,
  GDB_FCSR = 70,
  GDB_FIR = 71,
  GDB_REG_COUNT = 72,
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
