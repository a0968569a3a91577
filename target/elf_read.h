// Reads a console program's ELF file for the converters, through the ELF decoder in image/.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/elf.h"

// False with a message on stderr when the file cannot be read or is no usable executable.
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
  std::string err;
  if (!elf_parse(img, err)) {
    fprintf(stderr, "%s: %s\n", path, err.c_str());
    return false;
  }
  return true;
}
