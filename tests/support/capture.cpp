#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>

std::string capture_stdout(const std::function<void()>& fn) {
  fflush(stdout);
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  FILE* saved = stdout;
  stdout = mem;
  fn();
  fflush(mem);
  stdout = saved;
  fclose(mem);
  std::string out(buf, len);
  free(buf);
  return out;
}

std::string hex_bytes(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string s;
  for (size_t i = 0; i < n; i++) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
