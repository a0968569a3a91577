// What the console's bus makes the CPU wait: the cycles of a load by region and width (the RAM,
// the scratchpad, the on-chip registers, and the regions that the memory-control delay/size
// registers at 0x1F801008-0x1F801020 time), the cost of fetching code the instruction cache does
// not hold, and the values the kernel leaves in those registers.
#pragma once
#include <cstdint>

struct Memory;

namespace bus {

// A load from RAM: the 6 cycles of its access time and the one that issues it.
constexpr uint32_t RAM_LOAD_CYCLES = 7;
// An instruction fetched from RAM around the cache (KSEG1): one RAM access.
constexpr uint32_t RAM_FETCH_CYCLES = 6;
// A line fill of the instruction cache: one RAM access for the first word, then one cycle for
// each further word of the burst.
constexpr uint32_t ICACHE_FILL_FIRST = 6;

// The cycles a load of size bytes (1, 2 or 4) at addr keeps the CPU, its own issue cycle
// included. RAM is RAM_LOAD_CYCLES.
uint32_t load_cycles(const Memory& m, uint32_t addr, unsigned size);
// The cycles of fetching an instruction at pc outside the cache (KSEG1 RAM, the ROM).
uint32_t fetch_cycles(const Memory& m, uint32_t pc);
// The first and the sequential access time (in cycles) of an access through a delay/size
// register's value with the common delays com, for reads or writes; exposed for the tests.
void access_times(uint32_t delaySize, uint32_t com, bool write, uint32_t* first, uint32_t* seq);
// The CD-ROM DMA channel's cycles a word: the drive's bus in sequential accesses (four on its
// 8-bit bus, two on a 16-bit one) as its delay register times reads: 24 with the kernel's value.
uint32_t cdrom_dma_word_cycles(const Memory& m);
// The memory-control registers as the kernel leaves them after power-on.
void reset_memory_control(Memory& m);

}  // namespace bus
