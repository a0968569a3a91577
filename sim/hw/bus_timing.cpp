// The bus's wait states: loads by region and width, the delay/size registers' access times, and
// the fetch of code from outside the cache.
#include "sim/hw/bus_timing.h"

#include <cstring>

#include "sim/machine.h"

namespace bus {
namespace {

// The memory-control registers, as offsets into the hardware registers.
constexpr uint32_t EXP1_BASE_REG = 0x000, EXP2_BASE_REG = 0x004;
constexpr uint32_t EXP1_DELAY = 0x008, EXP3_DELAY = 0x00C, ROM_DELAY = 0x010, SPU_DELAY = 0x014;
constexpr uint32_t CDROM_DELAY = 0x018, EXP2_DELAY = 0x01C, COM_DELAY = 0x020, RAM_SIZE_REG = 0x060;

// The on-chip registers (interrupt controller, DMA, counters, SIO, MDEC and the rest): one
// decoder answers them all in the same time.
constexpr uint32_t IO_LOAD_CYCLES = 5;
constexpr uint32_t SCRATCH_LOAD_CYCLES = 1;

uint32_t reg32(const Memory& m, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, m.hw.data() + off, 4);
  return v;
}

// The delay/size register that times a physical address outside RAM, or ~0u for none.
uint32_t delay_register(uint32_t p) {
  if (p >= 0x1F000000 && p < 0x1F800000) return EXP1_DELAY;
  if (p >= 0x1F801800 && p < 0x1F801810) return CDROM_DELAY;
  if (p >= 0x1F801C00 && p < 0x1F802000) return SPU_DELAY;  // the SPU and the 200h bytes after it
  if (p >= 0x1F802000 && p < 0x1F804000) return EXP2_DELAY;
  if (p >= 0x1FA00000 && p < 0x1FC00000) return EXP3_DELAY;
  if (p >= 0x1FC00000 && p < 0x20000000) return ROM_DELAY;
  return ~0u;
}

}  // namespace

void access_times(uint32_t ds, uint32_t com, bool write, uint32_t* first, uint32_t* seq) {
  // The documented rule: the COM0 recovery and COM2 floating periods lengthen every access
  // where the register uses them, COM3's strobe delay sets a floor, and the access time (the
  // register's read or write delay) comes on top of two cycles of the bus's own.
  int32_t com0 = int32_t(com & 15), com2 = int32_t((com >> 8) & 15), com3 = int32_t((com >> 12) & 15);
  int32_t f = 0, s = 0, floor = 0;
  if (ds & (1u << 8)) {
    f += com0 - 1;
    s += com0 - 1;
  }
  if (ds & (1u << 10)) {
    f += com2;
    s += com2;
  }
  if (ds & (1u << 11)) floor = com3;
  if (f < 6) f += 1;
  int32_t access = int32_t(write ? ds & 15 : (ds >> 4) & 15);
  f += access + 2;
  s += access + 2;
  if (f < floor + 6) f = floor + 6;
  if (s < floor + 2) s = floor + 2;
  *first = uint32_t(f);
  *seq = uint32_t(s);
}

uint32_t load_cycles(const Memory& m, uint32_t addr, unsigned size) {
  if (addr >= 0xC0000000) return IO_LOAD_CYCLES;  // the cache-control register
  uint32_t p = addr & 0x1FFFFFFF;
  if (p < 0x00800000) return RAM_LOAD_CYCLES;
  if (p >= SCRATCH_BASE && p < SCRATCH_BASE + SCRATCH_SIZE) return SCRATCH_LOAD_CYCLES;
  uint32_t reg = delay_register(p);
  if (reg == ~0u) return IO_LOAD_CYCLES;
  uint32_t ds = reg32(m, reg), first, seq;
  access_times(ds, reg32(m, COM_DELAY), false, &first, &seq);
  // A 16-bit bus takes a word in two accesses, an 8-bit one takes a halfword in two and a word
  // in four, the later ones at the sequential time.
  bool wide = (ds & (1u << 12)) != 0;
  uint32_t parts = size == 4 ? (wide ? 2 : 4) : size == 2 ? (wide ? 1 : 2) : 1;
  return 1 + first + (parts - 1) * seq;
}

uint32_t cdrom_dma_word_cycles(const Memory& m) {
  uint32_t ds = reg32(m, CDROM_DELAY), first, seq;
  access_times(ds, reg32(m, COM_DELAY), false, &first, &seq);
  return (ds & (1u << 12) ? 2 : 4) * seq;
}

uint32_t fetch_cycles(const Memory& m, uint32_t pc) {
  uint32_t p = pc & 0x1FFFFFFF;
  if (p < 0x00800000) return RAM_FETCH_CYCLES;
  return load_cycles(m, pc, 4) - 1;
}

void reset_memory_control(Memory& m) {
  const struct {
    uint32_t off, value;
  } regs[] = {
      {EXP1_BASE_REG, 0x1F000000}, {EXP2_BASE_REG, 0x1F802000}, {EXP1_DELAY, 0x0013243F},
      {EXP3_DELAY, 0x00003022},    {ROM_DELAY, 0x0013243F},     {SPU_DELAY, 0x200931E1},
      {CDROM_DELAY, 0x00020843},   {EXP2_DELAY, 0x00070777},    {COM_DELAY, 0x00031125},
      {RAM_SIZE_REG, 0x00000B88},
  };
  for (const auto& r : regs) std::memcpy(m.hw.data() + r.off, &r.value, 4);
}

}  // namespace bus
