// Capturing standard output into memory, and hex dumps for failure messages.
#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link.h"

// The fake platform's virtual screen, where it is linked in: it sees everything captured,
// so that the fake cursor follows what the code prints.
void fake_screen_feed(const char* data, size_t n) __attribute__((weak));

namespace {

ssize_t capture_write(void* cookie, const char* data, size_t n) {
  static_cast<std::string*>(cookie)->append(data, n);
  if (fake_screen_feed) fake_screen_feed(data, n);
  return ssize_t(n);
}

}  // namespace

std::string capture_stdout(const std::function<void()>& fn) {
  fflush(stdout);
  std::string out;
  cookie_io_functions_t io{};
  io.write = capture_write;
  FILE* mem = fopencookie(&out, "w", io);
  FILE* saved = stdout;
  stdout = mem;
  fn();
  fflush(mem);
  stdout = saved;
  fclose(mem);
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

int run_framed(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const LinkFault& fault) {
    return link_fault_exit(fault);
  }
  return 0;
}
