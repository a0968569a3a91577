// The board's byte exchange, with the echo check, the spinner and the pipelined window.
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/link.h"
#include "platform/platform.h"

uint16_t g_dataPort = DEFAULT_DATA_PORT;
uint16_t g_statusPort = DEFAULT_DATA_PORT + STATUS_PORT_OFFSET;
EchoPolicy g_echoPolicy = EchoPolicy::Monitor;
bool g_linkPipelineDisabled = false;

namespace {

// Exchanges sent without waiting for their answers, in order. On the socket backends an
// exchange costs a round trip; the answers of exchanges that are only checked or ignored are
// taken later, in bulk. The bytes on the wire are the same as byte by byte.
struct LinkWindow {
  static constexpr size_t SIZE = 4096;
  std::array<uint8_t, SIZE> sent{};
  std::array<bool, SIZE> check{};
  size_t count = 0;
};
LinkWindow s_window;

bool pipelined() { return !g_linkPipelineDisabled && board_can_pipeline(); }

std::string format_echo_fault(uint8_t sent, uint8_t got) {
  char text[64];
  snprintf(text, sizeof text, "Value output was %2.2x - Value input was %2.2x", sent, got);
  return text;
}

void window_push(uint8_t b, bool check) {
  try {
    board_post(b);
  } catch (const LinkFault&) {
    s_window.count = 0;  // the board dropped the connection and the answers with it
    throw;
  }
  s_window.sent[s_window.count] = b;
  s_window.check[s_window.count] = check;
  if (++s_window.count == LinkWindow::SIZE) link_flush();
}

uint8_t exchange_now(uint8_t b) {
  if (pipelined()) {
    board_post(b);
    return board_collect();
  }
  port_write(g_dataPort, b);
  while (port_read(g_statusPort) & STATUS_BUSY) {
  }
  return port_read(g_dataPort);
}

}  // namespace

bool port_accepted(uint16_t port) {
  for (uint16_t p : ACCEPTED_PORTS)
    if (p == port) return true;
  return false;
}

void set_data_port(uint16_t port) {
  g_dataPort = port;
  g_statusPort = uint16_t(port + STATUS_PORT_OFFSET);
  board_set_data_port(port);
}

EchoFault::EchoFault(uint8_t sentByte, uint8_t gotByte)
    : LinkFault(format_echo_fault(sentByte, gotByte)), sent(sentByte), got(gotByte) {}

int link_fault_exit(const LinkFault& fault) {
  platform_restore_terminal();
  if (const EchoFault* e = dynamic_cast<const EchoFault*>(&fault)) {
    if (g_echoPolicy == EchoPolicy::Tool) {
      printf("Bad");
      printf("\nvalue out was %2.2X\nvalue back was %2.2X", e->sent, e->got);
      return 11;
    }
    printf("\nERROR:  %s", e->what());
    return 1;
  }
  printf("ERROR:  %s\n", fault.what());
  return 1;
}

void link_flush() {
  size_t n = s_window.count;
  s_window.count = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t got = board_collect();
    if (s_window.check[i] && got != s_window.sent[i]) {
      // The answers of the exchanges already sent behind it are taken and dropped, so that a
      // program that carries on finds the link in step.
      try {
        for (size_t j = i + 1; j < n; j++) board_collect();
      } catch (const LinkFault&) {
      }
      throw EchoFault(s_window.sent[i], got);
    }
  }
}

uint8_t link_xfer(uint8_t b) {
  if (s_window.count) link_flush();
  return exchange_now(b);
}

uint8_t link_xfer_checked(uint8_t b) {
  if (g_echoPolicy == EchoPolicy::None) {
    link_send(b);
    return b;
  }
  if (pipelined()) {
    window_push(b, true);
    return b;
  }
  uint8_t got = exchange_now(b);
  if (got != b) throw EchoFault(b, got);
  return b;
}

void link_send(uint8_t b) {
  if (pipelined())
    window_push(b, false);
  else
    exchange_now(b);
}

uint8_t link_xfer_wait(uint8_t b) {
  link_flush();
  char spinner = '|';
  port_write(g_dataPort, b);
  for (;;) {
    uint8_t status = port_read(g_statusPort);
    switch (spinner) {
      case '|':
        spinner = '/';
        break;
      case '/':
        spinner = '-';
        break;
      case '-':
        spinner = '\\';
        break;
      default:
        spinner = '|';
        break;
    }
    delay_ms(60);
    printf("%c\b", spinner);
    fflush(stdout);
    if (!(status & STATUS_BUSY)) break;
  }
  uint8_t answer = port_read(g_dataPort);
  printf(" \b");
  fflush(stdout);
  return answer;
}

void link_put_long(uint32_t v) {
  link_xfer_checked(uint8_t(v >> 24));
  link_xfer_checked(uint8_t(v >> 16));
  link_xfer_checked(uint8_t(v >> 8));
  link_xfer_checked(uint8_t(v));
}

void link_xfer_long(uint32_t v) {
  link_send(uint8_t(v >> 24));
  link_send(uint8_t(v >> 16));
  link_send(uint8_t(v >> 8));
  link_send(uint8_t(v));
}

uint32_t link_get_long() {
  uint8_t b[4];
  link_get_block(b, 4);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint16_t link_get_word(uint16_t v) {
  uint8_t hi = link_xfer(uint8_t(v >> 8));
  uint8_t lo = link_xfer(uint8_t(v));
  return uint16_t(((hi << 8) | lo) & 0x0FFF);
}

void link_get_block(uint8_t* dst, size_t n) {
  if (!pipelined()) {
    for (size_t i = 0; i < n; i++) dst[i] = exchange_now(0);
    return;
  }
  link_flush();
  static const std::array<uint8_t, LinkWindow::SIZE> zeros{};
  while (n) {
    size_t k = n < zeros.size() ? n : zeros.size();
    board_exchange_block(zeros.data(), dst, k);
    dst += k;
    n -= k;
  }
}

void link_put_block(const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; i++) link_xfer_checked(src[i]);
}

int link_printf(const char* fmt, ...) {
  link_flush();
  va_list ap;
  va_start(ap, fmt);
  int n = vprintf(fmt, ap);
  va_end(ap);
  return n;
}

void link_idle_write() {
  link_flush();
  fflush(stdout);
  board_idle_write_from_signal(g_dataPort);
}

uint32_t parse_hex(const char* text) {
  while (*text == '0') text++;
  uint32_t v = 0;
  for (;; text++) {
    char c = *text;
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = uint32_t(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = uint32_t(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = uint32_t(c - 'a' + 10);
    else
      break;
    v = v * 16 + d;
  }
  return v;
}

void on_ctrl_break() {
  // Runs in a signal handler: only async-signal-safe calls. Output held in stdio buffers is
  // dropped, as an abort drops it; the exit status tells a script that the run was aborted.
  platform_restore_terminal();
  board_idle_write_from_signal(g_dataPort);
  platform_signal_write("Control-Break detected.  Program aborted.\n");
  _exit(130);
}
