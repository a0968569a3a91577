// COP0 debug breakpoints: execution (BPC/BPCM) and data (BDA/BDAM), with the DCIC values the
// monitor's H command writes.
#include <gtest/gtest.h>

#include "tests/test_cpu_rig.h"

using namespace as;

namespace {

constexpr uint32_t DCIC_EXEC = 0xE1800000;   // H ... I
constexpr uint32_t DCIC_READ = 0xE6800000;   // H ... R
constexpr uint32_t DCIC_WRITE = 0xEA800000;  // H ... W
constexpr uint32_t DCIC_RW = 0xEE800000;     // H ... *
constexpr uint32_t DATA = 0x80020000;

TEST(CpuHwBreak, ExecutionStopsBeforeTheInstruction) {
  Rig g;
  g.load({addiu(t0, t0, 1), addiu(t0, t0, 1), addiu(t0, t0, 1), brk(1)});
  g.cop0(COP0_DCIC) = DCIC_EXEC;
  g.cop0(COP0_BPC) = PROG + 8;
  g.cop0(COP0_BPCM) = 0xFFFFFFFF;
  StopInfo s = g.run();
  ASSERT_EQ(s.kind, StopKind::HwBreak) << stop_name(s.kind);
  EXPECT_EQ(s.pc, PROG + 8);
  EXPECT_EQ(g.cop0(COP0_EPC), PROG + 8);
  EXPECT_EQ(g.r(t0), 2u) << "the instruction at the breakpoint has not run";
  EXPECT_EQ(g.cpu.instructions, 2u);
  EXPECT_EQ(g.cop0(COP0_DCIC), DCIC_EXEC | 0x3) << "status: any, BPC";
  EXPECT_EQ((g.cop0(COP0_CAUSE) >> 2) & 31, unsigned(EXC_BREAK));
  // Disarmed, the program goes on from the same instruction.
  g.cop0(COP0_DCIC) = 0;
  s = g.run();
  EXPECT_EQ(s.kind, StopKind::Break);
  EXPECT_EQ(g.r(t0), 3u);
}

struct ExecMaskCase {
  const char* name;
  uint32_t bpc, bpcm;
  uint32_t hitPc;  // 0: no hit, the program reaches its break
};

constexpr ExecMaskCase kExecMasks[] = {
    {"exact address", PROG + 4, 0xFFFFFFFF, PROG + 4},
    {"mask ignores the low bits", PROG + 0x0C, 0xFFFFFFF0, PROG},
    {"mask 0 hits the first fetch", 0x12345678, 0, PROG},
    {"mask ignoring the segment", 0x00010004, 0x1FFFFFFF, PROG + 4},
    {"segment differs under a full mask", 0x00010004, 0xFFFFFFFF, 0},
    {"address never fetched", PROG + 0x100, 0xFFFFFFFF, 0},
};

TEST(CpuHwBreak, ExecutionMasks) {
  for (const ExecMaskCase& k : kExecMasks) {
    Rig g;
    g.load({nop, nop, nop, brk(1)});
    g.cop0(COP0_DCIC) = DCIC_EXEC;
    g.cop0(COP0_BPC) = k.bpc;
    g.cop0(COP0_BPCM) = k.bpcm;
    StopInfo s = g.run();
    if (k.hitPc) {
      EXPECT_EQ(s.kind, StopKind::HwBreak) << k.name << ": " << stop_name(s.kind);
      EXPECT_EQ(s.pc, k.hitPc) << k.name;
    } else {
      EXPECT_EQ(s.kind, StopKind::Break) << k.name << ": " << stop_name(s.kind);
    }
  }
}

// Without every enable of the execution breakpoint, nothing fires.
TEST(CpuHwBreak, ExecutionNeedsItsEnables) {
  const uint32_t values[] = {0x01800000, 0x81800000, 0x41800000, 0xE1000000, 0xE0800000,
                             DCIC_READ,  DCIC_WRITE, DCIC_RW,    0};
  for (uint32_t dcic : values) {
    Rig g;
    g.load({nop, brk(1)});
    g.cop0(COP0_DCIC) = dcic;
    g.cop0(COP0_BPC) = PROG;
    g.cop0(COP0_BPCM) = 0xFFFFFFFF;
    EXPECT_EQ(g.run().kind, StopKind::Break) << std::hex << dcic;
  }
}

struct DataCase {
  const char* name;
  uint32_t dcic;
  uint32_t bdam;
  uint32_t access;  // uses s0 = DATA + 4 as its base; t0 = 0x12345678
  bool hit;
  uint32_t status;  // the DCIC status bits on a hit
  uint32_t stored;  // the watched word after a hit: a store completes before the exception
};

constexpr DataCase kDataCases[] = {
    {"read type, word read", DCIC_READ, 0xFFFFFFFF, lw(t1, 0, s0), true, 0x0D, 0xAAAAAAAA},
    {"read type, byte read inside the masked word", DCIC_READ, 0xFFFFFFFC, lbu(t1, 3, s0), true, 0x0D,
     0xAAAAAAAA},
    {"read type, byte read outside a full mask", DCIC_READ, 0xFFFFFFFF, lbu(t1, 3, s0), false, 0, 0xAAAAAAAA},
    {"read type, lwl inside the masked word", DCIC_READ, 0xFFFFFFFC, lwl(t1, 3, s0), true, 0x0D, 0xAAAAAAAA},
    {"read type, write does not fire", DCIC_READ, 0xFFFFFFFF, sw(t0, 0, s0), false, 0, 0xAAAAAAAA},
    {"read type, other word", DCIC_READ, 0xFFFFFFFF, lw(t1, 4, s0), false, 0, 0xAAAAAAAA},
    {"read type, wide mask", DCIC_READ, 0xFFFFFF00, lw(t1, 0x40, s0), true, 0x0D, 0xAAAAAAAA},
    {"write type, word write", DCIC_WRITE, 0xFFFFFFFF, sw(t0, 0, s0), true, 0x15, 0x12345678},
    {"write type, half-word write", DCIC_WRITE, 0xFFFFFFFC, sh(t0, 2, s0), true, 0x15, 0x5678AAAA},
    {"write type, swr", DCIC_WRITE, 0xFFFFFFFC, swr(t0, 1, s0), true, 0x15, 0x345678AA},
    {"write type, read does not fire", DCIC_WRITE, 0xFFFFFFFF, lw(t1, 0, s0), false, 0, 0xAAAAAAAA},
    {"read/write type, read", DCIC_RW, 0xFFFFFFFF, lw(t1, 0, s0), true, 0x0D, 0xAAAAAAAA},
    {"read/write type, write", DCIC_RW, 0xFFFFFFFF, sb(t0, 0, s0), true, 0x15, 0xAAAAAA78},
    {"read/write type, other address", DCIC_RW, 0xFFFFFFFF, sb(t0, 1, s0), false, 0, 0xAAAAAAAA},
    {"execution type ignores data", DCIC_EXEC, 0xFFFFFFFF, lw(t1, 0, s0), false, 0, 0xAAAAAAAA},
    {"data enable missing", 0xE4800000, 0xFFFFFFFF, lw(t1, 0, s0), false, 0, 0xAAAAAAAA},
};

TEST(CpuHwBreak, DataAccesses) {
  for (const DataCase& k : kDataCases) {
    Rig g;
    g.poke(DATA + 4, {0xAAAAAAAA});
    g.load({nop, k.access, nop, brk(1)});
    g.cop0(COP0_DCIC) = k.dcic;
    g.cop0(COP0_BDA) = DATA + 4;
    g.cop0(COP0_BDAM) = k.bdam;
    g.cop0(COP0_BPC) = 0x12345678;  // never fetched
    g.cop0(COP0_BPCM) = 0xFFFFFFFF;
    g.r(s0) = DATA + 4;
    g.r(t0) = 0x12345678;
    g.r(t1) = 0x99;
    StopInfo s = g.run();
    if (!k.hit) {
      EXPECT_EQ(s.kind, StopKind::Break) << k.name << ": " << stop_name(s.kind);
      EXPECT_EQ(g.cop0(COP0_DCIC), k.dcic) << k.name;
      continue;
    }
    ASSERT_EQ(s.kind, StopKind::HwBreak) << k.name << ": " << stop_name(s.kind);
    EXPECT_EQ(s.pc, PROG + 4) << k.name;
    EXPECT_EQ(g.cop0(COP0_EPC), PROG + 4) << k.name;
    EXPECT_EQ(g.cop0(COP0_DCIC), k.dcic | k.status) << k.name;
    EXPECT_EQ(g.r(t1), 0x99u) << k.name << ": nothing loaded";
    EXPECT_EQ(mem_read32(g.m, DATA + 4), k.stored) << k.name;
    EXPECT_EQ(g.cpu.pc, PROG + 4) << k.name;
    EXPECT_EQ(g.cpu.instructions, 1u) << k.name;
  }
}

TEST(CpuHwBreak, DataBreakInADelaySlotPointsAtTheBranch) {
  Rig g;
  g.load({beq(zero, zero, 4), sw(t0, 0, s0), brk(1)});
  g.cop0(COP0_DCIC) = DCIC_WRITE;
  g.cop0(COP0_BDA) = DATA;
  g.cop0(COP0_BDAM) = 0xFFFFFFFF;
  g.r(s0) = DATA;
  StopInfo s = g.run();
  ASSERT_EQ(s.kind, StopKind::HwBreak);
  EXPECT_EQ(s.pc, PROG);
  EXPECT_EQ(g.cop0(COP0_EPC), PROG);
  EXPECT_NE(g.cop0(COP0_CAUSE) & 0x80000000, 0u);
}

TEST(CpuHwBreak, ArmedByTheProgramItself) {
  Rig g;
  // The program sets BDA/BDAM and then DCIC with mtc0, and reads the watched word.
  g.load({mtc0(s0, COP0_BDA), mtc0(t2, COP0_BDAM), mtc0(t3, COP0_DCIC), addiu(t4, zero, 1), lw(t1, 0, s0),
          brk(1)});
  g.r(s0) = DATA;
  g.r(t2) = 0xFFFFFFFF;
  g.r(t3) = DCIC_READ;
  StopInfo s = g.run();
  ASSERT_EQ(s.kind, StopKind::HwBreak) << stop_name(s.kind);
  EXPECT_EQ(s.pc, PROG + 16);
  EXPECT_EQ(g.r(t4), 1u);
  EXPECT_EQ(g.cpu.instructions, 4u);
  // And disarmed by it: clearing DCIC lets the rest run at full speed.
  Rig h;
  h.load({mtc0(zero, COP0_DCIC), lw(t1, 0, s0), brk(1)});
  h.cop0(COP0_DCIC) = DCIC_READ;
  h.cop0(COP0_BDA) = DATA;
  h.cop0(COP0_BDAM) = 0xFFFFFFFF;
  h.r(s0) = DATA;
  EXPECT_EQ(h.run().kind, StopKind::Break);
}

}  // namespace
