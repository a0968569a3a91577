// The console's memory map: RAM and its mirrors, the board's memory, the scratchpad, the
// hardware registers (the devices' registers go to them, sim/hw/devices.h; the others are plain
// storage that reads back what was written), the cache-control register and the ROM. Every write
// to RAM lets the interpreter forget what it decoded from the written word.
#include <cstring>

#include "sim/cpu/memory_access.h"
#include "sim/hw/bus_timing.h"
#include "sim/machine.h"

namespace {

constexpr uint32_t KSEG2_BASE = 0xC0000000;
constexpr uint32_t PHYS_MASK = 0x1FFFFFFF;
constexpr uint32_t RAM_WINDOW = 0x800000;  // the 2 MiB repeat up to here

// The bytes behind [addr, addr + len) when they all lie in one region, else nullptr. writable
// is cleared for the ROM.
template <class Mem>
auto region(Mem& m, uint32_t addr, uint32_t len, bool* writable) -> decltype(m.ram.data()) {
  *writable = true;
  if (addr >= KSEG2_BASE) return nullptr;  // cache control and the rest of KSEG2: reads 0, writes dropped
  uint32_t p = addr & PHYS_MASK;
  if (p < RAM_WINDOW) {
    uint32_t off = p & (RAM_SIZE - 1);
    return off + len <= RAM_SIZE ? m.ram.data() + off : nullptr;
  }
  struct Area {
    uint32_t base, size;
    decltype(m.ram.data()) data;
    bool writable;
  };
  const Area areas[] = {
      {BOARD_BASE, BOARD_SIZE, m.board.data(), true},
      {SCRATCH_BASE, SCRATCH_SIZE, m.scratch.data(), true},
      {HWREG_BASE, HWREG_SIZE, m.hw.data(), true},
      {ROM_BASE, ROM_SIZE, m.rom.data(), false},
  };
  for (const Area& a : areas) {
    if (p - a.base < a.size) {
      if (p - a.base + len > a.size) return nullptr;
      *writable = a.writable;
      return a.data + (p - a.base);
    }
  }
  return nullptr;
}

// One byte of the cache-control register, by virtual address; false for every other address.
bool special_read8(const Memory& m, uint32_t addr, uint8_t* v) {
  if ((addr & ~3u) != CACHE_CONTROL_ADDR) return false;
  *v = uint8_t(m.cacheControl >> (8 * (addr & 3)));
  return true;
}

bool is_special(uint32_t addr) { return (addr & ~3u) == CACHE_CONTROL_ADDR; }

uint32_t read_n(const Memory& m, uint32_t addr, uint32_t len) {
  bool w;
  if (!is_special(addr) && !is_special(addr + len - 1)) {
    if (const uint8_t* p = region(m, addr, len, &w)) {
      uint32_t v = 0;
      std::memcpy(&v, p, len);
      return v;
    }
  }
  // Unmapped, a special register, or an access that straddles two regions: byte by byte.
  uint32_t v = 0;
  for (uint32_t i = 0; i < len; i++) {
    uint8_t b8;
    if (!special_read8(m, addr + i, &b8)) {
      const uint8_t* b = region(m, addr + i, 1, &w);
      b8 = b ? *b : 0;
    }
    v |= uint32_t(b8) << (8 * i);
  }
  return v;
}

void write_n(Memory& m, uint32_t addr, uint32_t v, uint32_t len) {
  bool w;
  if (!is_special(addr) && !is_special(addr + len - 1)) {
    if (uint8_t* p = region(m, addr, len, &w)) {
      if (!w) return;
      if (p >= m.ram.data() && p < m.ram.data() + RAM_SIZE)
        for (uint32_t i = 0; i < len; i++) mem_note_ram_write(m, uint32_t(p - m.ram.data()) + i);
      std::memcpy(p, &v, len);
      return;
    }
  }
  for (uint32_t i = 0; i < len; i++) {
    uint32_t a = addr + i;
    uint8_t b8 = uint8_t(v >> (8 * i));
    if ((a & ~3u) == CACHE_CONTROL_ADDR) {
      uint32_t sh = 8 * (a & 3);
      m.cacheControl = (m.cacheControl & ~(0xFFu << sh)) | (uint32_t(b8) << sh);
      continue;
    }
    uint8_t* b = region(m, a, 1, &w);
    if (!b || !w) continue;
    if (b >= m.ram.data() && b < m.ram.data() + RAM_SIZE) mem_note_ram_write(m, uint32_t(b - m.ram.data()));
    *b = b8;
  }
}

// The device register offset an access reaches, or -1 for none.
int64_t device_offset(uint32_t addr) {
  uint32_t off = (addr & PHYS_MASK) - HWREG_BASE;
  if (addr >= KSEG2_BASE || off >= HWREG_SIZE || !dev_owns(off)) return -1;
  return off;
}

// A device register write; a DMA transfer it starts into RAM may land over decoded code.
void device_store(Memory& m, uint32_t off, uint32_t v, unsigned size) {
  if (off == DMA_BASE_OFF + 0x10 * DMA_CDROM + 8) m.dev.dma.cdromWordCycles = bus::cdrom_dma_word_cycles(m);
  if (dev_write(m.dev, m.ram.data(), off, v, size)) mem_code_forget(m);
}

}  // namespace

uint8_t mem_read8(const Memory& m, uint32_t addr) {
  if (mem_is_ram(addr)) return m.ram[mem_ram_offset(addr)];
  if (int64_t off = device_offset(addr); off >= 0) return uint8_t(dev_read(m.dev, uint32_t(off), 1));
  return uint8_t(read_n(m, addr, 1));
}

void mem_write8(Memory& m, uint32_t addr, uint8_t v) {
  if (mem_is_ram(addr)) {
    mem_note_ram_write(m, mem_ram_offset(addr));
    m.ram[mem_ram_offset(addr)] = v;
    return;
  }
  if (int64_t off = device_offset(addr); off >= 0) {
    device_store(m, uint32_t(off), v, 1);
    return;
  }
  write_n(m, addr, v, 1);
}

uint16_t mem_read16(const Memory& m, uint32_t addr) {
  if (mem_is_ram(addr) && (addr & 1) == 0) return ram_read16(m.ram.data(), mem_ram_offset(addr));
  if (int64_t off = device_offset(addr); off >= 0) return uint16_t(dev_read(m.dev, uint32_t(off), 2));
  return uint16_t(read_n(m, addr, 2));
}

void mem_write16(Memory& m, uint32_t addr, uint16_t v) {
  if (mem_is_ram(addr) && (addr & 1) == 0) {
    mem_note_ram_write(m, mem_ram_offset(addr));
    ram_write16(m.ram.data(), mem_ram_offset(addr), v);
    return;
  }
  if (int64_t off = device_offset(addr); off >= 0) {
    device_store(m, uint32_t(off), v, 2);
    return;
  }
  write_n(m, addr, v, 2);
}

uint32_t mem_read32(const Memory& m, uint32_t addr) {
  if (mem_is_ram(addr) && (addr & 3) == 0) return ram_read32(m.ram.data(), mem_ram_offset(addr));
  if (int64_t off = device_offset(addr); off >= 0) return uint32_t(dev_read(m.dev, uint32_t(off), 4));
  return read_n(m, addr, 4);
}

void mem_write32(Memory& m, uint32_t addr, uint32_t v) {
  if (mem_is_ram(addr) && (addr & 3) == 0) {
    mem_note_ram_write(m, mem_ram_offset(addr));
    ram_write32(m.ram.data(), mem_ram_offset(addr), v);
    return;
  }
  if (int64_t off = device_offset(addr); off >= 0) {
    device_store(m, uint32_t(off), v, 4);
    return;
  }
  write_n(m, addr, v, 4);
}

uint8_t* mem_rom(Memory& m) { return m.rom.data(); }
