// The keyboard and screen of the fake platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct FakeTerminal {
  bool isTerminal = true;                            // input_is_terminal()
  std::deque<int> keys;                              // PC key bytes (extended keys as 0x00, scan code)
  std::deque<std::string> lines;                     // non-terminal input lines
  int row = 0, col = 0;                              // the cursor, tracked from what is written to stdout
  std::vector<std::pair<unsigned, unsigned>> beeps;  // (hz, ms)
  std::vector<std::pair<int, int>> shapes;           // cursor_shape calls
  std::string console;                               // console_write output
  int clears = 0;
  int moves = 0;     // cursor_move calls
  int columns = 80;  // screen_columns()
  int shellRuns = 0;
  int shellResult = 0;
  // A virtual text screen of 25 rows, `columns` wide (80 where that is 0), fed with what captured standard
  // output prints (see capture_stdout): printable bytes are written at the cursor, "\b" moves left without
  // erasing, "\r" goes to column 0, "\n" to the start of the next line; the last line
  // scrolls. Empty until something is printed.
  std::vector<std::string> screen;
  void (*breakHandler)() = nullptr;  // what platform_init was given
  int inits = 0;                     // platform_init calls
  int restores = 0;                  // platform_restore_terminal calls
  int flushes = 0;                   // keyboard_flush calls
  // The cursor (row, col) at each key_read, after what was printed before it.
  std::vector<std::pair<int, int>> cursorAtRead;
};
extern FakeTerminal g_fakeTerm;  // reset with g_fakeTerm = {}

constexpr int FAKE_SCREEN_COLS = 80;
constexpr int FAKE_SCREEN_ROWS = 25;

// Queue keys: text characters as themselves, named keys with the helpers below.
void fake_type(const std::string& text);
void fake_key_ext(uint8_t scan);  // 0x00 then the scan code

// Feeds printed text to the virtual screen (capture_stdout calls it with what is written).
void fake_screen_feed(const char* data, size_t n);
// One row of the virtual screen without its trailing blanks.
std::string fake_screen_row(int row);
