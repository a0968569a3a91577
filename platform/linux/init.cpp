// Program start-up on Linux: standard output in code page 437, the break signals, delays.
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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

// Standard output with the upper half of code page 437 shown as its Unicode characters
// (where the locale is UTF-8), and its cursor column followed for the line editor.
ssize_t cp437_write(void*, const char* buf, size_t n) {
  term_track_output(buf, n);
  if (!g_outputUtf8) return fd_write_all(1, buf, n) == n ? ssize_t(n) : -1;
  char out[8192];
  size_t len = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (len + 4 > sizeof out) {
      if (fd_write_all(1, out, len) != len) return -1;
      len = 0;
    }
    if (c < 0x80) {
      out[len++] = char(c);
    } else {
      const char* u = cp437_utf8(c);
      while (*u) out[len++] = *u++;
    }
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
