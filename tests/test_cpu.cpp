// The interpreter's arithmetic, logic, shifts, multiply and divide, and its stops.
#include <gtest/gtest.h>

#include "tests/test_cpu_rig.h"

using namespace as;

namespace {

struct AluCase {
  const char* name;
  uint32_t instr;  // reads t0 (rs) and t1 (rt), writes t2
  uint32_t rs, rt;
  uint32_t expected;
};

constexpr AluCase kAluCases[] = {
    {"add", add(t2, t0, t1), 5, 7, 12},
    {"add negative", add(t2, t0, t1), 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD},
    {"addu wraps", addu(t2, t0, t1), 0xFFFFFFFF, 2, 1},
    {"addu no overflow trap", addu(t2, t0, t1), 0x7FFFFFFF, 1, 0x80000000},
    {"sub", sub(t2, t0, t1), 5, 7, 0xFFFFFFFE},
    {"subu wraps", subu(t2, t0, t1), 0x80000000, 1, 0x7FFFFFFF},
    {"and", and_(t2, t0, t1), 0xF0F0FF00, 0xFF00F0F0, 0xF000F000},
    {"or", or_(t2, t0, t1), 0xF0F00000, 0x0000F0F0, 0xF0F0F0F0},
    {"xor", xor_(t2, t0, t1), 0xFFFF0000, 0xFF00FF00, 0x00FFFF00},
    {"nor", nor(t2, t0, t1), 0xF0000000, 0x0000000F, 0x0FFFFFF0},
    {"slt signed less", slt(t2, t0, t1), 0xFFFFFFFF, 1, 1},
    {"slt signed not less", slt(t2, t0, t1), 1, 0xFFFFFFFF, 0},
    {"slt equal", slt(t2, t0, t1), 3, 3, 0},
    {"sltu unsigned", sltu(t2, t0, t1), 0xFFFFFFFF, 1, 0},
    {"sltu less", sltu(t2, t0, t1), 1, 0xFFFFFFFF, 1},
    {"sll", sll(t2, t1, 4), 0, 0x8000000F, 0x000000F0},
    {"sll 31", sll(t2, t1, 31), 0, 3, 0x80000000},
    {"srl", srl(t2, t1, 4), 0, 0x800000F0, 0x0800000F},
    {"sra negative", sra(t2, t1, 4), 0, 0x800000F0, 0xF800000F},
    {"sra positive", sra(t2, t1, 31), 0, 0x7FFFFFFF, 0},
    {"sllv uses low 5 bits", sllv(t2, t1, t0), 33, 1, 2},
    {"srlv", srlv(t2, t1, t0), 8, 0x80000000, 0x00800000},
    {"srav", srav(t2, t1, t0), 36, 0x80000000, 0xF8000000},
    {"addi sign-extends", addi(t2, t0, 0xFFFF), 10, 0, 9},
    {"addiu sign-extends", addiu(t2, t0, 0x8000), 0, 0, 0xFFFF8000},
    {"slti sign-extends", slti(t2, t0, 0xFFFF), 0xFFFFFFFE, 0, 1},
    {"slti not less", slti(t2, t0, 0x0001), 1, 0, 0},
    {"sltiu compares the sign-extended value unsigned", sltiu(t2, t0, 0xFFFF), 0xFFFFFFFE, 0, 1},
    {"sltiu small", sltiu(t2, t0, 0x0010), 0xFFFFFFFF, 0, 0},
    {"andi zero-extends", andi(t2, t0, 0xFFFF), 0xFFFFFFFF, 0, 0x0000FFFF},
    {"ori zero-extends", ori(t2, t0, 0x8000), 0x00010000, 0, 0x00018000},
    {"xori zero-extends", xori(t2, t0, 0xFFFF), 0xFFFFFFFF, 0, 0xFFFF0000},
    {"lui", lui(t2, 0x8001), 0, 0, 0x80010000},
};

TEST(CpuAlu, Results) {
  for (const AluCase& k : kAluCases) {
    Rig g;
    g.load({k.instr, brk(1)});
    g.r(t0) = k.rs;
    g.r(t1) = k.rt;
    g.r(t2) = 0xDEADBEEF;
    StopInfo s = g.run();
    EXPECT_EQ(s.kind, StopKind::Break) << k.name << ": " << stop_name(s.kind);
    EXPECT_EQ(g.r(t2), k.expected) << k.name;
  }
}

TEST(CpuAlu, RegisterZeroStaysZero) {
  Rig g;
  g.load({addiu(zero, zero, 5), lui(zero, 0x1234), or_(t0, zero, zero), brk(1)});
  g.run();
  EXPECT_EQ(g.r(zero), 0u);
  EXPECT_EQ(g.r(t0), 0u);
}

struct MulDivCase {
  const char* name;
  uint32_t instr;  // t0 by t1
  uint32_t rs, rt;
  uint32_t hi, lo;
};

constexpr MulDivCase kMulDivCases[] = {
    {"mult positive", mult(t0, t1), 0x12345678, 0x100, 0x12, 0x34567800},
    {"mult negative", mult(t0, t1), 0xFFFFFFFE, 3, 0xFFFFFFFF, 0xFFFFFFFA},
    {"mult min by min", mult(t0, t1), 0x80000000, 0x80000000, 0x40000000, 0},
    {"multu large", multu(t0, t1), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1},
    {"div", div(t0, t1), 7, 2, 1, 3},
    {"div negative rounds to zero", div(t0, t1), 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},
    {"div by zero, positive", div(t0, t1), 5, 0, 5, 0xFFFFFFFF},
    {"div by zero, zero", div(t0, t1), 0, 0, 0, 0xFFFFFFFF},
    {"div by zero, negative", div(t0, t1), 0xFFFFFFFB, 0, 0xFFFFFFFB, 1},
    {"div min by -1", div(t0, t1), 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
    {"divu", divu(t0, t1), 0xFFFFFFFF, 16, 15, 0x0FFFFFFF},
    {"divu by zero", divu(t0, t1), 0x80000005, 0, 0x80000005, 0xFFFFFFFF},
};

TEST(CpuMulDiv, HiLo) {
  for (const MulDivCase& k : kMulDivCases) {
    Rig g;
    g.load({k.instr, mfhi(t2), mflo(t3), brk(1)});
    g.r(t0) = k.rs;
    g.r(t1) = k.rt;
    g.run();
    EXPECT_EQ(g.cpu.hi, k.hi) << k.name;
    EXPECT_EQ(g.cpu.lo, k.lo) << k.name;
    EXPECT_EQ(g.r(t2), k.hi) << k.name << " (mfhi)";
    EXPECT_EQ(g.r(t3), k.lo) << k.name << " (mflo)";
  }
}

TEST(CpuMulDiv, MoveToHiLo) {
  Rig g;
  g.load({mthi(t0), mtlo(t1), brk(1)});
  g.r(t0) = 0x11111111;
  g.r(t1) = 0x22222222;
  g.run();
  EXPECT_EQ(g.cpu.hi, 0x11111111u);
  EXPECT_EQ(g.cpu.lo, 0x22222222u);
}

TEST(CpuRun, BudgetStopsAndResumes) {
  Rig g;
  // A loop counting t0 up to 100, then break.
  g.load({addiu(t0, t0, 1), slti(t1, t0, 100), bne(t1, zero, -3), nop, brk(7)});
  StopInfo s = g.run(10);
  EXPECT_EQ(s.kind, StopKind::None);
  EXPECT_EQ(g.cpu.instructions, 10u);
  for (int i = 0; i < 100 && s.kind == StopKind::None; i++)
    s = g.run(7);  // budgets that split delay slots and loop ends
  EXPECT_EQ(s.kind, StopKind::Break);
  EXPECT_EQ(s.code, 7u);
  EXPECT_EQ(s.pc, PROG + 16);
  EXPECT_EQ(g.r(t0), 100u);
  EXPECT_EQ(g.cpu.instructions, 100u * 4 + 1);
}

}  // namespace
