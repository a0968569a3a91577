// The monitor's line editor: history, function-key macros, file-name completion.
#pragma once
#include <array>
#include <cstdint>

constexpr int EDIT_MAX = 70;     // characters on a line
constexpr int EDIT_BUFFER = 72;  // bytes of the edit line and of each history/macro slot
constexpr int HISTORY_SLOTS = 25;
constexpr int MACRO_SLOTS = 12;

struct EditorState {
  std::array<std::array<char, EDIT_BUFFER>, HISTORY_SLOTS> history{};
  int16_t historyStore = 1;   // slot that receives the next returned line
  int16_t historyBrowse = 0;  // slot that holds the line being edited while browsing
  std::array<std::array<char, EDIT_BUFFER>, MACRO_SLOTS> macros{};
  bool macrosLoaded = false;
  bool overwriteShape = false;  // the cursor shape last set by Insert
};
extern EditorState g_editor;  // tests reset it with g_editor = {}

// What edit_line returns.
constexpr int EDIT_LINE = 0;      // a line was entered
constexpr int EDIT_END = 1;       // the input ended: buf is empty
constexpr int EDIT_EXIT_KEY = 2;  // Ctrl-D on an empty line: buf holds "X", as if typed

// Reads one line into buf (at least 72 bytes). Returns EDIT_LINE; EDIT_END at the end of the
// input, with buf empty (the caller then ends as if X had been typed, without saving the
// macros); EDIT_EXIT_KEY when the user pressed Ctrl-D on an empty line, with buf "X" and the
// macros saved as for any line beginning with X (the monitor leaves; a prompt inside a
// command takes it as the end of its input).
int edit_line(char* buf);
void load_macros();
void save_macros();
// Plain console line input (the E command): echo, Backspace/Left erase, Enter ends,
// at most maxChars characters. Returns the number of characters; -1 at end of input.
int read_plain_line(char* buf, int maxChars);
