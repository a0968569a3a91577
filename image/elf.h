// A little-endian ELF32 executable as the console loads it: its PT_LOAD segments, its entry
// point, and a symbol's value. A pure decoder over the file's bytes, shared by the ELF
// converters and the loaders of vekrun and vekgdb.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ElfSegment {
  uint32_t addr = 0;
  std::vector<uint8_t> data;  // the file's bytes of the segment
  uint32_t memSize = 0;       // with the zero-filled part (bss)
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::vector<uint8_t> file;
};

inline bool elf_magic(const std::vector<uint8_t>& f) {
  return f.size() >= 4 && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F';
}

// Decodes img.file. False with the reason in err when it is no usable ELF32 LE executable
// (no segment to load, a segment beyond the end of the file).
bool elf_parse(ElfImage& img, std::string& err);
// The value of a symbol of the symbol table, or fallback.
uint32_t elf_symbol(const ElfImage& img, const char* name, uint32_t fallback);
