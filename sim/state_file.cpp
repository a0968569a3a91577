#include "sim/state_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/firmware.h"

namespace {

constexpr char MAGIC[12] = {'V', 'E', 'K', 'S', 'I', 'M', ' ', 'S', 'T', 'A', 'T', '1'};

struct Field {
  void* p;
  size_t n;
};

std::vector<Field> fields(uint32_t& program) {
  return {
      {g_mem.ram.data(), g_mem.ram.size()},
      {g_mem.board.data(), g_mem.board.size()},
      {g_mem.scratch.data(), g_mem.scratch.size()},
      {g_mem.hw.data(), g_mem.hw.size()},
      {g_cpu.r, sizeof g_cpu.r},
      {&g_cpu.hi, 4},
      {&g_cpu.lo, 4},
      {&g_cpu.pc, 4},
      {g_cpu.cop0, sizeof g_cpu.cop0},
      {&program, 4},
      {&g_fw.stopPc, 4},
      {&g_fw.savedS8, 4},
  };
}

}  // namespace

bool state_load(const std::string& path, std::string& err) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    err = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  char magic[sizeof MAGIC];
  uint32_t program = 0;
  bool ok = fread(magic, 1, sizeof magic, f) == sizeof magic && memcmp(magic, MAGIC, sizeof MAGIC) == 0;
  if (!ok) {
    fclose(f);
    err = path + " is not a veksim state file";
    return false;
  }
  // Read into a copy first so that a short file leaves the console as it was.
  Memory* mem = new Memory(g_mem);
  Cpu cpu = g_cpu;
  Firmware fw = g_fw;
  for (const Field& fl : fields(program))
    if (fread(fl.p, 1, fl.n, f) != fl.n) ok = false;
  char extra;
  if (fread(&extra, 1, 1, f) == 1) ok = false;
  fclose(f);
  if (!ok) {
    g_mem = *mem;
    g_cpu = cpu;
    g_fw = fw;
    delete mem;
    err = path + " is not a complete veksim state file";
    return false;
  }
  delete mem;
  mem_code_forget(g_mem);  // the RAM was read in place
  g_fw.program = program == 2 ? ProgramState::Stopped : ProgramState::None;
  fw_install_rom();
  return true;
}

bool state_save(const std::string& path, std::string& err) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    err = "cannot write " + tmp + ": " + strerror(errno);
    return false;
  }
  uint32_t program = g_fw.program == ProgramState::None ? 0 : 2;
  bool ok = fwrite(MAGIC, 1, sizeof MAGIC, f) == sizeof MAGIC;
  for (const Field& fl : fields(program))
    if (ok && fwrite(fl.p, 1, fl.n, f) != fl.n) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    err = "cannot write " + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}
