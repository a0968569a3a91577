// The fake keyboard and screen: keys and lines come from g_fakeTerm, and the cursor follows
// what the code prints, so that editor tests can look at the visible line.
#include "tests/support/fake/fake_terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

FakeTerminal g_fakeTerm;

namespace {

// The screen is as wide as screen_columns() says (80 where that is 0, no terminal).
int width() { return g_fakeTerm.columns > 0 ? g_fakeTerm.columns : FAKE_SCREEN_COLS; }

void ensure_screen() {
  if (g_fakeTerm.screen.empty())
    g_fakeTerm.screen.assign(FAKE_SCREEN_ROWS, std::string(size_t(width()), ' '));
  for (std::string& r : g_fakeTerm.screen)
    if (int(r.size()) < width()) r.resize(size_t(width()), ' ');
}

void clamp_cursor() {
  if (g_fakeTerm.row < 0) g_fakeTerm.row = 0;
  if (g_fakeTerm.col < 0) g_fakeTerm.col = 0;
  if (g_fakeTerm.row >= FAKE_SCREEN_ROWS) g_fakeTerm.row = FAKE_SCREEN_ROWS - 1;
  if (g_fakeTerm.col >= width()) g_fakeTerm.col = width() - 1;
}

void new_line() {
  g_fakeTerm.col = 0;
  if (++g_fakeTerm.row >= FAKE_SCREEN_ROWS) {
    g_fakeTerm.screen.erase(g_fakeTerm.screen.begin());
    g_fakeTerm.screen.push_back(std::string(size_t(width()), ' '));
    g_fakeTerm.row = FAKE_SCREEN_ROWS - 1;
  }
}

// The pending output must reach the screen before the cursor is read or moved.
void sync_output() { fflush(stdout); }

}  // namespace

void fake_screen_feed(const char* data, size_t n) {
  ensure_screen();
  clamp_cursor();
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\n') {
      new_line();
    } else if (c == '\r') {
      g_fakeTerm.col = 0;
    } else if (c == '\b') {
      if (g_fakeTerm.col > 0) g_fakeTerm.col--;
    } else if (c == '\a' || c < 0x20) {
      // other control bytes leave the screen alone
    } else {
      g_fakeTerm.screen[g_fakeTerm.row][g_fakeTerm.col] = char(c);
      if (++g_fakeTerm.col >= width()) new_line();  // the BIOS wraps
    }
  }
}

std::string fake_screen_row(int row) {
  if (row < 0 || row >= int(g_fakeTerm.screen.size())) return "";
  std::string s = g_fakeTerm.screen[row];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void fake_type(const std::string& text) {
  for (unsigned char c : text) g_fakeTerm.keys.push_back(c);
}

void fake_key_ext(uint8_t scan) {
  g_fakeTerm.keys.push_back(0x00);
  g_fakeTerm.keys.push_back(scan);
}

bool input_is_terminal() { return g_fakeTerm.isTerminal; }

bool key_waiting() { return g_fakeTerm.isTerminal && !g_fakeTerm.keys.empty(); }

int key_read() {
  sync_output();
  g_fakeTerm.cursorAtRead.push_back({g_fakeTerm.row, g_fakeTerm.col});
  if (g_fakeTerm.isTerminal) {
    if (g_fakeTerm.keys.empty()) return -1;
    int k = g_fakeTerm.keys.front();
    g_fakeTerm.keys.pop_front();
    return k;
  }
  // A script read key by key: its characters, and Enter at each line's end.
  while (!g_fakeTerm.lines.empty()) {
    std::string& line = g_fakeTerm.lines.front();
    if (line.empty()) {
      g_fakeTerm.lines.pop_front();
      return 0x0D;
    }
    int k = static_cast<unsigned char>(line[0]);
    line.erase(0, 1);  // an emptied line still gives its Enter
    return k;
  }
  return -1;
}

void keyboard_flush() {
  g_fakeTerm.flushes++;
  if (g_fakeTerm.isTerminal) g_fakeTerm.keys.clear();
}

bool read_input_line(std::string& line) {
  if (g_fakeTerm.lines.empty()) return false;
  line = g_fakeTerm.lines.front();
  g_fakeTerm.lines.pop_front();
  return true;
}

void cursor_get(int& row, int& col) {
  sync_output();
  clamp_cursor();
  row = g_fakeTerm.row;
  col = g_fakeTerm.col;
}

void cursor_set(int row, int col) {
  sync_output();
  g_fakeTerm.row = row;
  g_fakeTerm.col = col;
  clamp_cursor();
}

void cursor_move(int rows, int col) {
  sync_output();
  g_fakeTerm.moves++;
  g_fakeTerm.row += rows;
  g_fakeTerm.col = col;
  clamp_cursor();
}

void screen_erase_to_eol() {
  sync_output();
  ensure_screen();
  clamp_cursor();
  std::string& r = g_fakeTerm.screen[size_t(g_fakeTerm.row)];
  for (size_t i = size_t(g_fakeTerm.col); i < r.size(); i++) r[i] = ' ';
}

void cursor_shape(int startLine, int endLine) {
  sync_output();
  g_fakeTerm.shapes.push_back({startLine, endLine});
}

int screen_columns() { return g_fakeTerm.columns; }

void screen_clear() {
  sync_output();
  g_fakeTerm.clears++;
  g_fakeTerm.screen.clear();
  ensure_screen();
  g_fakeTerm.row = g_fakeTerm.col = 0;
}

void beep(unsigned hz, unsigned ms) {
  sync_output();
  g_fakeTerm.beeps.push_back({hz, ms});
}

void console_write(const char* data, size_t n) { g_fakeTerm.console.append(data, n); }

void platform_init(void (*breakHandler)()) {
  g_fakeTerm.inits++;
  g_fakeTerm.breakHandler = breakHandler;
}

void platform_restore_terminal() { g_fakeTerm.restores++; }

void platform_signal_write(const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(2, text, n);
    if (w <= 0) break;
    text += w;
    n -= size_t(w);
  }
}

int run_shell() {
  g_fakeTerm.shellRuns++;
  return g_fakeTerm.shellResult;
}
