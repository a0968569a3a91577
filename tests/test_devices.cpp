// The console's devices: interrupt controller, root counters, GPU, DMA and SIO0 with the pad,
// driven through their registers and the clock as a program and the runner drive them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/board/firmware.h"
#include "sim/console.h"
#include "sim/hw/devices.h"
#include "sim/kernel/pad.h"
#include "sim/machine.h"

namespace {

// ---- interrupt controller ----

TEST(Irq, AcknowledgeByWritingZeros) {
  const struct {
    const char* name;
    uint32_t stat, write, expected;
  } cases[] = {
      {"zero bit acknowledges", 0x085, ~0x004u, 0x081},
      {"ones keep", 0x085, 0xFFFFFFFF, 0x085},
      {"all at once", 0x7FF, 0, 0},
      {"writing cannot set a line", 0x001, 0x7FF, 0x001},
  };
  for (const auto& k : cases) {
    Irq q;
    q.stat = k.stat;
    irq_write(q, IRQ_STAT_OFF, k.write);
    EXPECT_EQ(irq_read(q, IRQ_STAT_OFF), k.expected) << k.name;
  }
}

TEST(Irq, CauseIp2FollowsStatAndMask) {
  const struct {
    uint32_t stat, mask, cause, expected;
  } cases[] = {
      {0x001, 0x001, 0x00000000, 0x00000400},
      {0x001, 0x002, 0x00000400, 0x00000000},
      {0x000, 0x7FF, 0x00000400, 0x00000000},
      {0x080, 0x0FF, 0x80000300, 0x80000700},
  };
  for (const auto& k : cases) {
    Irq q;
    q.stat = k.stat;
    irq_write(q, IRQ_MASK_OFF, k.mask);
    EXPECT_EQ(irq_cause(k.cause, q), k.expected) << std::hex << k.stat << " " << k.mask;
  }
}

TEST(Irq, NarrowWritesThroughTheDevices) {
  auto d = std::make_unique<Devices>();
  d->irq.stat = 0x0303;
  dev_write(*d, nullptr, IRQ_STAT_OFF, 0xFE, 1);  // a byte acknowledges bit 0 alone
  EXPECT_EQ(d->irq.stat, 0x0302u);
  dev_write(*d, nullptr, IRQ_STAT_OFF, 0xFDFF, 2);
  EXPECT_EQ(d->irq.stat, 0x0102u);
  dev_write(*d, nullptr, IRQ_MASK_OFF, 0xFFFF, 2);
  EXPECT_EQ(dev_read(*d, IRQ_MASK_OFF, 4), 0x7FFu);
}

// ---- root counters ----

constexpr uint32_t T0 = TIMER_BASE_OFF, T1 = TIMER_BASE_OFF + 0x10, T2 = TIMER_BASE_OFF + 0x20;

struct TimerCase {
  const char* name;
  uint32_t base, mode, target, start;  // start: the counter value written after the mode
  uint64_t cycles;
  uint32_t count;
  bool irq;
  uint32_t reached;  // TM_REACHED_* expected in the mode
};

TEST(Timers, CountTargetsAndWraps) {
  const TimerCase cases[] = {
      {"free running on the CPU clock", T0, 0, 0, 0, 1000, 1000, false, 0},
      {"wraps past FFFFh", T0, TM_IRQ_ON_FFFF, 0x8000, 0xFFF0, 0x20, 0x10, true, TM_REACHED_FFFF},
      {"FFFFh without its interrupt bit", T0, 0, 0x8000, 0xFFF0, 0x20, 0x10, false, TM_REACHED_FFFF},
      {"resets after the target", T1, TM_RESET_ON_TARGET | TM_IRQ_ON_TARGET | TM_IRQ_REPEAT, 100, 0, 250, 48,
       true, TM_REACHED_TARGET},
      {"runs past the target without reset", T1, TM_IRQ_ON_TARGET, 100, 0, 250, 250, true, TM_REACHED_TARGET},
      {"just short of the target", T1, TM_IRQ_ON_TARGET, 100, 0, 99, 99, false, 0},
      {"exactly at the target", T1, TM_IRQ_ON_TARGET | TM_RESET_ON_TARGET, 100, 0, 100, 100, true,
       TM_REACHED_TARGET},
      {"a target below the count: on to FFFFh first", T0, TM_RESET_ON_TARGET | TM_IRQ_ON_TARGET, 10, 0xFFFE,
       3, 1, false, TM_REACHED_FFFF},
      {"target 0 with reset stays at 0", T0, TM_RESET_ON_TARGET | TM_IRQ_ON_TARGET | TM_IRQ_REPEAT, 0, 0, 5,
       0, true, TM_REACHED_TARGET},
      {"counter 2 at the CPU clock / 8", T2, 2u << 8, 0, 0, 800, 100, false, 0},
      {"counter 2 stopped by its sync mode 0", T2, TM_SYNC_ENABLE, 0, 0, 800, 0, false, 0},
      {"counter 2 stopped by its sync mode 3", T2, TM_SYNC_ENABLE | (3u << 1), 0, 0, 800, 0, false, 0},
      {"counter 2 free in sync mode 1", T2, TM_SYNC_ENABLE | (1u << 1), 0, 0, 800, 800, false, 0},
      {"counter 1 counts horizontal blanks", T1, 1u << 8, 0, 0, 2146 * 10, 10, false, 0},
      {"counter 1 source 2 is the CPU clock", T1, 2u << 8, 0, 0, 2146, 2146, false, 0},
      {"counter 0 counts dots at 320 pixels", T0, 1u << 8, 0, 0, 5600, 1100, false, 0},
      {"many wraps in one chunk", T0, TM_IRQ_ON_FFFF | TM_IRQ_REPEAT, 0x8000, 0, 0x10000 * 3 + 5, 5, true,
       TM_REACHED_FFFF | TM_REACHED_TARGET},
      {"target 0 is reached on the wrap", T0, TM_IRQ_ON_TARGET, 0, 0xFFF0, 0x20, 0x10, true,
       TM_REACHED_TARGET | TM_REACHED_FFFF},
  };
  for (const TimerCase& k : cases) {
    Timers s;
    Irq q;
    TimerClocks clk;  // 320 dots a line, 2146 cycles a line
    timer_write(s, k.base + 8, k.target);
    timer_write(s, k.base + 4, k.mode);
    if (k.start) timer_write(s, k.base, k.start);
    timers_advance(s, q, k.cycles, clk);
    unsigned n = (k.base - TIMER_BASE_OFF) >> 4;
    EXPECT_EQ(timer_read(s, k.base), k.count) << k.name;
    EXPECT_EQ((q.stat >> (IRQ_TIMER0 + n)) & 1, k.irq ? 1u : 0u) << k.name;
    uint32_t mode = timer_read(s, k.base + 4);
    EXPECT_EQ(mode & (TM_REACHED_TARGET | TM_REACHED_FFFF), k.reached) << k.name;
    EXPECT_EQ(timer_read(s, k.base + 4) & (TM_REACHED_TARGET | TM_REACHED_FFFF), 0u)
        << k.name << ": read clears";
  }
}

TEST(Timers, OneShotRepeatPulseAndToggle) {
  const struct {
    const char* name;
    uint32_t mode;
    bool irqs[3];         // after each period
    bool requestBits[3];  // mode bit 10 after each period (1 = no request)
  } cases[] = {
      {"one-shot pulse", 0, {true, false, false}, {true, true, true}},
      {"repeat pulse", TM_IRQ_REPEAT, {true, true, true}, {true, true, true}},
      {"repeat toggle", TM_IRQ_REPEAT | TM_IRQ_TOGGLE, {true, false, true}, {false, true, false}},
      {"one-shot toggle", TM_IRQ_TOGGLE, {true, false, false}, {false, false, false}},
  };
  for (const auto& k : cases) {
    Timers s;
    Irq q;
    TimerClocks clk;
    timer_write(s, T2 + 8, 9);  // a period of 10
    timer_write(s, T2 + 4, k.mode | TM_RESET_ON_TARGET | TM_IRQ_ON_TARGET);
    EXPECT_NE(timer_read(s, T2 + 4) & TM_IRQ_N, 0u) << k.name << ": a mode write sets bit 10";
    for (int p = 0; p < 3; p++) {
      q.stat = 0;
      timers_advance(s, q, 10, clk);
      EXPECT_EQ((q.stat >> IRQ_TIMER2) & 1, k.irqs[p] ? 1u : 0u) << k.name << " period " << p;
      EXPECT_EQ((timer_read(s, T2 + 4) & TM_IRQ_N) != 0, k.requestBits[p]) << k.name << " period " << p;
    }
  }
}

TEST(Timers, ModeWriteRestartsAndNextEventLandsOnTheInterrupt) {
  Timers s;
  Irq q;
  TimerClocks clk;
  timer_write(s, T1 + 4, 0);
  timers_advance(s, q, 500, clk);
  timer_write(s, T1 + 8, 1000);
  timer_write(s, T1 + 4, TM_RESET_ON_TARGET | TM_IRQ_ON_TARGET | TM_IRQ_REPEAT | (1u << 8));  // hblank
  EXPECT_EQ(timer_read(s, T1), 0u);
  // Advancing in chunks capped at the next event raises the interrupt on the chunk that ends
  // at it, never inside one.
  uint64_t total = 0;
  for (int i = 0; i < 10000 && !q.stat; i++) {
    uint64_t step = timers_next_event(s, clk);
    ASSERT_GT(step, 0u);
    timers_advance(s, q, step, clk);
    total += step;
  }
  EXPECT_EQ(q.stat, 1u << IRQ_TIMER1);
  EXPECT_EQ(total, 1000u * 2146);
  EXPECT_EQ(timers_next_event(s, clk), 1001u * 2146);
}

// ---- GPU ----

struct GpuRig {
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  Gpu& g = d->gpu;
  GpuRig() { dev_reset(*d, false); }
  void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) dev_write(*d, nullptr, GPU_GP0_OFF, w, 4);
  }
  void gp1(uint32_t w) { dev_write(*d, nullptr, GPU_GP1_OFF, w, 4); }
  uint32_t stat() { return dev_read(*d, GPU_GP1_OFF, 4); }
  uint32_t read() { return dev_read(*d, GPU_GP0_OFF, 4); }
  uint16_t px(unsigned x, unsigned y) { return g.vram[y * VRAM_WIDTH + x]; }
};

TEST(Gpu, StatusAfterResetAndDisplayControl) {
  GpuRig r;
  r.gp1(0x00000000);
  EXPECT_EQ(r.stat(), 0x14802000u);  // display off, ready for commands and DMA
  r.gp1(0x03000000);
  EXPECT_EQ(r.stat() & GPUSTAT_DISPLAY_OFF, 0u);
  r.gp1(0x03000001);
  EXPECT_NE(r.stat() & GPUSTAT_DISPLAY_OFF, 0u);
  r.gp1(0x0800003F);  // 640 wide, 480 lines, PAL, 24-bit, interlaced
  EXPECT_EQ(r.stat() & 0x007F4000u, 0x007E0000u);
  r.gp1(0x08000080);
  EXPECT_EQ(r.stat() & 0x007F4000u, 0x4000u);
  const struct {
    uint32_t dir, request;
  } dirs[] = {{0, 0}, {1, GPUSTAT_DMA_REQUEST}, {2, GPUSTAT_DMA_REQUEST}, {3, 0}};
  for (const auto& k : dirs) {
    r.gp1(0x04000000 | k.dir);
    EXPECT_EQ(r.stat() & (GPUSTAT_DMA_REQUEST | (3u << 29)), k.request | k.dir << 29) << k.dir;
  }
  r.gp0({0xE1000000 | 0xFFF});  // draw mode reaches bits 0-10; bit 15 only once GP1(09h) allows it
  EXPECT_EQ(r.stat() & 0x87FFu, 0x07FFu);
  r.gp1(0x09000001);
  r.gp0({0xE1000000 | 0xFFF});
  EXPECT_EQ(r.stat() & 0x87FFu, 0x87FFu);
  r.gp0({0xE6000003});
  EXPECT_EQ(r.stat() & 0x1800u, 0x1800u);
}

TEST(Gpu, ParameterCountsOfEveryCommandGroup) {
  const struct {
    const char* name;
    uint32_t first;
    unsigned words;
  } cases[] = {
      {"nop", 0x00000000, 1},
      {"clear cache", 0x01000000, 1},
      {"flat triangle", 0x20000000, 4},
      {"flat quad", 0x28000000, 5},
      {"textured triangle", 0x24000000, 7},
      {"textured quad", 0x2C000000, 9},
      {"shaded triangle", 0x30000000, 6},
      {"shaded quad", 0x38000000, 8},
      {"shaded textured triangle", 0x34000000, 9},
      {"shaded textured quad", 0x3C000000, 12},
      {"line", 0x40000000, 3},
      {"shaded line", 0x50000000, 4},
      {"variable rectangle", 0x60000000, 3},
      {"textured variable rectangle", 0x64000000, 4},
      {"dot", 0x68000000, 2},
      {"textured 8x8", 0x74000000, 3},
      {"16x16", 0x78000000, 2},
      {"VRAM copy", 0x80000000, 4},
      {"texture window", 0xE2000000, 1},
      {"draw offset", 0xE5000000, 1},
      {"unused E7", 0xE7000000, 1},
  };
  for (const auto& k : cases) {
    GpuRig r;
    r.gp0({k.first});
    // Parameters that would start a fill if the count ran short.
    for (unsigned i = 1; i < k.words; i++) r.gp0({0x02000010});
    r.gp0({0x020000FF, 0x00100020, 0x00010010});  // fill 16x1 at (32,16) red
    EXPECT_EQ(r.px(32, 16), 0x1Fu) << k.name;
    EXPECT_EQ(r.px(47, 16), 0x1Fu) << k.name;
  }
}

TEST(Gpu, PolylineRunsToItsTerminator) {
  GpuRig r;
  r.gp0({0x48000000, 0, 0x02000010, 0x02000010, 0x02000010, 0x55555555});
  r.gp0({0x0200FF00, 0x00000000, 0x00010010});
  EXPECT_EQ(r.px(0, 0), 0x1Fu << 5);
  GpuRig s;
  s.gp0({0x58000000, 0, 0x02000010, 0x02000010, 0x02000010, 0x02000010, 0x50005000});
  s.gp0({0x0200FF00, 0x00000000, 0x00010010});
  EXPECT_EQ(s.px(0, 0), 0x1Fu << 5);
}

TEST(Gpu, FillRoundsToSixteenPixelsAndConvertsTheColour) {
  GpuRig r;
  r.gp0({0x02F8F8F8, 0x0001001F, 0x00020011});  // x 1Fh rounds down to 10h, width 11h up to 20h
  EXPECT_EQ(r.px(0x10, 1), 0x7FFFu);
  EXPECT_EQ(r.px(0x2F, 2), 0x7FFFu);
  EXPECT_EQ(r.px(0x30, 1), 0u);
  EXPECT_EQ(r.px(0x0F, 1), 0u);
  EXPECT_EQ(r.px(0x10, 3), 0u);
  r.gp0({0x02080402, 0x01F003F0, 0x00020020});  // wraps at the right and bottom edges
  uint16_t c = uint16_t(0 | (0 << 5) | (1 << 10));
  EXPECT_EQ(r.px(0x3F0, 0x1F0), c);
  EXPECT_EQ(r.px(0x00F, 0x1F1), c);
}

TEST(Gpu, CpuToVramToCpuAndCopy) {
  GpuRig r;
  r.gp0({0xA0000000, 0x00050004, 0x00010003, 0x22221111, 0x44443333});  // 3x1 at (4,5): padded word
  EXPECT_EQ(r.px(4, 5), 0x1111u);
  EXPECT_EQ(r.px(6, 5), 0x3333u);
  EXPECT_EQ(r.px(7, 5), 0u);
  r.gp0({0x02000000, 0, 0x00010010});  // the next word is a command again
  EXPECT_EQ(r.px(0, 0), 0u);
  r.gp0({0x80000000, 0x00050004, 0x00640064, 0x00010003});  // copy to (100,100)
  EXPECT_EQ(r.px(100, 100), 0x1111u);
  EXPECT_EQ(r.px(102, 100), 0x3333u);
  EXPECT_EQ(r.stat() & GPUSTAT_READY_VRAM_SEND, 0u);
  r.gp0({0xC0000000, 0x00640064, 0x00010003});
  EXPECT_NE(r.stat() & GPUSTAT_READY_VRAM_SEND, 0u);
  EXPECT_EQ(r.read(), 0x22221111u);
  EXPECT_EQ(r.read(), 0x00003333u);
  EXPECT_EQ(r.stat() & GPUSTAT_READY_VRAM_SEND, 0u);
  EXPECT_EQ(r.read(), 0x00003333u);  // GPUREAD keeps its last value
}

TEST(Gpu, InfoRequestsInterruptAndResetOfTheBuffer) {
  GpuRig r;
  r.gp0({0xE3012345, 0xE4054321, 0xE5123456, 0xE2000ABC});
  const struct {
    uint32_t gp1, read;
  } cases[] = {{0x10000002, 0xABC},
               {0x10000003, 0x12345},
               {0x10000004, 0x54321},
               {0x10000005, 0x123456},
               {0x10000007, 2}};
  for (const auto& k : cases) {
    r.gp1(k.gp1);
    EXPECT_EQ(r.read(), k.read) << std::hex << k.gp1;
  }
  r.gp0({0x1F000000});
  EXPECT_NE(r.stat() & GPUSTAT_IRQ, 0u);
  EXPECT_NE(r.d->irq.stat & (1u << IRQ_GPU), 0u);
  r.gp1(0x02000000);
  EXPECT_EQ(r.stat() & GPUSTAT_IRQ, 0u);
  r.gp0({0x20000000, 1});  // half a triangle, then the command buffer is reset
  r.gp1(0x01000000);
  r.gp0({0x0200FF00, 0, 0x00010010});
  EXPECT_EQ(r.px(0, 0), 0x1Fu << 5);
}

TEST(Gpu, Bit31PerScanlineOrPerFieldAndZeroInTheBlank) {
  GpuRig r;
  uint64_t line = FRAME_CYCLES_NTSC / LINES_NTSC + 1;
  dev_advance(*r.d, 10);
  bool a = r.stat() & GPUSTAT_ODD_LINE;
  dev_advance(*r.d, line);
  bool b = r.stat() & GPUSTAT_ODD_LINE;
  EXPECT_NE(a, b) << "240-line mode: changes with the scanline";
  r.gp1(0x08000024);  // 480 lines, interlaced
  a = r.stat() & GPUSTAT_ODD_LINE;
  dev_advance(*r.d, line);
  EXPECT_EQ(bool(r.stat() & GPUSTAT_ODD_LINE), a) << "interlaced: constant within a field";
  uint32_t field = r.stat() & GPUSTAT_FIELD;
  dev_advance(*r.d, FRAME_CYCLES_NTSC);
  EXPECT_NE(bool(r.stat() & GPUSTAT_ODD_LINE), a) << "interlaced: changes with the field";
  EXPECT_NE(r.stat() & GPUSTAT_FIELD, field);
  dev_advance(*r.d, gpu_next_event(r.g) + 10);  // into the vertical blank
  EXPECT_EQ(r.stat() & GPUSTAT_ODD_LINE, 0u);
}

TEST(Gpu, VerticalBlanksPerSimulatedSecond) {
  for (bool pal : {false, true}) {
    auto d = std::make_unique<Devices>();
    dev_reset(*d, pal);
    unsigned irqs = 0;
    uint64_t left = CPU_HZ;
    while (left) {  // slices capped at the next event, as the runner does
      uint64_t step = std::min(left, dev_next_event(*d));
      dev_advance(*d, step);
      left -= step;
      if (d->irq.stat & 1) irqs++, d->irq.stat = 0;
    }
    EXPECT_EQ(irqs, pal ? 50u : 60u) << (pal ? "PAL" : "NTSC");
    EXPECT_EQ(d->gpu.frames, pal ? 50u : 60u);
  }
}

TEST(Gpu, DisplayAreaAndItsPixels) {
  GpuRig r;
  r.gp1(0x08000001);  // 320 wide
  r.gp1(0x05000000 | (16 << 10) | 64);
  r.gp0({0x0200F800, 0x00100040, 0x00020010});  // blue-green 16x2 at the area's corner
  DisplayArea a;
  std::vector<uint8_t> rgb = gpu_display_rgb(r.g, &a);
  EXPECT_EQ(a.x, 64u);
  EXPECT_EQ(a.y, 16u);
  EXPECT_EQ(a.width, 320u);
  EXPECT_EQ(a.height, 240u);
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[1], 0xFF);
  EXPECT_EQ(rgb[2], 0);
  EXPECT_EQ(rgb[(320 + 15) * 3 + 1], 0xFF);
  EXPECT_EQ(rgb[(320 + 16) * 3 + 1], 0);
  EXPECT_EQ(rgb[(2 * 320) * 3 + 1], 0);
}

// ---- DMA ----

struct DmaRig {
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE);
  DmaRig() { dev_reset(*d, false); }
  void w(uint32_t off, uint32_t v) { dev_write(*d, ram.data(), off, v, 4); }
  uint32_t r(uint32_t off) { return dev_read(*d, off, 4); }
  // The clock on until every transfer has taken its time.
  void finish() {
    while (dma_in_flight(d->dma)) dev_advance(*d, std::max<uint64_t>(1, dev_next_event(*d)));
  }
  void poke(uint32_t a, std::initializer_list<uint32_t> words) {
    for (uint32_t v : words) {
      std::memcpy(&ram[a], &v, 4);
      a += 4;
    }
  }
  uint32_t peek(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, &ram[a], 4);
    return v;
  }
  static uint32_t ch(unsigned n, unsigned reg) { return DMA_BASE_OFF + 0x10 * n + reg; }
};

TEST(Dma, OrderingTableClearWithItsInterrupt) {
  DmaRig g;
  g.w(DMA_DICR_OFF, DICR_MASTER | (1u << (16 + DMA_OTC)));
  g.w(DmaRig::ch(DMA_OTC, 0), 0x8000010C);
  g.w(DmaRig::ch(DMA_OTC, 4), 4);
  g.w(DmaRig::ch(DMA_OTC, 8), 0x11000002);
  g.finish();
  EXPECT_EQ(g.peek(0x10C), 0x108u);
  EXPECT_EQ(g.peek(0x108), 0x104u);
  EXPECT_EQ(g.peek(0x104), 0x100u);
  EXPECT_EQ(g.peek(0x100), 0x00FFFFFFu);
  EXPECT_EQ(g.peek(0x110), 0u);
  EXPECT_EQ(g.r(DmaRig::ch(DMA_OTC, 8)) & CHCR_BUSY, 0u);
  EXPECT_NE(g.r(DMA_DICR_OFF) & (1u << (24 + DMA_OTC)), 0u);
  EXPECT_NE(g.r(DMA_DICR_OFF) & DICR_IRQ, 0u);
  EXPECT_NE(g.d->irq.stat & (1u << IRQ_DMA), 0u);
  g.w(DMA_DICR_OFF, DICR_MASTER | (1u << (16 + DMA_OTC)) | (1u << (24 + DMA_OTC)));  // acknowledge
  EXPECT_EQ(g.r(DMA_DICR_OFF) & (DICR_IRQ | 0x7F000000), 0u);
}

TEST(Dma, GpuLinkedListBlocksAndLoops) {
  DmaRig g;
  // Two nodes: a fill split over them is not allowed, so each carries its own command.
  g.poke(0x1000, {0x03002000, 0x020000FF, 0x00000000, 0x00010010});
  g.poke(0x2000, {0x03FFFFFF, 0x0200FF00, 0x00010000, 0x00010010});
  g.w(DmaRig::ch(DMA_GPU, 0), 0x1000);
  g.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  EXPECT_EQ(g.d->gpu.vram[0], 0x1Fu);
  EXPECT_EQ(g.d->gpu.vram[VRAM_WIDTH], 0x1Fu << 5);
  EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 0)), 0x00FFFFFFu);
  dev_advance(*g.d, 1000);  // the first fill's time, before the GPU takes the second
  EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);

  g.poke(0x3000, {0x00003000});  // a node that points at itself ends too, in time
  g.w(DmaRig::ch(DMA_GPU, 0), 0x3000);
  g.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  g.finish();
  EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
  g.poke(0x3100, {0xFF003100});  // and one with the most words a node carries
  g.w(DmaRig::ch(DMA_GPU, 0), 0x3100);
  g.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  g.finish();
  EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);

  // Blocks: pixels to VRAM, then back into RAM.
  g.d->gpu.vram[0] = 0;
  dev_write(*g.d, nullptr, GPU_GP0_OFF, 0xA0000000, 4);
  dev_write(*g.d, nullptr, GPU_GP0_OFF, 0x00000000, 4);
  dev_write(*g.d, nullptr, GPU_GP0_OFF, 0x00020002, 4);
  g.poke(0x4000, {0x22221111, 0x44443333});
  g.w(DmaRig::ch(DMA_GPU, 0), 0x4000);
  g.w(DmaRig::ch(DMA_GPU, 4), 0x00020001);  // 2 blocks of 1 word
  g.w(DmaRig::ch(DMA_GPU, 8), 0x01000201);
  EXPECT_EQ(g.d->gpu.vram[1], 0x2222u);
  EXPECT_EQ(g.d->gpu.vram[VRAM_WIDTH + 1], 0x4444u);
  EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 0)), 0x4008u);
  dev_write(*g.d, nullptr, GPU_GP0_OFF, 0xC0000000, 4);
  dev_write(*g.d, nullptr, GPU_GP0_OFF, 0x00000000, 4);
  dev_write(*g.d, nullptr, GPU_GP0_OFF, 0x00020002, 4);
  g.w(DmaRig::ch(DMA_GPU, 0), 0x5000);
  g.w(DmaRig::ch(DMA_GPU, 4), 0x00010002);
  g.w(DmaRig::ch(DMA_GPU, 8), 0x01000200);
  EXPECT_EQ(g.peek(0x5000), 0x22221111u);
  EXPECT_EQ(g.peek(0x5004), 0x44443333u);
}

// A list's words reach the GPU at once, but the GPU takes its last command only once it has drawn
// the ones before: a fill of all of VRAM (512K pixels at 1 half GPU cycle each, 11/7 of the CPU
// clock: about 167,000 CPU cycles), then a dot. The channel stays busy that long, then completes
// with its interrupt; the clock's next event is that moment. A list of settings alone, or a
// transfer stopped by clearing the start bit, ends at once.
TEST(Dma, GpuListCompletesWhenTheGpuHasTakenItsLastCommand) {
  DmaRig g;
  g.w(DMA_DICR_OFF, DICR_MASTER | (1u << (16 + DMA_GPU)));
  g.poke(0x1000, {0x03002000, 0x02000000, 0x00000000, 0x01FF03FF});
  g.poke(0x2000, {0x02FFFFFF, 0x680000FF, 0x00000000});
  g.w(DmaRig::ch(DMA_GPU, 0), 0x1000);
  g.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  EXPECT_EQ(g.d->gpu.vram[0], 0x1Fu) << "the dot is drawn as its word arrives";
  EXPECT_NE(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
  EXPECT_LT(dev_next_event(*g.d), 200000u);
  dev_advance(*g.d, 120000);
  EXPECT_NE(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
  EXPECT_EQ(g.d->irq.stat & (1u << IRQ_DMA), 0u);
  dev_advance(*g.d, 80000);
  EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
  EXPECT_NE(g.r(DMA_DICR_OFF) & (1u << (24 + DMA_GPU)), 0u);
  EXPECT_NE(g.d->irq.stat & (1u << IRQ_DMA), 0u);

  DmaRig s;
  s.poke(0x1000, {0x02FFFFFF, 0xE1000000, 0xE6000000});
  s.w(DmaRig::ch(DMA_GPU, 0), 0x1000);
  s.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  dev_advance(*s.d, 4 + DMA_GRANT_CYCLES);  // the header and 2 words on the bus: 3 at 17/16
  EXPECT_EQ(s.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u) << "settings take no drawing time";
  s.w(DMA_DICR_OFF, DICR_MASTER | (1u << (16 + DMA_GPU)));
  s.poke(0x2000, {0x03002100, 0x02000000, 0x00000000, 0x01FF03FF});
  s.poke(0x2100, {0x01FFFFFF, 0xE1000000});
  s.w(DmaRig::ch(DMA_GPU, 0), 0x2000);
  s.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  EXPECT_NE(s.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
  s.w(DmaRig::ch(DMA_GPU, 8), 0x00000401);  // stopped
  EXPECT_EQ(s.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
  dev_advance(*s.d, 400000);
  EXPECT_EQ(s.r(DMA_DICR_OFF) & (1u << (24 + DMA_GPU)), 0u) << "a stopped transfer raises no flag";
}

// Transfers are done within one register write, so one that would keep the console busy for
// seconds or forever ends with its work bounded: a list of full-VRAM copies that loops, and a
// block transfer of 0xFFFF blocks of 0xFFFF copies each.
TEST(Dma, TransfersThatWouldNeverEndAreBounded) {
  const uint64_t bound = 64ull * VRAM_WIDTH * VRAM_HEIGHT + VRAM_WIDTH * VRAM_HEIGHT;
  {
    DmaRig g;
    g.poke(0x1000, {0x04001000, 0x80000000, 0x00000000, 0x00000000, 0x00000000});  // copy all, loop
    g.w(DmaRig::ch(DMA_GPU, 0), 0x1000);
    g.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
    dev_advance(*g.d, g.d->gpu.busy);  // the channel ends once the GPU has drawn what it took
    EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
    EXPECT_GT(g.d->gpu.pixelsTouched, 0u);
    EXPECT_LE(g.d->gpu.pixelsTouched, bound);
  }
  {
    DmaRig g;
    for (uint32_t a = 0; a < 0x100; a += 16) g.poke(a, {0x80000000, 0, 0, 0});
    g.w(DmaRig::ch(DMA_GPU, 0), 0);
    g.w(DmaRig::ch(DMA_GPU, 4), 0xFFFFFFFF);
    g.w(DmaRig::ch(DMA_GPU, 8), 0x01000201);
    dev_advance(*g.d, g.d->gpu.busy);
    EXPECT_EQ(g.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u);
    EXPECT_LE(g.d->gpu.pixelsTouched, bound);
  }
}

// A transfer's time: a CPU that runs whenever no channel holds the bus, a cycle at a time, from
// the write that starts the transfer at cycle 0. Gives the cycle the busy bit clears, the one
// the DMA interrupt is raised at, and the cycles the CPU waited.
struct DmaTime {
  uint64_t done = 0, irq = 0, stalled = 0;
};

DmaTime time_transfer(DmaRig& g, unsigned n, uint32_t chcr) {
  g.w(DMA_DICR_OFF, DICR_MASTER | (1u << (16 + n)));
  const uint64_t t0 = g.d->cycles;
  g.w(DmaRig::ch(n, 8), chcr);
  DmaTime t;
  while (g.d->cycles - t0 < 10000000) {
    if (!t.irq && (g.d->irq.stat & (1u << IRQ_DMA))) t.irq = g.d->cycles - t0;
    if (!(g.d->dma.ch[n].chcr & CHCR_BUSY)) break;
    if (g.d->dma.busUntil > g.d->cycles) {
      t.stalled += g.d->dma.busUntil - g.d->cycles;
      dev_advance_to(*g.d, g.d->dma.busUntil);
    } else {
      dev_advance(*g.d, 1);
    }
  }
  t.done = g.d->cycles - t0;
  return t;
}

// The documented rates: the MDEC, GPU and OTC channels a cycle a word in the DRAM's page mode
// plus one for each row of 16 (110h cycles per 100h words), the SPU 420h per 100h, PIO 20 a
// word, the CD-ROM four byte accesses at the drive's sequential time (24 with the kernel's delay
// register). A hold of the bus adds its hand-over (5); a burst is one hold; chopping splits it
// into windows of 2^N words with 2^M CPU cycles between; blocks on request have the device's 4
// cycles between them (the hand-over and the gaps as the console's DMA-chopping captures show).
TEST(Dma, TransfersTakeTheirTimeOnTheBus) {
  const struct {
    const char* name;
    unsigned chan;
    uint32_t chcr, bcr;
    uint64_t done, stalled;
  } cases[] = {
      {"OTC burst of 1024", DMA_OTC, 0x11000002, 1024, 1088 + 5, 1088 + 5},
      {"OTC of 16: one row", DMA_OTC, 0x11000002, 16, 17 + 5, 17 + 5},
      {"OTC of 17: two rows", DMA_OTC, 0x11000002, 17, 19 + 5, 19 + 5},
      {"OTC of 0: 10000h words", DMA_OTC, 0x11000002, 0, 0x11000 + 5, 0x11000 + 5},
      {"CD-ROM burst of 512", DMA_CDROM, 0x11000000, 0x10200, 512 * 24 + 5, 512 * 24 + 5},
      {"CD-ROM chopped, 1 word, 16 cycles", DMA_CDROM, 0x11400100, 512, 512 * 29 + 511 * 16, 512 * 29},
      {"CD-ROM chopped, 1 word, 128 cycles: the CPU gets 32", DMA_CDROM, 0x11700100, 4, 4 * 29 + 3 * 32,
       4 * 29},
      {"CD-ROM chopped, 2 words, 128 cycles: the CPU gets 64", DMA_CDROM, 0x11710100, 4, 2 * 53 + 64, 2 * 53},
      {"CD-ROM chopped, 4 words, 1 cycle, a short last window", DMA_CDROM, 0x11020100, 10,
       2 * (96 + 5) + (48 + 5) + 2, 2 * (96 + 5) + (48 + 5)},
      {"SPU blocks, 4 of 16", DMA_SPU, 0x01000201, 4 << 16 | 16, 4 * (66 + 5) + 3 * 4, 4 * (66 + 5)},
      {"SPU burst chopped, 2 words, 2 cycles", DMA_SPU, 0x01110101, 8, 4 * (9 + 5) + 3 * 2, 4 * (9 + 5)},
      {"SPU blocks: the chopping bit does not chop them", DMA_SPU, 0x01770301, 2 << 16 | 16, 2 * (66 + 5) + 4,
       2 * (66 + 5)},
      {"PIO burst of 10", DMA_PIO, 0x11000000, 10, 200 + 5, 200 + 5},
      {"GPU blocks from VRAM, 2 of 16", DMA_GPU, 0x01000200, 2 << 16 | 16, 2 * (17 + 5) + 4, 2 * (17 + 5)},
  };
  for (const auto& k : cases) {
    DmaRig g;
    g.w(DmaRig::ch(k.chan, 0), 0x10000);
    g.w(DmaRig::ch(k.chan, 4), k.bcr);
    DmaTime t = time_transfer(g, k.chan, k.chcr);
    EXPECT_EQ(t.done, k.done) << k.name;
    EXPECT_EQ(t.irq, k.done) << k.name << ": the interrupt at the completion";
    EXPECT_EQ(t.stalled, k.stalled) << k.name;
  }
}

// The CD-ROM channel reads the drive's bus at the sequential access time its delay register
// gives when the transfer starts: four bytes a word. With the kernel's 00020843h (read delay 4,
// no recovery period) 4 + 2 = 6 a byte, 24 a word; with 00020943h, which most games write (the
// recovery period adds COM0 - 1 = 4), 10 a byte, 40 a word.
TEST(Dma, TheDrivesChannelGoesAtItsDelayRegistersPace) {
  const struct { uint32_t delay, wordCycles; } cases[] = {{0x00020843, 24}, {0x00020943, 40}};
  for (const auto& k : cases) {
    auto con = console_make();
    fw_power_on(*con);
    mem_write32(con->mem, 0xBF801018, k.delay);
    mem_write32(con->mem, 0xBF8010B4, 16);
    const uint64_t start = con->mem.dev.cycles;
    mem_write32(con->mem, 0xBF8010B8, 0x11000000);
    EXPECT_EQ(con->mem.dev.dma.busUntil - start, 16 * k.wordCycles + DMA_GRANT_CYCLES) << std::hex << k.delay;
  }
}

// What the registers hold after a transfer: sync 1 counts its blocks down to zero (MADR past the
// last word), a chopped burst its words (MADR past them, backwards for a backward one); a burst
// without chopping leaves both as written.
TEST(Dma, TransfersCountTheirRegistersDown) {
  const struct {
    const char* name;
    unsigned chan;
    uint32_t chcr, bcr, madr, bcrAfter, madrAfter;
  } cases[] = {
      {"SPU blocks", DMA_SPU, 0x01000201, 3 << 16 | 16, 0x10000, 16, 0x10000 + 3 * 64},
      {"CD-ROM chopped", DMA_CDROM, 0x11400100, 0x10020, 0x20000, 0x10000, 0x20000 + 32 * 4},
      {"SPU chopped backwards", DMA_SPU, 0x01000103, 8, 0x30000, 0, 0x30000 - 8 * 4},
      {"CD-ROM burst", DMA_CDROM, 0x11000000, 0x10020, 0x20000, 0x10020, 0x20000},
  };
  for (const auto& k : cases) {
    DmaRig g;
    g.w(DmaRig::ch(k.chan, 0), k.madr);
    g.w(DmaRig::ch(k.chan, 4), k.bcr);
    g.w(DmaRig::ch(k.chan, 8), k.chcr);
    g.finish();
    EXPECT_EQ(g.r(DmaRig::ch(k.chan, 4)), k.bcrAfter) << k.name;
    EXPECT_EQ(g.r(DmaRig::ch(k.chan, 0)), k.madrAfter) << k.name;
  }
}

// A linked list: each entry its header and words at the GPU's rate with the hand-over, the CPU
// running 12 cycles between two entries (a self-referencing empty list slows the console's CPU
// by (7 + 12) / 12, as measured). A list that points at itself is walked for as long as the
// transfer runs and ends only when the program stops it.
TEST(Dma, LinkedListEntriesAndTheCpuBetweenThem) {
  DmaRig g;
  g.poke(0x1000, {0x00001010});
  g.poke(0x1010, {0x02001020, 0xE1000000, 0xE2000000});
  g.poke(0x1020, {0x00FFFFFF});
  g.w(DmaRig::ch(DMA_GPU, 0), 0x1000);
  DmaTime t = time_transfer(g, DMA_GPU, 0x01000401);
  // Each entry a burst of its own: a header alone 2 cycles (a word and its row), a header and
  // 2 words 4, and each a hand-over.
  EXPECT_EQ(t.stalled, 2u + 4 + 2 + 3 * 5);
  EXPECT_EQ(t.done, 2u + 4 + 2 + 3 * 5 + 2 * DMA_LIST_GAP_CYCLES);

  DmaRig s;
  s.poke(0x2000, {0x00002000});
  s.w(DmaRig::ch(DMA_GPU, 0), 0x2000);
  s.w(DmaRig::ch(DMA_GPU, 8), 0x01000401);
  dev_advance(*s.d, 100000);
  EXPECT_NE(s.r(DmaRig::ch(DMA_GPU, 8)) & CHCR_BUSY, 0u) << "still walking";
  s.w(DmaRig::ch(DMA_GPU, 8), 0);
  EXPECT_FALSE(dma_in_flight(s.d->dma));
}

// Two channels waiting together for the bus (behind an OTC burst): the lower DPCR priority
// value goes first (CD-ROM 4 before SPU 5 as after reset), then their windows take turns.
TEST(Dma, PriorityOrdersChannelsWaitingTogether) {
  for (bool spuFirst : {false, true}) {
    DmaRig g;
    if (spuFirst) g.w(DMA_DPCR_OFF, 0x07654321 & ~0x00070000u);  // SPU priority 0
    g.w(DmaRig::ch(DMA_OTC, 0), 0x8000);
    g.w(DmaRig::ch(DMA_OTC, 4), 1000);
    g.w(DmaRig::ch(DMA_CDROM, 4), 8);
    g.w(DmaRig::ch(DMA_SPU, 4), 8);
    g.w(DmaRig::ch(DMA_OTC, 8), 0x11000002);
    g.w(DmaRig::ch(DMA_CDROM, 8), 0x11000100);  // windows of one word, a cycle between
    g.w(DmaRig::ch(DMA_SPU, 8), 0x01000101);
    unsigned first = 7;
    for (int i = 0; i < 100000 && first == 7; i++) {
      dev_advance(*g.d, 1);
      if (!(g.d->dma.ch[DMA_CDROM].chcr & CHCR_BUSY)) first = DMA_CDROM;
      if (!(g.d->dma.ch[DMA_SPU].chcr & CHCR_BUSY)) first = DMA_SPU;
    }
    EXPECT_EQ(first, spuFirst ? unsigned(DMA_SPU) : unsigned(DMA_CDROM))
        << (spuFirst ? "SPU first" : "CD-ROM first");
  }
}

TEST(Dma, OtherChannelsCompleteAndTheMasterFlag) {
  DmaRig g;
  // Channels 0 and 1 wait for the MDEC instead (tests/test_mdec.cpp).
  for (unsigned n : {3u, 4u, 5u}) {
    g.w(DMA_DICR_OFF, DICR_MASTER | 0x7F0000);
    g.w(DmaRig::ch(n, 8), 0x11000200);
    EXPECT_EQ(g.r(DmaRig::ch(n, 8)) & CHCR_TRIGGER, 0u) << n << ": cleared as the transfer begins";
    g.finish();
    EXPECT_EQ(g.r(DmaRig::ch(n, 8)) & CHCR_BUSY, 0u) << n;
    EXPECT_NE(g.r(DMA_DICR_OFF) & (1u << (24 + n)), 0u) << n;
    g.w(DMA_DICR_OFF, 0x7F000000);  // acknowledge everything, disable
  }
  const struct {
    const char* name;
    uint32_t write, flagged;
  } cases[] = {
      {"force", DICR_FORCE, DICR_IRQ},
      {"enabled but no flag", DICR_MASTER | 0x7F0000, 0},
      {"nothing", 0, 0},
  };
  for (const auto& k : cases) {
    g.w(DMA_DICR_OFF, k.write);
    EXPECT_EQ(g.r(DMA_DICR_OFF) & DICR_IRQ, k.flagged) << k.name;
  }
  EXPECT_EQ(g.r(DMA_DPCR_OFF), 0x07654321u);
}

// ---- SIO0 and the pad ----

struct SioRig {
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  SioRig() { dev_reset(*d, false); }
  uint8_t send(uint8_t b) {
    dev_write(*d, nullptr, SIO_DATA_OFF, b, 1);
    return uint8_t(dev_read(*d, SIO_DATA_OFF, 1));
  }
  void ctrl(uint32_t v) { dev_write(*d, nullptr, SIO_CTRL_OFF, v, 2); }
};

TEST(Sio, DigitalPadExchangeWithAcknowledges) {
  SioRig s;
  s.d->sio.buttons = PAD_START | PAD_CROSS;
  s.d->irq.mask = 0x7FF;
  s.ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ);
  const struct {
    uint8_t tx, rx;
    bool ack;
  } bytes[] = {{0x01, 0xFF, true}, {0x42, 0x41, true},  {0x00, 0x5A, true},
               {0x00, 0xF7, true}, {0x00, 0xBF, false}, {0x00, 0xFF, false}};
  int i = 0;
  for (const auto& k : bytes) {
    EXPECT_EQ(s.send(k.tx), k.rx) << "byte " << i;
    EXPECT_EQ(s.d->irq.stat, 0u) << "byte " << i << ": the acknowledge comes later";
    dev_advance(*s.d, SIO_ACK_DELAY);
    EXPECT_EQ((s.d->irq.stat >> IRQ_PAD) & 1, k.ack ? 1u : 0u) << "byte " << i;
    EXPECT_EQ((dev_read(*s.d, SIO_STAT_OFF, 4) & SIO_STAT_IRQ) != 0, k.ack) << "byte " << i;
    s.d->irq.stat = 0;
    s.ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ | SIO_CTRL_ACK);
    EXPECT_EQ(dev_read(*s.d, SIO_STAT_OFF, 4) & SIO_STAT_IRQ, 0u) << "byte " << i;
    i++;
  }
  // Deselecting starts a new exchange.
  s.ctrl(0);
  s.ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT);
  EXPECT_EQ(s.send(0x01), 0xFF);
  EXPECT_EQ(s.send(0x42), 0x41);
}

TEST(Sio, AcknowledgeIsAPulseAndItsInterruptStays) {
  // A driver that waits in its interrupt handler for /ACK to go high again (JOY_STAT bit 7)
  // before it acknowledges the interrupt must see it go high, whether the clock reaches the
  // pulse's end in one step or in many.
  for (uint64_t step : {uint64_t(1), uint64_t(17), SIO_ACK_DELAY + SIO_ACK_PULSE}) {
    SioRig s;
    s.ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ);
    s.send(0x01);
    uint64_t low = 0, t = 0;
    for (; t < SIO_ACK_DELAY + SIO_ACK_PULSE; t += step) {
      dev_advance(*s.d, step);
      if (dev_read(*s.d, SIO_STAT_OFF, 4) & SIO_STAT_ACK_LOW) low += step;
    }
    uint32_t stat = dev_read(*s.d, SIO_STAT_OFF, 4);
    EXPECT_EQ(stat & SIO_STAT_ACK_LOW, 0u) << "step " << step << ": high again";
    EXPECT_NE(stat & SIO_STAT_IRQ, 0u) << "step " << step << ": the interrupt bit waits for its acknowledge";
    EXPECT_EQ((s.d->irq.stat >> IRQ_PAD) & 1, 1u) << "step " << step;
    if (step == 1) {
      EXPECT_EQ(low, SIO_ACK_PULSE) << "low for one bit of the clock";
    }
  }
}

TEST(Sio, NothingAnswersOnPortTwoOrAsAMemoryCard) {
  const struct {
    const char* name;
    uint32_t ctrl;
    uint8_t first;
  } cases[] = {
      {"port 2", SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_PORT2 | SIO_CTRL_ACK_IRQ, 0x01},
      {"memory card", SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ, 0x81},
      {"not selected", SIO_CTRL_TX_ENABLE | SIO_CTRL_ACK_IRQ, 0x01},
  };
  for (const auto& k : cases) {
    SioRig s;
    s.ctrl(k.ctrl);
    EXPECT_EQ(s.send(k.first), 0xFF) << k.name;
    EXPECT_EQ(s.send(0x42), 0xFF) << k.name;
    dev_advance(*s.d, SIO_ACK_DELAY * 2);
    EXPECT_EQ(s.d->irq.stat, 0u) << k.name;
  }
}

TEST(Sio, ButtonNames) {
  const struct {
    const char* text;
    bool ok;
    uint16_t buttons;
  } cases[] = {
      {"none", true, 0},
      {"start,cross", true, PAD_START | PAD_CROSS},
      {"select,square", true, 0x8001},
      {"up,right,down,left", true, 0x00F0},
      {"l1,l2,r1,r2,l3,r3,triangle,circle", true, 0x3F06},
      {"start,", false, 0},
      {"bogus", false, 0},
      {"START", false, 0},
  };
  for (const auto& k : cases) {
    uint16_t b = 0x1234;
    EXPECT_EQ(pad_parse_buttons(k.text, &b), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(b, k.buttons) << k.text;
    }
  }
}

}  // namespace

// ---- the kernel's pad service ----

namespace {

TEST(PadService, BuffersFilledWhileStartedWithinTheirSizes) {
  auto m = std::make_unique<Memory>();
  PadService p;
  mem_write32(*m, 0x80001000, 0x55555555);
  mem_write32(*m, 0x80001004, 0x55555555);
  mem_write32(*m, 0x80002000, 0x55555555);
  pad_init(p, *m, 0x80001000, 34, 0x80002000, 2);
  EXPECT_EQ(mem_read32(*m, 0x80001000), 0x555555FFu) << "no pad until the first blank";
  pad_vblank(p, *m, PAD_UP);
  EXPECT_EQ(mem_read32(*m, 0x80001000), 0x555555FFu) << "not started";
  pad_start(p);
  pad_vblank(p, *m, PAD_UP | PAD_SQUARE);
  EXPECT_EQ(mem_read32(*m, 0x80001000), 0x7FEF4100u);
  EXPECT_EQ(mem_read32(*m, 0x80001004), 0x55555555u);
  EXPECT_EQ(mem_read32(*m, 0x80002000), 0x555555FFu) << "port 2 is empty";
  pad_init(p, *m, 0x80001000, 2, 0, 0);  // a short buffer, no second one
  pad_vblank(p, *m, 0);
  EXPECT_EQ(mem_read32(*m, 0x80001000), 0x7FEF4100u);
  pad_stop(p);
  pad_vblank(p, *m, PAD_START);
  EXPECT_EQ(mem_read32(*m, 0x80001000), 0x7FEF4100u);
}

}  // namespace

// ---- the devices and the CPU ----

namespace {

// An ordering-table clear over code that already ran decoded: the next run sees the words the
// transfer wrote, not the decoded old ones.
TEST(DevicesAndCpu, DmaIntoRamForgetsDecodedCode) {
  auto con = std::make_unique<Console>();
  dev_reset(con->mem.dev, false);
  // 0x80010004: addiu v0, zero, 1; jr ra; nop. A clear of two entries from 0x10004 writes the
  // link 0x00010000 (sll zero, at, 0: it does nothing) over the addiu.
  mem_write32(con->mem, 0x80010004, 0x24020001);
  mem_write32(con->mem, 0x80010008, 0x03E00008);
  mem_write32(con->mem, 0x8001000C, 0x00000000);
  mem_write32(con->mem, 0x80020000, 0x0000000D);  // the return lands on a break
  for (int pass = 0; pass < 2; pass++) {
    cpu_start(con->cpu, 0x80010004);
    con->cpu.r[2] = 7;
    con->cpu.r[31] = 0x80020000;
    StopInfo s;
    for (int slice = 0; slice < 10 && s.kind == StopKind::None; slice++) {
      con->mem.dev.yield = false;  // what the runner does between slices
      s = cpu_run(con->cpu, con->mem, 100);
    }
    ASSERT_EQ(s.kind, StopKind::Break) << "pass " << pass;
    if (pass == 0) {
      EXPECT_EQ(con->cpu.r[2], 1u);
      mem_write32(con->mem, 0x1F8010E0, 0x80010004);
      mem_write32(con->mem, 0x1F8010E4, 2);
      mem_write32(con->mem, 0x1F8010E8, 0x11000002);
      ASSERT_EQ(mem_read32(con->mem, 0x80010004), 0x00010000u);
    } else {
      EXPECT_EQ(con->cpu.r[2], 7u) << "the decoded addiu ran again";
    }
  }
}

TEST(DevicesAndCpu, TheVerticalBlankInterruptsTheCpuWhenEnabled) {
  const struct {
    const char* name;
    uint32_t mask, sr;
    bool taken;
  } cases[] = {
      {"enabled", 1u << IRQ_VBLANK, 0x00000401, true},
      {"masked in I_MASK", 1u << IRQ_TIMER0, 0x00000401, false},
      {"IM2 clear", 1u << IRQ_VBLANK, 0x00000001, false},
      {"interrupts off", 1u << IRQ_VBLANK, 0x00000400, false},
  };
  for (const auto& k : cases) {
    auto con = std::make_unique<Console>();
    dev_reset(con->mem.dev, false);
    mem_write32(con->mem, 0x80010000, 0x1000FFFF);  // b . (with its delay slot)
    mem_write32(con->mem, 0x80010004, 0x00000000);
    mem_write32(con->mem, 0x1F801074, k.mask);
    cpu_start(con->cpu, 0x80010000);
    con->cpu.cop0[COP0_SR] = k.sr;
    uint64_t total = 0, ran = 0;
    StopInfo s;
    while (total < 2 * FRAME_CYCLES_NTSC) {
      s = fw_cpu_slice(*con, 2 * FRAME_CYCLES_NTSC - total, &ran);
      total += ran;
      if (s.kind != StopKind::None) break;
    }
    if (k.taken) {
      ASSERT_EQ(s.kind, StopKind::Exception) << k.name;
      EXPECT_EQ(s.code, unsigned(EXC_INT)) << k.name;
      EXPECT_EQ(con->cpu.cycles, gpu_frame_cycles(con->mem.dev.gpu) * VISIBLE_LINES_NTSC / LINES_NTSC)
          << k.name;
      EXPECT_NE(con->cpu.cop0[COP0_CAUSE] & CAUSE_IP2, 0u) << k.name;
    } else {
      EXPECT_EQ(s.kind, StopKind::None) << k.name;
      EXPECT_EQ(total, 2 * FRAME_CYCLES_NTSC) << k.name;
    }
  }
}

}  // namespace
