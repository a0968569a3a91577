// The console's memory as the loaders see it: where an executable may be loaded and where a raw
// image may go, so that a file naming a place past the memory is refused before anything is
// sent.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemoryRegion {
  uint32_t base, size;
};

// Where executables are loaded: the 8 MiB RAM window (2 MiB fitted, the rest its mirrors or a
// development unit's extra RAM) through KUSEG, KSEG0 and KSEG1, and the 1 KiB scratchpad
// through KUSEG and KSEG0 (KSEG1 does not reach it).
constexpr MemoryRegion PROGRAM_MEMORY[] = {
    {0x00000000, 0x800000}, {0x80000000, 0x800000}, {0xA0000000, 0x800000},
    {0x1F800000, 0x400},    {0x9F800000, 0x400},
};

// Where a raw image may go: the program memory above, and also the board's memory, the
// hardware registers and the ROM, through each segment that reaches them.
constexpr MemoryRegion RAW_MEMORY[] = {
    {0x00000000, 0x800000}, {0x80000000, 0x800000}, {0xA0000000, 0x800000}, {0x1F800000, 0x400},
    {0x9F800000, 0x400},    {0x1F000000, 0x10000},  {0x9F000000, 0x10000},  {0xBF000000, 0x10000},
    {0x1F801000, 0x2000},   {0x9F801000, 0x2000},   {0xBF801000, 0x2000},   {0x1FC00000, 0x80000},
    {0x9FC00000, 0x80000},  {0xBFC00000, 0x80000},
};

// Bytes from address to the end of the region it lies in; 0 for an address in none.
template <size_t N>
constexpr uint32_t room_at(const MemoryRegion (&regions)[N], uint32_t address) {
  for (const MemoryRegion& r : regions)
    if (address - r.base < r.size) return r.size - (address - r.base);
  return 0;
}

// True when length bytes from address lie in one region; nothing (length 0) fits anywhere.
template <size_t N>
constexpr bool fits_in(const MemoryRegion (&regions)[N], uint32_t address, uint32_t length) {
  return length == 0 || length <= room_at(regions, address);
}
