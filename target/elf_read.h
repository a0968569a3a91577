// Reads what the converters need of a little-endian ELF32 executable: its loadable segments,
// its entry point and one symbol's value.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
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

inline uint32_t elf_u32(const std::vector<uint8_t>& f, size_t at) {
  if (at + 4 > f.size()) return 0;
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
inline uint16_t elf_u16(const std::vector<uint8_t>& f, size_t at) {
  if (at + 2 > f.size()) return 0;
  return uint16_t(f[at] | f[at + 1] << 8);
}

// False with a message on stderr when the file is not a usable ELF32 LE executable.
inline bool elf_read(const char* path, ElfImage& img) {
  FILE* fp = fopen(path, "rb");
  if (!fp) {
    fprintf(stderr, "cannot open %s\n", path);
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) img.file.insert(img.file.end(), buf, buf + n);
  fclose(fp);
  const std::vector<uint8_t>& f = img.file;
  if (f.size() < 52 ||
      memcmp(f.data(),
             "\x7f"
             "ELF",
             4) != 0 ||
      f[4] != 1 || f[5] != 1) {
    fprintf(stderr, "%s is not a little-endian ELF32 file\n", path);
    return false;
  }
  img.entry = elf_u32(f, 24);
  uint32_t phoff = elf_u32(f, 28);
  uint16_t phentsize = elf_u16(f, 42), phnum = elf_u16(f, 44);
  for (unsigned i = 0; i < phnum; i++) {
    size_t ph = size_t(phoff) + size_t(i) * phentsize;
    if (ph + 32 > f.size()) break;
    if (elf_u32(f, ph) != 1) continue;  // PT_LOAD
    uint32_t off = elf_u32(f, ph + 4), vaddr = elf_u32(f, ph + 8);
    uint32_t filesz = elf_u32(f, ph + 16), memsz = elf_u32(f, ph + 20);
    if (uint64_t(off) + filesz > f.size()) {
      fprintf(stderr, "%s: a segment lies beyond the end of the file\n", path);
      return false;
    }
    if (filesz == 0 && memsz == 0) continue;
    ElfSegment s;
    s.addr = vaddr;
    s.data.assign(f.begin() + off, f.begin() + off + filesz);
    s.memSize = memsz;
    img.segments.push_back(std::move(s));
  }
  if (img.segments.empty()) {
    fprintf(stderr, "%s has no loadable segment\n", path);
    return false;
  }
  return true;
}

// The value of a symbol of the symbol table, or fallback.
inline uint32_t elf_symbol(const ElfImage& img, const char* name, uint32_t fallback) {
  const std::vector<uint8_t>& f = img.file;
  uint32_t shoff = elf_u32(f, 32);
  uint16_t shentsize = elf_u16(f, 46), shnum = elf_u16(f, 48);
  for (unsigned i = 0; i < shnum; i++) {
    size_t sh = size_t(shoff) + size_t(i) * shentsize;
    if (sh + 40 > f.size() || elf_u32(f, sh + 4) != 2) continue;  // SHT_SYMTAB
    uint32_t off = elf_u32(f, sh + 16), size = elf_u32(f, sh + 20), link = elf_u32(f, sh + 24);
    size_t strsh = size_t(shoff) + size_t(link) * shentsize;
    if (strsh + 40 > f.size()) continue;
    uint32_t stroff = elf_u32(f, strsh + 16), strsize = elf_u32(f, strsh + 20);
    for (uint64_t e = off; e + 16 <= uint64_t(off) + size && e + 16 <= f.size(); e += 16) {
      uint32_t nameOff = elf_u32(f, size_t(e));
      if (nameOff >= strsize || uint64_t(stroff) + strsize > f.size()) continue;
      const char* s = reinterpret_cast<const char*>(f.data() + stroff + nameOff);
      if (strnlen(s, strsize - nameOff) < strsize - nameOff && strcmp(s, name) == 0)
        return elf_u32(f, size_t(e) + 4);
    }
  }
  return fallback;
}
