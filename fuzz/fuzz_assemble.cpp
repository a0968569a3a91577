// The line assembler on any line, and the disassembler on what it encodes and on the input's
// first word.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "monitor/mips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_process();
  if (size > 4096) return 0;
  uint32_t address = 0x80010000;
  if (size >= 4) std::memcpy(&address, data, 4);
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();  // the editor hands over a C string
  uint32_t word = 0;
  if (assemble_line(line.c_str(), address, word) == 0) disassemble_text(address, word);
  disassemble_text(address, address);
  return 0;
}
