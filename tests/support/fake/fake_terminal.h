// The keyboard and screen of the fake platform.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct FakeTerminal {
  bool isTerminal = true;          // input_is_terminal()
  std::deque<int> keys;            // PC key bytes (extended keys as 0x00, scan code)
  std::deque<std::string> lines;   // non-terminal input lines
  int row = 0, col = 0;            // the cursor, tracked from what is written to stdout
  std::vector<std::pair<unsigned, unsigned>> beeps;  // (hz, ms)
  std::vector<std::pair<int, int>> shapes;           // cursor_shape calls
  std::string console;             // console_write output
  int clears = 0;
  int shellRuns = 0;
  int shellResult = 0;
};
extern FakeTerminal g_fakeTerm;  // reset with g_fakeTerm = {}

// Queue keys: text characters as themselves, named keys with the helpers below.
void fake_type(const std::string& text);
void fake_key_ext(uint8_t scan);  // 0x00 then the scan code
