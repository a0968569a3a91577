// The whole console in one snapshot: a program that keeps root counter 2, the interrupt
// controller, VRAM and RAM busy is snapshotted, run on, and restored into a fresh console that
// must run on to the very same bytes; every part of the console is taken; bytes that are no
// snapshot of this console are refused and change nothing; the state file holds the devices.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/firmware.h"
#include "sim/board/state_file.h"
#include "sim/console.h"
#include "sim/hw/cdrom/disc.h"
#include "tests/support/temp_dir.h"
#include "tests/test_cpu_asm.h"

namespace {

using namespace as;

constexpr uint32_t PROG = 0x80010000;

// I_MASK = timer 2; timer 2 counts the system clock / 8 up to 0x100, again and again, with its
// interrupt. The loop polls I_STAT: each interrupt is counted in s0, acknowledged, and fills a
// 16x16 rectangle of VRAM (at x = s0 * 16 % 1024) in a colour made from s0. Every pass stores the
// counter's value into a ring of 1024 words at 0x80020000.
std::vector<uint32_t> busy_program() {
  const uint32_t loop = PROG + 4 * 12;
  std::vector<uint32_t> p = {
      lui(t0, 0x1F80),        // the registers at 0x1F801000
      ori(t1, zero, 0x40),    //
      sw(t1, 0x1074, t0),     // I_MASK: timer 2
      ori(t1, zero, 0x100),   //
      sw(t1, 0x1128, t0),     // timer 2 target
      ori(t1, zero, 0x0258),  // reset at target, irq at target, repeat, clock / 8
      sw(t1, 0x1124, t0),     // timer 2 mode
      lui(s1, 0x8002),        // the ring
      ori(s0, zero, 0),       //
      ori(s2, zero, 0),       //
      lui(t9, 0x0200),        // GP0 fill
      nop,                    //
      lw(t2, 0x1070, t0),     // loop: I_STAT
      nop,                    //
      andi(t2, t2, 0x40),     //
      beq(t2, zero, 12),      // to skip
      nop,                    //
      addiu(s0, s0, 1),       //
      ori(t3, zero, 0xFFBF),  //
      sw(t3, 0x1070, t0),     // acknowledge timer 2
      or_(t4, t9, s0),        // colour
      sw(t4, 0x1810, t0),     //
      sll(t5, s0, 4),         //
      andi(t5, t5, 0x3F0),    // x
      sw(t5, 0x1810, t0),     // y 0, x
      lui(t6, 0x0010),        //
      ori(t6, t6, 0x0010),    // 16x16
      sw(t6, 0x1810, t0),     //
      lw(t7, 0x1120, t0),     // skip: timer 2's count
      andi(t8, s2, 0x3FF),    //
      sll(t8, t8, 2),         //
      addu(t8, t8, s1),       //
      sw(t7, 0, t8),          //
      addiu(s2, s2, 1),       //
      j(loop),                //
      nop,                    //
  };
  EXPECT_EQ(p[12], lw(t2, 0x1070, t0)) << "loop label";
  EXPECT_EQ(p[28], lw(t7, 0x1120, t0)) << "skip label";
  return p;
}

std::unique_ptr<Console> running_console() {
  auto con = console_make();
  std::vector<uint32_t> p = busy_program();
  for (size_t i = 0; i < p.size(); i++) mem_write32(con->mem, PROG + uint32_t(4 * i), p[i]);
  cpu_start(con->cpu, PROG);
  con->fw.program = ProgramState::Running;
  return con;
}

// The first offset where two snapshots differ, for the failure message.
std::string first_difference(const ConsoleSnapshot& a, const ConsoleSnapshot& b) {
  if (a.bytes.size() != b.bytes.size())
    return "sizes " + std::to_string(a.bytes.size()) + " and " + std::to_string(b.bytes.size());
  for (size_t i = 0; i < a.bytes.size(); i++)
    if (a.bytes[i] != b.bytes[i]) return "first difference at byte " + std::to_string(i);
  return "none";
}

TEST(Snapshot, ARestoredConsoleRunsOnExactlyAsTheOriginal) {
  auto original = running_console();
  fw_run(*original, 200000);
  ConsoleSnapshot at;
  console_snapshot(*original, at);

  fw_run(*original, 300000);
  ConsoleSnapshot ran;
  console_snapshot(*original, ran);
  // The program did what the test relies on.
  const Devices& d = original->mem.dev;
  EXPECT_GT(original->cpu.r[s0], 5u) << "timer 2 interrupts counted";
  EXPECT_EQ(d.irq.mask, 0x40u);
  EXPECT_EQ(d.timers.t[2].mode & 0x3FF, 0x258u);
  EXPECT_NE(d.gpu.vram[16], 0u) << "a fill reached VRAM";
  EXPECT_NE(mem_read32(original->mem, 0x80020000), 0u) << "the ring in RAM";

  auto copy = console_make();
  std::string why;
  ASSERT_TRUE(console_restore(*copy, at, &why)) << why;
  fw_run(*copy, 300000);
  ConsoleSnapshot again;
  console_snapshot(*copy, again);
  EXPECT_TRUE(again.bytes == ran.bytes) << first_difference(again, ran);
  EXPECT_EQ(copy->cpu.cycles, original->cpu.cycles);
  EXPECT_EQ(copy->cpu.instructions, original->cpu.instructions);
}

TEST(Snapshot, TwoSnapshotsOfOneMomentAreTheSameBytes) {
  auto con = running_console();
  fw_run(*con, 100000);
  ConsoleSnapshot a, b, c;
  console_snapshot(*con, a);
  console_snapshot(*con, b);
  EXPECT_TRUE(a.bytes == b.bytes) << first_difference(a, b);
  // Restored into a console that has run something else, then taken again: the same bytes.
  auto other = console_make();
  mem_write32(other->mem, 0x80030000, 0x12345678);
  other->mem.dev.gpu.vram[100] = 0x7FFF;
  ASSERT_TRUE(console_restore(*other, a));
  console_snapshot(*other, c);
  EXPECT_TRUE(c.bytes == a.bytes) << first_difference(c, a);
}

// Each part of the console, changed in a fresh console: the snapshot carries the change to
// another console (a part the snapshot leaves out comes back as the other console had it).
TEST(Snapshot, EveryPartOfTheConsoleIsTaken) {
  struct Part {
    const char* name;
    void (*change)(Console&);
    bool (*same)(const Console&, const Console&);
  };
#define VEK_PART(name, member)                                                                   \
  Part {                                                                                         \
    name, [](Console& c) { std::memset(static_cast<void*>(&c.member), 0x01, sizeof c.member); }, \
        [](const Console& x, const Console& y) {                                                 \
          return std::memcmp(&x.member, &y.member, sizeof x.member) == 0;                        \
        }                                                                                        \
  }
  const Part parts[] = {
      VEK_PART("RAM", mem.ram),
      VEK_PART("scratchpad", mem.scratch),
      VEK_PART("ROM", mem.rom),
      VEK_PART("board memory", mem.board),
      VEK_PART("hardware registers", mem.hw),
      VEK_PART("cache control", mem.cacheControl),
      VEK_PART("interrupt controller", mem.dev.irq),
      VEK_PART("root counters", mem.dev.timers),
      VEK_PART("GPU with VRAM", mem.dev.gpu),
      VEK_PART("DMA", mem.dev.dma),
      VEK_PART("DMA transfers' time", mem.dev.dma.run),
      VEK_PART("DMA's hold of the bus", mem.dev.dma.busUntil),
      VEK_PART("SIO and pad", mem.dev.sio),
      VEK_PART("SPU", mem.dev.spu),
      VEK_PART("MDEC", mem.dev.mdec),
      VEK_PART("CD-ROM drive", mem.dev.cdrom),
      VEK_PART("every device", mem.dev),
      VEK_PART("CPU, COP0 and GTE", cpu),
      VEK_PART("firmware", fw),
      VEK_PART("kernel", kernel),
      {"terminal stream",
       [](Console& c) {
         LinkStream& s = c.stream;
         s.toPc = s.hostPending = s.hostStarted = true;
         s.out = {1, 2, 3, 0xFF};
         s.blockAddr = s.hostCode = s.hostPc = s.replyValue = s.readBuffer = s.readLength = 7;
         s.blockLeft = s.aheadOfHost = s.replyNeed = s.replyGot = 9;
       },
       [](const Console& x, const Console& y) {
         const LinkStream &a = x.stream, &b = y.stream;
         return a.toPc == b.toPc && a.out == b.out && a.blockAddr == b.blockAddr &&
                a.blockLeft == b.blockLeft && a.hostPending == b.hostPending && a.hostCode == b.hostCode &&
                a.hostPc == b.hostPc && a.aheadOfHost == b.aheadOfHost && a.hostStarted == b.hostStarted &&
                a.replyNeed == b.replyNeed && a.replyGot == b.replyGot && a.replyValue == b.replyValue &&
                a.readBuffer == b.readBuffer && a.readLength == b.readLength;
       }},
  };
#undef VEK_PART
  for (const Part& p : parts) {
    auto from = console_make();
    p.change(*from);
    ConsoleSnapshot snap;
    console_snapshot(*from, snap);
    auto to = console_make();
    ASSERT_FALSE(p.same(*to, *from)) << p.name << ": the change made no difference";
    ASSERT_TRUE(console_restore(*to, snap)) << p.name;
    EXPECT_TRUE(p.same(*to, *from)) << p.name << " is not in the snapshot";
  }
}

TEST(Snapshot, BytesThatAreNoSnapshotChangeNothing) {
  auto con = running_console();
  fw_run(*con, 50000);
  ConsoleSnapshot good;
  console_snapshot(*con, good);
  auto changed = [&](size_t at, uint8_t x) {
    ConsoleSnapshot s = good;
    s.bytes[at] ^= x;
    return s;
  };
  auto cut = [&](size_t n) {
    ConsoleSnapshot s = good;
    s.bytes.resize(n);
    return s;
  };
  ConsoleSnapshot longer = good;
  longer.bytes.push_back(0);
  const struct {
    const char* name;
    ConsoleSnapshot snap;
    const char* why;
  } cases[] = {
      {"empty", ConsoleSnapshot{}, "no console snapshot (too short)"},
      {"other magic", changed(0, 0x20), "no console snapshot"},
      {"other version", changed(8, 0x01), "a snapshot of another version"},
      {"other layout", changed(16, 0x01), "a snapshot of a console with other state (another veksim)"},
      {"cut short", cut(good.bytes.size() - 1), "a damaged snapshot"},
      {"a byte too many", longer, "a damaged snapshot"},
      {"its size wrong", changed(24, 0x01), "a damaged snapshot"},
  };
  auto target = console_make();
  mem_write32(target->mem, 0x80030000, 0xCAFEF00D);
  ConsoleSnapshot before, after;
  console_snapshot(*target, before);
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(console_restore(*target, c.snap, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    console_snapshot(*target, after);
    EXPECT_TRUE(after.bytes == before.bytes) << c.name << ": the console changed";
  }
}

// The issue a state file had: a program that set counter 2 running, filled VRAM and set
// I_MASK, saved and loaded into a new console, lost them. Now the devices come back whole.
TEST(Snapshot, AStateFileKeepsTheDevices) {
  TempDir dir("vek-snapshot-test-");
  ASSERT_FALSE(dir.path.empty());
  auto con = running_console();
  fw_run(*con, 200000);
  fw_stop_program(*con, cpu_restart_pc(con->cpu));
  std::string err, path = dir / "busy.state";
  ASSERT_TRUE(state_save(*con, path, err)) << err;
  auto loaded = console_make();
  ASSERT_TRUE(state_load(*loaded, path, err)) << err;
  const Devices &a = loaded->mem.dev, &b = con->mem.dev;
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the devices as they were";
  EXPECT_EQ(a.irq.mask, 0x40u);
  EXPECT_EQ(a.timers.t[2].mode & 0x3FF, 0x258u);
  EXPECT_TRUE(std::equal(a.gpu.vram.begin(), a.gpu.vram.end(), b.gpu.vram.begin()));
  EXPECT_EQ(std::memcmp(&loaded->cpu, &con->cpu, sizeof(Cpu)), 0) << "the CPU and its clock";
  EXPECT_EQ(loaded->fw.program, ProgramState::Stopped);
}

// A state file loaded by a simulator holding a disc: the drive keeps that disc (the saved id
// is another process's) and the rest of its state, reading on where it was.
TEST(Snapshot, AStateFileKeepsTheDriveOnTheSimulatorsDisc) {
  TempDir dir("vek-snapshot-test-");
  ASSERT_FALSE(dir.path.empty());
  std::vector<uint8_t> iso(40 * 2048, 0);
  iso[16 * 2048] = 1;
  std::memcpy(&iso[16 * 2048 + 1], "CD001", 5);
  {
    std::ofstream f(dir / "a.iso", std::ios::binary);
    f.write(reinterpret_cast<const char*>(iso.data()), std::streamsize(iso.size()));
  }
  std::string err;
  auto saved = console_make();
  saved->mem.dev.cdrom.disc = 0x7777;  // an id of the saving process
  saved->mem.dev.cdrom.pos = 1234;
  saved->mem.dev.cdrom.mode = 0x80;
  const std::string path = dir / "d.state";
  ASSERT_TRUE(state_save(*saved, path, err)) << err;
  auto con = console_make();
  con->mem.disc = disc_open(dir / "a.iso", &err);
  ASSERT_TRUE(con->mem.disc) << err;
  ASSERT_TRUE(state_load(*con, path, err)) << err;
  EXPECT_TRUE(con->mem.disc);
  EXPECT_EQ(con->mem.dev.cdrom.disc, con->mem.disc->id());
  EXPECT_EQ(con->mem.dev.cdrom.pos, 1234u);
  EXPECT_EQ(con->mem.dev.cdrom.mode, 0x80);
}

}  // namespace
