// elf2exe: turns a console program's ELF file into a PS-X EXE file: a 2048-byte header, then
// the image from the lowest segment address, padded to a multiple of 2048 bytes.
#include <cstdio>

#include "target/elf_read.h"

namespace {

constexpr uint32_t STACK_TOP = 0x801FFFF0;

void put32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) o[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "Usage: elf2exe <program.elf> <program.exe>\n");
    return 1;
  }
  ElfImage img;
  if (!elf_read(argv[1], img)) return 1;
  uint32_t lo = 0xFFFFFFFF, hi = 0, bssLo = 0xFFFFFFFF, bssHi = 0;
  for (const ElfSegment& s : img.segments) {
    if (!s.data.empty()) {
      if (s.addr < lo) lo = s.addr;
      if (s.addr + s.data.size() > hi) hi = s.addr + uint32_t(s.data.size());
    }
    if (s.memSize > s.data.size()) {
      uint32_t b = s.addr + uint32_t(s.data.size());
      if (b < bssLo) bssLo = b;
      if (s.addr + s.memSize > bssHi) bssHi = s.addr + s.memSize;
    }
  }
  if (lo > hi) {
    fprintf(stderr, "%s has no data to load\n", argv[1]);
    return 1;
  }
  uint32_t size = (hi - lo + 2047) & ~2047u;
  if (hi - lo > 0x200000) {
    fprintf(stderr, "%s does not fit the console's memory\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> o(2048 + size, 0);
  memcpy(o.data(), "PS-X EXE", 8);
  put32(o, 0x10, img.entry);
  put32(o, 0x14, elf_symbol(img, "_gp", 0));
  put32(o, 0x18, lo);
  put32(o, 0x1C, size);
  if (bssLo < bssHi) {
    put32(o, 0x28, bssLo);
    put32(o, 0x2C, bssHi - bssLo);
  }
  put32(o, 0x30, STACK_TOP);
  const char* note = "VEK console program";
  memcpy(o.data() + 0x4C, note, strlen(note));
  for (const ElfSegment& s : img.segments)
    if (!s.data.empty()) memcpy(o.data() + 2048 + (s.addr - lo), s.data.data(), s.data.size());
  FILE* f = fopen(argv[2], "wb");
  if (!f || fwrite(o.data(), 1, o.size(), f) != o.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
