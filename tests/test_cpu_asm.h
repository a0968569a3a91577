// A tiny R3000A encoder for the CPU tests: one function per instruction form, registers by
// number, so a test program reads like its assembly.
#pragma once
#include <cstdint>

namespace as {

constexpr uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t J(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }

enum Reg : uint32_t {
  zero,
  at,
  v0,
  v1,
  a0,
  a1,
  a2,
  a3,
  t0,
  t1,
  t2,
  t3,
  t4,
  t5,
  t6,
  t7,
  s0,
  s1,
  s2,
  s3,
  s4,
  s5,
  s6,
  s7,
  t8,
  t9,
  k0,
  k1,
  gp,
  sp,
  fp,
  ra,
};

constexpr uint32_t nop = 0;
constexpr uint32_t sll(uint32_t d, uint32_t t, uint32_t sa) { return R(0x00, 0, t, d, sa); }
constexpr uint32_t srl(uint32_t d, uint32_t t, uint32_t sa) { return R(0x02, 0, t, d, sa); }
constexpr uint32_t sra(uint32_t d, uint32_t t, uint32_t sa) { return R(0x03, 0, t, d, sa); }
constexpr uint32_t sllv(uint32_t d, uint32_t t, uint32_t s) { return R(0x04, s, t, d); }
constexpr uint32_t srlv(uint32_t d, uint32_t t, uint32_t s) { return R(0x06, s, t, d); }
constexpr uint32_t srav(uint32_t d, uint32_t t, uint32_t s) { return R(0x07, s, t, d); }
constexpr uint32_t jr(uint32_t s) { return R(0x08, s, 0, 0); }
constexpr uint32_t jalr(uint32_t d, uint32_t s) { return R(0x09, s, 0, d); }
constexpr uint32_t syscall_(uint32_t code = 0) { return (code << 6) | 0x0C; }
constexpr uint32_t brk(uint32_t code) { return ((code & 0xFFFFF) << 6) | 0x0D; }
constexpr uint32_t mfhi(uint32_t d) { return R(0x10, 0, 0, d); }
constexpr uint32_t mthi(uint32_t s) { return R(0x11, s, 0, 0); }
constexpr uint32_t mflo(uint32_t d) { return R(0x12, 0, 0, d); }
constexpr uint32_t mtlo(uint32_t s) { return R(0x13, s, 0, 0); }
constexpr uint32_t mult(uint32_t s, uint32_t t) { return R(0x18, s, t, 0); }
constexpr uint32_t multu(uint32_t s, uint32_t t) { return R(0x19, s, t, 0); }
constexpr uint32_t div(uint32_t s, uint32_t t) { return R(0x1A, s, t, 0); }
constexpr uint32_t divu(uint32_t s, uint32_t t) { return R(0x1B, s, t, 0); }
constexpr uint32_t add(uint32_t d, uint32_t s, uint32_t t) { return R(0x20, s, t, d); }
constexpr uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return R(0x21, s, t, d); }
constexpr uint32_t sub(uint32_t d, uint32_t s, uint32_t t) { return R(0x22, s, t, d); }
constexpr uint32_t subu(uint32_t d, uint32_t s, uint32_t t) { return R(0x23, s, t, d); }
constexpr uint32_t and_(uint32_t d, uint32_t s, uint32_t t) { return R(0x24, s, t, d); }
constexpr uint32_t or_(uint32_t d, uint32_t s, uint32_t t) { return R(0x25, s, t, d); }
constexpr uint32_t xor_(uint32_t d, uint32_t s, uint32_t t) { return R(0x26, s, t, d); }
constexpr uint32_t nor(uint32_t d, uint32_t s, uint32_t t) { return R(0x27, s, t, d); }
constexpr uint32_t slt(uint32_t d, uint32_t s, uint32_t t) { return R(0x2A, s, t, d); }
constexpr uint32_t sltu(uint32_t d, uint32_t s, uint32_t t) { return R(0x2B, s, t, d); }

// Branch offsets are in instructions, relative to the delay slot, as the hardware counts them.
constexpr uint32_t bltz(uint32_t s, int off) { return I(0x01, s, 0x00, uint32_t(off)); }
constexpr uint32_t bgez(uint32_t s, int off) { return I(0x01, s, 0x01, uint32_t(off)); }
constexpr uint32_t bltzal(uint32_t s, int off) { return I(0x01, s, 0x10, uint32_t(off)); }
constexpr uint32_t bgezal(uint32_t s, int off) { return I(0x01, s, 0x11, uint32_t(off)); }
constexpr uint32_t j(uint32_t target) { return J(0x02, target); }
constexpr uint32_t jal(uint32_t target) { return J(0x03, target); }
constexpr uint32_t beq(uint32_t s, uint32_t t, int off) { return I(0x04, s, t, uint32_t(off)); }
constexpr uint32_t bne(uint32_t s, uint32_t t, int off) { return I(0x05, s, t, uint32_t(off)); }
constexpr uint32_t blez(uint32_t s, int off) { return I(0x06, s, 0, uint32_t(off)); }
constexpr uint32_t bgtz(uint32_t s, int off) { return I(0x07, s, 0, uint32_t(off)); }

constexpr uint32_t addi(uint32_t t, uint32_t s, uint32_t imm) { return I(0x08, s, t, imm); }
constexpr uint32_t addiu(uint32_t t, uint32_t s, uint32_t imm) { return I(0x09, s, t, imm); }
constexpr uint32_t slti(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0A, s, t, imm); }
constexpr uint32_t sltiu(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0B, s, t, imm); }
constexpr uint32_t andi(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0C, s, t, imm); }
constexpr uint32_t ori(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0D, s, t, imm); }
constexpr uint32_t xori(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0E, s, t, imm); }
constexpr uint32_t lui(uint32_t t, uint32_t imm) { return I(0x0F, 0, t, imm); }

constexpr uint32_t mfc0(uint32_t t, uint32_t d) {
  return (0x10u << 26) | (0x00u << 21) | (t << 16) | (d << 11);
}
constexpr uint32_t mtc0(uint32_t t, uint32_t d) {
  return (0x10u << 26) | (0x04u << 21) | (t << 16) | (d << 11);
}
constexpr uint32_t rfe = 0x42000010;

constexpr uint32_t lb(uint32_t t, int off, uint32_t s) { return I(0x20, s, t, uint32_t(off)); }
constexpr uint32_t lh(uint32_t t, int off, uint32_t s) { return I(0x21, s, t, uint32_t(off)); }
constexpr uint32_t lwl(uint32_t t, int off, uint32_t s) { return I(0x22, s, t, uint32_t(off)); }
constexpr uint32_t lw(uint32_t t, int off, uint32_t s) { return I(0x23, s, t, uint32_t(off)); }
constexpr uint32_t lbu(uint32_t t, int off, uint32_t s) { return I(0x24, s, t, uint32_t(off)); }
constexpr uint32_t lhu(uint32_t t, int off, uint32_t s) { return I(0x25, s, t, uint32_t(off)); }
constexpr uint32_t lwr(uint32_t t, int off, uint32_t s) { return I(0x26, s, t, uint32_t(off)); }
constexpr uint32_t sb(uint32_t t, int off, uint32_t s) { return I(0x28, s, t, uint32_t(off)); }
constexpr uint32_t sh(uint32_t t, int off, uint32_t s) { return I(0x29, s, t, uint32_t(off)); }
constexpr uint32_t swl(uint32_t t, int off, uint32_t s) { return I(0x2A, s, t, uint32_t(off)); }
constexpr uint32_t sw(uint32_t t, int off, uint32_t s) { return I(0x2B, s, t, uint32_t(off)); }
constexpr uint32_t swr(uint32_t t, int off, uint32_t s) { return I(0x2E, s, t, uint32_t(off)); }

}  // namespace as
