// The console's memory map as the firmware and the CPU see it.
#include <gtest/gtest.h>

#include <memory>

#include "sim/cpu_memory.h"
#include "sim/machine.h"

namespace {

struct AliasCase {
  const char* name;
  uint32_t write, read;  // a byte written at one address appears at the other
};

constexpr AliasCase kAliases[] = {
    {"KSEG0 and KUSEG", 0x80000010, 0x00000010},
    {"KSEG0 and KSEG1", 0x80000010, 0xA0000010},
    {"RAM mirrored at 2 MiB", 0x801FFFFF, 0x003FFFFF},
    {"RAM mirrored at 6 MiB", 0x00000020, 0xA0600020},
    {"top of the last mirror", 0x801FFFF0, 0x807FFFF0},
    {"board memory in KSEG1", 0x1F000000, 0xBF000000},
    {"board memory end in KSEG0", 0x1F00FFFF, 0x9F00FFFF},
    {"scratchpad", 0x1F800000, 0x9F800000},
    {"scratchpad end", 0x1F8003FF, 0xBF8003FF},
    {"hardware registers", 0x1F801000, 0xBF801000},
    {"hardware registers end", 0x1F802FFF, 0x9F802FFF},
};

TEST(MemoryMap, Aliases) {
  for (const AliasCase& k : kAliases) {
    auto m = std::make_unique<Memory>();
    mem_write8(*m, k.write, 0xA5);
    EXPECT_EQ(mem_read8(*m, k.read), 0xA5) << k.name;
  }
}

constexpr uint32_t kUnmapped[] = {
    0x00800000,  // past the RAM mirrors
    0x1EFFFFFF,  // below the board memory
    0x1F010000,  // past the board memory
    0x1F800400,  // past the scratchpad
    0x1F803000,  // past the hardware registers
    0x1FC80000,  // past the ROM
    0x20000000 + 0x00800000,
    0xFFFE0134,  // next to the cache control register
    0xC0000000,  // KSEG2 never reaches RAM
};

TEST(MemoryMap, UnmappedReadsZeroAndDropsWrites) {
  for (uint32_t a : kUnmapped) {
    auto m = std::make_unique<Memory>();
    mem_write8(*m, a, 0x5A);
    mem_write32(*m, a & ~3u, 0x5A5A5A5A);
    EXPECT_EQ(mem_read8(*m, a), 0) << std::hex << a;
    EXPECT_EQ(mem_read32(*m, a & ~3u), 0u) << std::hex << a;
    // Nothing landed anywhere else either.
    for (uint8_t b : m->ram) ASSERT_EQ(b, 0) << std::hex << a;
    for (uint8_t b : m->board) ASSERT_EQ(b, 0) << std::hex << a;
    for (uint8_t b : m->scratch) ASSERT_EQ(b, 0) << std::hex << a;
    for (uint8_t b : m->hw) ASSERT_EQ(b, 0) << std::hex << a;
  }
}

TEST(MemoryMap, RomIsReadOnlyToWritesButFilledThroughMemRom) {
  auto m = std::make_unique<Memory>();
  mem_rom(*m)[0x129] = 'V';
  mem_rom(*m)[ROM_SIZE - 1] = 0x77;
  EXPECT_EQ(mem_read8(*m, 0xBFC00129), 'V');
  EXPECT_EQ(mem_read8(*m, 0x9FC00129), 'V');
  EXPECT_EQ(mem_read8(*m, 0x1FC7FFFF), 0x77);
  mem_write8(*m, 0xBFC00129, 'X');
  mem_write32(*m, 0xBFC00128, 0);
  EXPECT_EQ(mem_read8(*m, 0xBFC00129), 'V');
}

TEST(MemoryMap, WordsAreLittleEndian) {
  auto m = std::make_unique<Memory>();
  mem_write32(*m, 0x80001000, 0x44332211);
  EXPECT_EQ(mem_read8(*m, 0x80001000), 0x11);
  EXPECT_EQ(mem_read8(*m, 0x80001003), 0x44);
  EXPECT_EQ(mem_read32(*m, 0x80001001), 0x00443322u);  // no alignment check
  mem_write32(*m, 0x1F801C12, 0xDDCCBBAA);             // unaligned in the hardware registers
  EXPECT_EQ(mem_read32(*m, 0x1F801C10), 0xBBAA0000u);
  EXPECT_EQ(mem_read32(*m, 0x1F801C14), 0x0000DDCCu);
}

// The cache-control register keeps what is written, byte lanes included, from its reset value
// on; the GPU status register is the GPU's, through every segment.
TEST(MemoryMap, CacheControlAndGpuStatus) {
  auto m = std::make_unique<Memory>();
  EXPECT_EQ(mem_read32(*m, CACHE_CONTROL_ADDR), 0x0001E988u) << "the value the kernel leaves";
  mem_write32(*m, CACHE_CONTROL_ADDR, 0x00000804);
  EXPECT_EQ(mem_read32(*m, CACHE_CONTROL_ADDR), 0x00000804u);
  mem_write8(*m, CACHE_CONTROL_ADDR + 2, 0x12);
  EXPECT_EQ(mem_read32(*m, CACHE_CONTROL_ADDR), 0x00120804u);
  EXPECT_EQ(mem_read8(*m, CACHE_CONTROL_ADDR + 1), 0x08);
  for (uint32_t b : m->ram) ASSERT_EQ(b, 0);

  const uint32_t gpuStatus[] = {0x1F801814, 0x9F801814, 0xBF801814};
  for (uint32_t a : gpuStatus) {
    auto g = std::make_unique<Memory>();
    EXPECT_EQ(mem_read32(*g, a) & 0x14800000u, 0x14800000u) << std::hex << a << ": ready, display off";
    EXPECT_EQ(mem_read8(*g, a + 3) & 0x14, 0x14) << std::hex << a;
    EXPECT_EQ(mem_read16(*g, a + 2) & 0x1480, 0x1480) << std::hex << a;
    mem_write32(*g, a, 0x03000000);  // GP1: display on
    EXPECT_EQ(mem_read32(*g, a) & 0x14800000u, 0x14000000u) << std::hex << a;
  }
}

struct StraddleCase {
  const char* name;
  uint32_t addr;      // a word access that crosses a region edge
  uint32_t expected;  // what reads back after writing 0xDDCCBBAA there
};

constexpr StraddleCase kStraddles[] = {
    {"board memory into unmapped space", 0x1F00FFFE, 0x0000BBAA},
    {"RAM end into its mirror", 0x801FFFFE, 0xDDCCBBAA},
    {"last mirror into unmapped space", 0x007FFFFD, 0x00CCBBAA},
    {"unmapped space into the scratchpad", 0x1F7FFFFF, 0xDDCCBB00},
};

TEST(MemoryMap, WordsAcrossRegionEdges) {
  for (const StraddleCase& k : kStraddles) {
    auto m = std::make_unique<Memory>();
    mem_write32(*m, k.addr, 0xDDCCBBAA);
    EXPECT_EQ(mem_read32(*m, k.addr), k.expected) << k.name;
  }
  auto m = std::make_unique<Memory>();
  mem_write32(*m, 0x801FFFFE, 0xDDCCBBAA);
  EXPECT_EQ(mem_read8(*m, 0x80000000), 0xCC) << "the RAM wraps into its start";
}

}  // namespace
