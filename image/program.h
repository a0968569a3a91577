// A console program read from its file, whatever its format (PS-X EXE, CPE or ELF), as the
// pieces a loader sends: what to write where, what to clear, and the registers to start with.
// A pure decoder over the file's bytes; it prints nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image/elf.h"

enum class ProgramFormat : uint8_t { Exe, Cpe, Elf };

struct ProgramImage {
  ProgramFormat format = ProgramFormat::Exe;
  uint32_t entry = 0;
  uint32_t gp = 0, sp = 0;           // 0: not given by the file
  std::vector<ElfSegment> segments;  // data, and memSize beyond it cleared
};

// False with the reason in err for a file of no known format or one cut short.
bool program_decode(const std::vector<uint8_t>& file, ProgramImage& out, std::string& err);
