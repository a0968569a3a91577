// Program start-up on Linux: standard output in code page 437, the break signals, delays.
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/linux/term.h"
#include "platform/platform.h"

namespace {

void (*s_breakHandler)() = nullptr;

void on_break_signal(int) {
  save_discard_from_signal();  // a save cut short leaves no file under its name
  if (s_breakHandler) s_breakHandler();
  _exit(130);
}

// How many of the n bytes at p are ASCII (below 0x80) before the first that is not.
size_t ascii_run(const char* p, size_t n) {
  size_t i = 0;
  for (uint64_t w; i + 8 <= n; i += 8) {
    memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080u) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) i++;
  return i;
}

// Standard output with the upper half of code page 437 shown as its Unicode characters
// (where the locale is UTF-8), and its cursor column followed for the line editor.
ssize_t cp437_write(void*, const char* buf, size_t n) {
  term_track_output(buf, n);
  if (!g_outputUtf8) return fd_write_all(1, buf, n) == n ? ssize_t(n) : -1;
  const size_t plain = ascii_run(buf, n);
  if (plain == n) return fd_write_all(1, buf, n) == n ? ssize_t(n) : -1;  // nothing to convert
  char out[8192];
  size_t len = 0;
  for (size_t i = 0; i < n;) {
    if (len + 4 > sizeof out) {
      if (fd_write_all(1, out, len) != len) return -1;
      len = 0;
    }
    // ASCII goes over as it is, a run at a time.
    const size_t run = std::min(i == 0 ? plain : ascii_run(buf + i, n - i), sizeof out - len);
    if (run) {
      memcpy(out + len, buf + i, run);
      len += run;
      i += run;
      continue;
    }
    for (const char* u = cp437_utf8(static_cast<unsigned char>(buf[i++])); *u;) out[len++] = *u++;
  }
  if (len && fd_write_all(1, out, len) != len) return -1;
  return ssize_t(n);
}

bool locale_is_utf8() {
  setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  return cs && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0);
}

}  // namespace

bool g_outputUtf8 = false;

void platform_init(void (*breakHandler)()) {
  s_breakHandler = breakHandler;
  g_outputUtf8 = locale_is_utf8();
  if (g_outputUtf8 || isatty(1)) {
    cookie_io_functions_t io{};
    io.write = cp437_write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f) {
      setvbuf(f, nullptr, isatty(1) ? _IOLBF : _IOFBF, 8192);
      stdout = f;
    }
  }
  term_setup();
  struct sigaction sa {};
  sa.sa_handler = on_break_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void platform_signal_write(const char* text) { fd_write_all(1, text, strlen(text)); }

void delay_ms(unsigned ms) {
  timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
