// elf2cpe: turns a console program's ELF file into a CPE file: the magic, two bytes, a
// register chunk naming the entry point, one load chunk per segment, the end chunk.
#include <cstdio>

#include "target/elf_read.h"

namespace {

void put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; i++) o.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "Usage: elf2cpe <program.elf> <program.cpe>\n");
    return 1;
  }
  ElfImage img;
  if (!elf_read(argv[1], img)) return 1;
  std::vector<uint8_t> o = {'C', 'P', 'E', 1, 0, 0};
  o.push_back(0x03);  // register chunk: the pc (register 0x90)
  o.push_back(0x90);
  o.push_back(0x00);
  put32(o, img.entry);
  for (const ElfSegment& s : img.segments) {
    if (s.data.empty()) continue;
    o.push_back(0x01);
    put32(o, s.addr);
    put32(o, uint32_t(s.data.size()));
    o.insert(o.end(), s.data.begin(), s.data.end());
  }
  o.push_back(0x00);
  FILE* f = fopen(argv[2], "wb");
  if (!f || fwrite(o.data(), 1, o.size(), f) != o.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
