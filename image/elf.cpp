// The ELF32 decoder.
#include "image/elf.h"

#include <cstring>

namespace {

uint32_t u32(const std::vector<uint8_t>& f, uint64_t at) {
  if (at + 4 > f.size()) return 0;
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& f, uint64_t at) {
  if (at + 2 > f.size()) return 0;
  return uint16_t(f[at] | f[at + 1] << 8);
}

constexpr uint32_t PT_LOAD = 1, SHT_SYMTAB = 2;

}  // namespace

bool elf_parse(ElfImage& img, std::string& err) {
  const std::vector<uint8_t>& f = img.file;
  img.segments.clear();
  if (f.size() < 52 || !elf_magic(f) || f[4] != 1 || f[5] != 1) {
    err = "not a little-endian ELF32 file";
    return false;
  }
  img.entry = u32(f, 24);
  uint32_t phoff = u32(f, 28);
  uint16_t phentsize = u16(f, 42), phnum = u16(f, 44);
  for (unsigned i = 0; i < phnum; i++) {
    uint64_t ph = uint64_t(phoff) + uint64_t(i) * phentsize;
    if (phentsize < 32 || ph + 32 > f.size()) break;
    if (u32(f, ph) != PT_LOAD) continue;
    uint32_t off = u32(f, ph + 4), vaddr = u32(f, ph + 8);
    uint32_t filesz = u32(f, ph + 16), memsz = u32(f, ph + 20);
    if (uint64_t(off) + filesz > f.size()) {
      err = "a segment lies beyond the end of the file";
      return false;
    }
    if (filesz == 0 && memsz == 0) continue;
    ElfSegment s;
    s.addr = vaddr;
    s.data.assign(f.begin() + off, f.begin() + off + filesz);
    s.memSize = memsz > filesz ? memsz : filesz;
    img.segments.push_back(std::move(s));
  }
  if (img.segments.empty()) {
    err = "no loadable segment";
    return false;
  }
  return true;
}

uint32_t elf_symbol(const ElfImage& img, const char* name, uint32_t fallback) {
  const std::vector<uint8_t>& f = img.file;
  uint32_t shoff = u32(f, 32);
  uint16_t shentsize = u16(f, 46), shnum = u16(f, 48);
  for (unsigned i = 0; i < shnum; i++) {
    uint64_t sh = uint64_t(shoff) + uint64_t(i) * shentsize;
    if (sh + 40 > f.size() || u32(f, sh + 4) != SHT_SYMTAB) continue;
    uint32_t off = u32(f, sh + 16), size = u32(f, sh + 20), link = u32(f, sh + 24);
    uint64_t strsh = uint64_t(shoff) + uint64_t(link) * shentsize;
    if (strsh + 40 > f.size()) continue;
    uint32_t stroff = u32(f, strsh + 16), strsize = u32(f, strsh + 20);
    if (uint64_t(stroff) + strsize > f.size()) continue;
    for (uint64_t e = off; e + 16 <= uint64_t(off) + size && e + 16 <= f.size(); e += 16) {
      uint32_t nameOff = u32(f, e);
      if (nameOff >= strsize) continue;
      const char* s = reinterpret_cast<const char*>(f.data() + stroff + nameOff);
      if (strnlen(s, strsize - nameOff) < strsize - nameOff && strcmp(s, name) == 0) return u32(f, e + 4);
    }
  }
  return fallback;
}
