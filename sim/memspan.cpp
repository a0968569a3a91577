// Block operations on console memory that step over the empty stretches of the address space.
#include "sim/memspan.h"

namespace {

constexpr uint64_t SPACE_END = 0x100000000ull;
constexpr uint32_t WINDOW = 0x20000000;  // KUSEG repeats the physical space, as do KSEG0/1
constexpr uint32_t RAM_WINDOW = 0x800000;

struct Range {
  uint32_t base, size;
  AreaKind kind;
};
// Physical ranges in address order; everything between them holds nothing.
constexpr Range RANGES[] = {
    {0, RAM_WINDOW, AreaKind::Ram},
    {BOARD_BASE, BOARD_SIZE, AreaKind::Ram},
    {SCRATCH_BASE, SCRATCH_SIZE, AreaKind::Ram},
    {HWREG_BASE, HWREG_SIZE, AreaKind::Ram},
    {ROM_BASE, ROM_SIZE, AreaKind::Rom},
};

}  // namespace

AreaKind area_at(uint32_t addr, uint64_t& run) {
  if (addr >= 0xC0000000u) {
    run = SPACE_END - addr;
    return AreaKind::None;
  }
  uint32_t p = addr & (WINDOW - 1);
  uint32_t next = WINDOW;
  for (const Range& r : RANGES) {
    if (p >= r.base && p - r.base < r.size) {
      run = r.base + r.size - p;
      return r.kind;
    }
    if (r.base > p && r.base < next) next = r.base;
  }
  run = next - p;
  return AreaKind::None;
}

AreaKind area_before(uint32_t addr, uint64_t& run) {
  if (addr >= 0xC0000000u) {
    run = uint64_t(addr) - 0xC0000000u + 1;
    return AreaKind::None;
  }
  uint32_t p = addr & (WINDOW - 1);
  uint32_t prevEnd = 0;  // end of the nearest range below p
  for (const Range& r : RANGES) {
    if (p >= r.base && p - r.base < r.size) {
      run = p - r.base + 1;
      return r.kind;
    }
    if (r.base + r.size <= p && r.base + r.size > prevEnd) prevEnd = r.base + r.size;
  }
  run = p - prevEnd + 1;
  return AreaKind::None;
}

namespace {

// Calls act(i, run) for every stretch [i, i + run) of the len bytes from addr that lies in
// memory that keeps what is written; the stretches that hold nothing are stepped over whole.
template <class Act>
void each_stored_run(uint32_t addr, uint64_t len, Act act) {
  uint64_t i = 0;
  while (i < len) {
    uint64_t run;
    AreaKind k = area_at(uint32_t(addr + i), run);
    if (run > len - i) run = len - i;
    if (k == AreaKind::Ram) act(i, run);
    i += run;
  }
}

}  // namespace

void span_fill_word(Memory& m, uint32_t addr, uint64_t len, uint32_t value) {
  each_stored_run(addr, len, [&](uint64_t i, uint64_t run) {
    for (uint64_t j = 0; j < run; j++)
      mem_write8(m, uint32_t(addr + i + j), uint8_t(value >> (8 * ((i + j) & 3))));
  });
}

void span_fill_byte(Memory& m, uint32_t addr, uint64_t len, uint8_t value) {
  uint32_t word = value * 0x01010101u;
  span_fill_word(m, addr, len, word);
}

void span_move(Memory& m, uint32_t to, uint32_t from, uint64_t len) {
  if (len == 0 || to == from) return;
  bool backward = uint32_t(to - from) < len;  // the destination overlaps the source's tail
  if (!backward) {
    each_stored_run(to, len, [&](uint64_t i, uint64_t run) {
      for (uint64_t j = 0; j < run; j++)
        mem_write8(m, uint32_t(to + i + j), mem_read8(m, uint32_t(from + i + j)));
    });
    return;
  }
  uint64_t left = len;  // bytes [0, left) still to copy, from the top down
  while (left > 0) {
    uint64_t run;
    AreaKind k = area_before(uint32_t(to + left - 1), run);
    if (run > left) run = left;
    if (k == AreaKind::Ram)
      for (uint64_t j = 1; j <= run; j++)
        mem_write8(m, uint32_t(to + left - j), mem_read8(m, uint32_t(from + left - j)));
    left -= run;
  }
}

uint64_t span_compare(const Memory& m, uint32_t a, uint32_t b, uint64_t len) {
  uint64_t i = 0;
  while (i < len) {
    uint64_t runA, runB;
    AreaKind ka = area_at(uint32_t(a + i), runA);
    AreaKind kb = area_at(uint32_t(b + i), runB);
    uint64_t run = runA < runB ? runA : runB;
    if (run > len - i) run = len - i;
    if (ka == AreaKind::None && kb == AreaKind::None) {
      i += run;  // both read 0 throughout
      continue;
    }
    for (uint64_t j = 0; j < run; j++)
      if (mem_read8(m, uint32_t(a + i + j)) != mem_read8(m, uint32_t(b + i + j))) return i + j;
    i += run;
  }
  return len;
}

uint32_t span_search_word(const Memory& m, uint32_t a, uint64_t len, uint32_t value, bool& found) {
  found = false;
  uint64_t end = uint64_t(a) + len;  // may pass the top of the space: then the search wraps
  uint64_t w = (uint64_t(a) + 3) & ~uint64_t(3);
  while (w + 4 <= end) {
    uint32_t addr = uint32_t(w);
    uint64_t run;
    AreaKind k = area_at(addr, run);
    if (k == AreaKind::None && value != 0) {
      w += run;  // area boundaries are word-aligned
      continue;
    }
    if (mem_read32(m, addr) == value) {
      found = true;
      return addr;
    }
    w += 4;
  }
  return 0;
}
