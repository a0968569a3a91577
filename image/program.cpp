// The program decoder for PS-X EXE, CPE and ELF files.
#include "image/program.h"

#include <cstring>

namespace {

uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

constexpr size_t EXE_HEADER = 0x800;

bool decode_exe(const std::vector<uint8_t>& f, ProgramImage& out, std::string& err) {
  if (f.size() < EXE_HEADER) {
    err = "the PS-X EXE header is cut short";
    return false;
  }
  out.format = ProgramFormat::Exe;
  out.entry = u32(f, 0x10);
  out.gp = u32(f, 0x14);
  uint32_t addr = u32(f, 0x18), size = u32(f, 0x1C);
  uint32_t bss = u32(f, 0x28), bssSize = u32(f, 0x2C);
  uint32_t sp = u32(f, 0x30), spOff = u32(f, 0x34);
  out.sp = sp ? sp + spOff : 0;
  // The data the header names; what the file lacks of it is sent as 0xFF, as the downloader
  // does.
  ElfSegment s;
  s.addr = addr;
  s.data.assign(size, 0xFF);
  size_t have = f.size() - EXE_HEADER < size ? f.size() - EXE_HEADER : size;
  memcpy(s.data.data(), f.data() + EXE_HEADER, have);
  s.memSize = size;
  out.segments.push_back(std::move(s));
  if (bssSize) {
    ElfSegment b;
    b.addr = bss;
    b.memSize = bssSize;
    out.segments.push_back(std::move(b));
  }
  return true;
}

bool decode_cpe(const std::vector<uint8_t>& f, ProgramImage& out, std::string& err) {
  out.format = ProgramFormat::Cpe;
  size_t at = 6;
  while (at < f.size()) {
    uint8_t type = f[at++];
    if (type == 0x00) return true;
    if (type == 0x03) {  // a register: the program counter whatever its number
      if (at + 6 > f.size()) break;
      out.entry = u32(f, at + 2);
      at += 6;
    } else if (type == 0x01) {
      if (at + 8 > f.size()) break;
      uint32_t addr = u32(f, at), len = u32(f, at + 4);
      at += 8;
      if (len > f.size() - at) break;
      ElfSegment s;
      s.addr = addr;
      s.data.assign(f.begin() + long(at), f.begin() + long(at + len));
      s.memSize = len;
      out.segments.push_back(std::move(s));
      at += len;
    } else {
      err = "an unknown CPE chunk";
      return false;
    }
  }
  err = "the CPE file ends before its end chunk";
  return false;
}

}  // namespace

bool program_decode(const std::vector<uint8_t>& file, ProgramImage& out, std::string& err) {
  out = ProgramImage{};
  if (file.size() >= 4 && (memcmp(file.data(), "PS-X", 4) == 0 || memcmp(file.data(), "SCE ", 4) == 0))
    return decode_exe(file, out, err);
  if (file.size() >= 4 && memcmp(file.data(), "CPE\x01", 4) == 0) return decode_cpe(file, out, err);
  if (elf_magic(file)) {
    ElfImage img;
    img.file = file;
    if (!elf_parse(img, err)) return false;
    out.format = ProgramFormat::Elf;
    out.entry = img.entry;
    out.gp = elf_symbol(img, "_gp", 0);
    out.segments = std::move(img.segments);
    return true;
  }
  err = "not a PS-X EXE, CPE or ELF file";
  return false;
}
