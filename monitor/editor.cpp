// The monitor's line editor: in-place editing of one line on an 80-column screen, the
// history ring, the function-key macros and their file, and file-name completion.
#include "monitor/editor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/keys.h"
#include "platform/platform.h"

EditorState g_editor;

namespace {

constexpr char kKeyNames[MACRO_SLOTS][7] = {"fkey1", "fkey2", "fkey3", "fkey4",  "fkey5",  "fkey6",
                                            "fkey7", "fkey8", "fkey9", "fkey10", "fkey11", "fkey12"};
constexpr int COMPLETION_BLANKS = 12;
constexpr int CTRL_A = 0x01, CTRL_D = 0x04, CTRL_E = 0x05, CTRL_K = 0x0B, CTRL_U = 0x15, CTRL_W = 0x17;
constexpr unsigned ATTR_FOLDER = 0x10;

using Line = std::array<char, EDIT_BUFFER>;

// The working state of one edit_line call. The editor keeps the screen cursor's place
// itself, from what it writes: the terminal is asked once, when the line starts, and from
// then on only relative moves are made, so that a terminal that never answers, or one that
// is narrower or wider than 80 columns, still shows the line right.
struct Edit {
  Line line{};
  int pos = 0;
  int startCol = 0;  // screen column of the line's first character
  int width = 80;    // the screen's columns; a long line wraps onto the rows below
  int cur = 0;       // where the screen cursor stands, as an index into the line
  int shown = 0;     // how far the screen shows characters of this line (a redraw covers it)
  bool overwrite = false;
  int newSearch = 1;
  int walkBack = 0;
  DirSearch search;
  DirEntry found;
};

void long_beep() { beep(1000, 100); }
void short_beep() { beep(1000, 10); }

bool is_text(int k) { return (k >= 0x20 && k <= 0x7E && k != 0x7C) || k == 0x9C || k == 0xDD || k == 0xAA; }

void put(char c) { putchar(static_cast<unsigned char>(c)); }

int next_key() {
  fflush(stdout);  // what was written so far must be on the screen before we wait
  return key_read();
}

int text_length(const Line& line) { return int(strnlen(line.data(), EDIT_MAX)); }

// Screen row (counted from the line's first row) and column of line index i.
int cell_row(const Edit& e, int i) { return (e.startCol + i) / e.width; }
int cell_col(const Edit& e, int i) { return (e.startCol + i) % e.width; }

void move_to(Edit& e, int to);

// Writes the line's characters from the cursor up to index `to`; the cursor follows them.
void write_to(Edit& e, int to) {
  if (to < e.cur) {
    move_to(e, to);  // nothing to write: a text that ends before the cursor
    return;
  }
  for (int i = e.cur; i < to; i++) put(e.line[i] ? e.line[i] : ' ');
  if (to > e.cur && cell_col(e, to) == 0) {
    // The last character filled its row. A terminal keeps the cursor on that row until the
    // next character comes, a BIOS screen has moved on: writing the next cell and stepping
    // back leaves both at the start of the next row.
    put(to < EDIT_MAX && e.line[to] ? e.line[to] : ' ');
    put('\b');
  }
  if (to > e.shown) e.shown = to;
  e.cur = to;
}

// Moves the screen cursor to index `to` of the line (at most its end).
void move_to(Edit& e, int to) {
  if (to == e.cur) return;
  int rows = cell_row(e, to) - cell_row(e, e.cur);
  if (rows == 0 && to == e.cur - 1) {
    put('\b');
    e.cur = to;
  } else if (rows == 0 && to > e.cur) {
    write_to(e, to);  // over the characters that stand there
  } else {
    cursor_move(rows, cell_col(e, to));
    e.cur = to;
  }
}

// Shows the line from index `from` to its end and erases what stood behind it, on every row
// that the line reached before; the cursor ends behind the text.
void redraw_from(Edit& e, int from) {
  int before = e.shown;
  int len = text_length(e.line);
  move_to(e, from);
  write_to(e, len);
  screen_erase_to_eol();
  int row = cell_row(e, len);
  int lastRow = cell_row(e, before);
  for (int r = row + 1; r <= lastRow; r++) {
    cursor_move(1, 0);
    screen_erase_to_eol();
  }
  if (lastRow > row) cursor_move(row - lastRow, cell_col(e, len));
  e.shown = len;
  e.cur = len;
}

// Removes the characters [from, to); the rest, up to position 69, moves left.
void delete_range(Edit& e, int from, int to) {
  if (from >= to || from >= EDIT_MAX) return;
  int n = to - from;
  for (int i = from; i < EDIT_MAX; i++) e.line[i] = i + n < EDIT_MAX ? e.line[i + n] : 0;
}

void delete_at(Edit& e, int at) { delete_range(e, at, at + 1); }

void clear_line(Edit& e) {
  for (int i = 0; i < EDIT_MAX; i++) e.line[i] = 0;
  redraw_from(e, 0);
  e.pos = 0;
}

void type_char(Edit& e, char c) {
  if (e.pos >= EDIT_MAX) {
    long_beep();
    return;
  }
  if (e.overwrite) {
    e.line[e.pos] = c;
    write_to(e, e.pos + 1);
    e.pos++;
  } else {
    // The character at position 69, if any, is lost.
    for (int i = EDIT_MAX - 2; i >= e.pos; i--) e.line[i + 1] = e.line[i];
    e.line[e.pos] = c;
    write_to(e, text_length(e.line));
    e.pos++;
    move_to(e, e.pos);
  }
  e.newSearch = 1;
}

void backspace(Edit& e) {
  if (e.pos > 0) {
    e.pos--;
    move_to(e, e.pos);
    delete_at(e, e.pos);
    redraw_from(e, e.pos);
    move_to(e, e.pos);
  }
  e.newSearch = 1;
}

void delete_key(Edit& e) {
  delete_at(e, e.pos);
  redraw_from(e, e.pos);
  move_to(e, e.pos);
}

// Ctrl-U, Ctrl-K, Ctrl-W: readline's ways of cutting the line short.
void delete_before(Edit& e, int from) {
  delete_range(e, from, e.pos);
  e.pos = from;
  redraw_from(e, from);
  move_to(e, from);
}

void delete_to_end(Edit& e) {
  for (int i = e.pos; i < EDIT_MAX; i++) e.line[i] = 0;
  redraw_from(e, e.pos);
}

// Start of the word before the cursor: blanks behind it are passed, then the word itself.
int word_start(const Edit& e) {
  int i = e.pos;
  while (i > 0 && e.line[i - 1] == ' ') i--;
  while (i > 0 && e.line[i - 1] != ' ') i--;
  return i;
}

void recall_macro(Edit& e, int slot) {
  const auto& m = g_editor.macros[slot];
  for (int i = 0; i < EDIT_MAX; i++) e.line[i] = 0;
  for (int i = 0; i < EDIT_MAX && m[i]; i++) e.line[i] = m[i];
  e.pos = 0;
  redraw_from(e, 0);
  move_to(e, 0);
}

void recall_history(Edit& e, bool up) {
  auto& h = g_editor.history;
  h[g_editor.historyBrowse] = e.line;
  auto step = [up](int i) {
    return up ? (i == 0 ? HISTORY_SLOTS - 1 : i - 1) : (i == HISTORY_SLOTS - 1 ? 0 : i + 1);
  };
  int cand = step(g_editor.historyBrowse);
  for (int tries = 0; h[cand][0] == 0 && tries < HISTORY_SLOTS; tries++) cand = step(cand);
  if (h[cand][0] == 0) return;
  e.line = h[cand];
  e.line[EDIT_MAX] = e.line[EDIT_MAX + 1] = 0;
  g_editor.historyBrowse = int16_t(cand);
  redraw_from(e, 0);
  e.pos = text_length(e.line);
}

void toggle_insert(Edit& e) {
  e.overwrite = !e.overwrite;
  if (e.overwrite) {
    cursor_shape(13, 14);
  } else {
    cursor_shape(0, 14);
  }
  g_editor.overwriteShape = e.overwrite;
}

// Where the name part of a word begins: behind a blank, a folder's '/' or a colon. A
// backslash is an ordinary character of a Linux name.
bool completion_stop(char c) { return c == ' ' || c == '/' || c == ':'; }

void complete(Edit& e) {
  if (e.newSearch) {
    std::string pattern;
    if (e.pos == 0 || e.line[e.pos - 1] == ' ' || e.line[e.pos - 1] == 0) {
      pattern = "*.*";
    } else {
      int word = e.pos;
      while (word > 0 && e.line[word - 1] != ' ') word--;
      pattern.assign(e.line.data() + word, strnlen(e.line.data() + word, EDIT_MAX - word));
      pattern += "*.*";
      while (e.pos > 0 && !completion_stop(e.line[e.pos - 1])) {
        e.pos--;
        e.walkBack++;
      }
    }
    e.newSearch = dir_find_first(pattern.c_str(), ATTR_FOLDER, e.search, e.found) ? 0 : 1;
  }
  // Names beginning with '.' ("." and "..", and the hidden entries of a Linux folder,
  // of which there are often more than two) never appear.
  while (e.newSearch == 0 && !e.found.name.empty() && e.found.name[0] == '.')
    e.newSearch = dir_find_next(e.search, e.found) ? 0 : 1;

  e.walkBack = 0;
  move_to(e, e.pos);  // back over the word's name part
  std::string name = e.found.name;
  if (e.found.attrib == ATTR_FOLDER) name += '/';
  // The appended '/' counts too: the line never grows past 70 characters.
  if (e.newSearch != 0 || e.pos + int(name.size()) > EDIT_MAX) {
    long_beep();
    return;
  }
  // Blank out what the name replaces: 12 columns, or the whole rest of the line where a
  // long Linux name stood there before.
  int blanks = COMPLETION_BLANKS;
  int rest = int(strnlen(e.line.data() + e.pos, EDIT_MAX - e.pos));
  if (rest > blanks) blanks = rest;
  if (blanks > EDIT_MAX - e.pos) blanks = EDIT_MAX - e.pos;
  for (int i = 0; i < blanks; i++) e.line[e.pos + i] = ' ';
  memcpy(e.line.data() + e.pos, name.data(), name.size());
  e.newSearch = dir_find_next(e.search, e.found) ? 0 : 1;
  for (int i = EDIT_MAX - 1; i >= 0 && (e.line[i] == ' ' || e.line[i] == 0); i--) e.line[i] = 0;
  redraw_from(e, e.pos);
  move_to(e, e.pos);
}

// Enter on a line "fkeyN ...": the macro of key N is the text behind the first blank.
// True when the line was such a definition.
bool define_macro(const Line& line) {
  int wordEnd = 0;
  while (wordEnd < EDIT_MAX && line[wordEnd] && line[wordEnd] != ' ') wordEnd++;
  for (int slot = 0; slot < MACRO_SLOTS; slot++) {
    const char* key = kKeyNames[slot];
    if (int(strlen(key)) != wordEnd || memcmp(line.data(), key, size_t(wordEnd)) != 0) continue;
    auto& m = g_editor.macros[slot];
    m.fill(0);
    if (line[wordEnd] == ' ') {
      for (int i = wordEnd + 1, j = 0; i < EDIT_MAX && line[i]; i++, j++) m[j] = line[i];
    }
    return true;
  }
  return false;
}

// The line is returned: into the history ring, out to the caller, and the macros saved
// when it begins with X.
void finish_line(const Line& line, char* buf, bool newLine = true) {
  g_editor.history[g_editor.historyStore] = line;
  g_editor.historyStore = int16_t(g_editor.historyStore == HISTORY_SLOTS - 1 ? 0 : g_editor.historyStore + 1);
  g_editor.historyBrowse = g_editor.historyStore;
  memcpy(buf, line.data(), EDIT_BUFFER);
  buf[EDIT_MAX] = 0;
  if (buf[0] == 'X' || buf[0] == 'x') save_macros();
  if (newLine) put('\n');
  fflush(stdout);
}

// Enter: the cursor goes behind the text (a long line may wrap below it), then the line is
// returned on a new line.
void end_line(Edit& e, char* buf) {
  int len = text_length(e.line);
  move_to(e, len);
  // Behind a text that filled its last row the cursor already stands on a fresh row.
  bool onFreshRow = len > 0 && cell_col(e, len) == 0;
  finish_line(e.line, buf, !onFreshRow);
}

void enter_macros_once() {
  if (!g_editor.macrosLoaded) {
    load_macros();
    g_editor.macrosLoaded = true;
  }
}

// A command script: each line as if typed and Enter pressed.
int edit_script_line(char* buf) {
  std::string text;
  for (;;) {
    if (!read_input_line(text)) {
      memset(buf, 0, EDIT_BUFFER);
      return 1;
    }
    Line line{};
    int n = 0;
    for (unsigned char c : text) {
      if (n < EDIT_MAX && is_text(c)) line[n++] = char(c);
    }
    if (define_macro(line)) continue;
    fwrite(line.data(), 1, size_t(n), stdout);  // the echo of what was "typed"
    finish_line(line, buf);
    return 0;
  }
}

}  // namespace

int edit_line(char* buf) {
  enter_macros_once();
  if (!input_is_terminal()) return edit_script_line(buf);

  Edit e;
  int startRow = 0;
  cursor_get(startRow, e.startCol);  // the one question to the terminal for this line
  e.width = screen_columns() > 0 ? screen_columns() : 80;
  e.startCol %= e.width;
  for (;;) {
    int k = next_key();
    if (k < 0) {  // the terminal went away
      memset(buf, 0, EDIT_BUFFER);
      put('\n');
      fflush(stdout);
      return 1;
    }
    if (is_text(k)) {
      type_char(e, char(k));
      continue;
    }
    switch (k) {
      case 0x08:
        backspace(e);
        break;
      case 0x09:
        complete(e);
        break;
      case 0x0D:
        if (define_macro(e.line)) {
          clear_line(e);
          e.newSearch = 1;
          break;
        }
        end_line(e, buf);
        return EDIT_LINE;
      case 0x1B:
        clear_line(e);
        e.newSearch = 1;
        break;
      case 0x00: {
        int scan = next_key();
        if (scan < 0) continue;  // the end of input shows at the next read
        if (scan == SCAN_INSERT) {
          toggle_insert(e);
          break;
        }
        bool known = true;
        if (scan == SCAN_HOME) {
          clear_line(e);
        } else if (scan == SCAN_UP || scan == SCAN_DOWN) {
          recall_history(e, scan == SCAN_UP);
        } else if (scan == SCAN_LEFT) {
          if (e.pos > 0) move_to(e, --e.pos);
        } else if (scan == SCAN_RIGHT) {
          if (e.line[e.pos]) {
            move_to(e, ++e.pos);
          } else {
            short_beep();
          }
        } else if (scan == SCAN_DELETE) {
          delete_key(e);
        } else if (scan >= SCAN_F1 && scan < SCAN_F1 + 10) {
          recall_macro(e, scan - SCAN_F1);
        } else if (scan == SCAN_F11 || scan == SCAN_F12) {
          recall_macro(e, scan == SCAN_F11 ? 10 : 11);
        } else {
          known = false;
        }
        if (known) e.newSearch = 1;
        break;
      }
      // readline's keys, on control bytes that have no other meaning here.
      case CTRL_A:
        e.pos = 0;
        move_to(e, 0);
        e.newSearch = 1;
        break;
      case CTRL_E:
        e.pos = text_length(e.line);
        move_to(e, e.pos);
        e.newSearch = 1;
        break;
      case CTRL_U:
        delete_before(e, 0);
        e.newSearch = 1;
        break;
      case CTRL_K:
        delete_to_end(e);
        move_to(e, e.pos);
        e.newSearch = 1;
        break;
      case CTRL_W:
        delete_before(e, word_start(e));
        e.newSearch = 1;
        break;
      case CTRL_D:
        if (text_length(e.line) == 0) {
          // On an empty line: the exit command, as if X had been typed.
          e.line[0] = 'X';
          write_to(e, 1);
          end_line(e, buf);
          return EDIT_EXIT_KEY;
        }
        delete_key(e);
        e.newSearch = 1;
        break;
      default:
        break;  // other control bytes are ignored
    }
  }
}

void load_macros() {
  std::string path = macro_file_path();
  if (path.empty()) return;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return;
  std::array<char, EDIT_BUFFER * MACRO_SLOTS> raw{};
  size_t got = fread(raw.data(), 1, raw.size(), f);
  fclose(f);
  // Whole records only; a short file leaves the slots it does not hold as they were.
  for (size_t slot = 0; slot < got / EDIT_BUFFER; slot++) {
    memcpy(g_editor.macros[slot].data(), raw.data() + slot * EDIT_BUFFER, EDIT_BUFFER);
    g_editor.macros[slot][EDIT_BUFFER - 1] = 0;
  }
}

void save_macros() {
  std::string path = macro_file_path();
  if (path.empty()) return;
  std::array<char, EDIT_BUFFER * MACRO_SLOTS> raw{};
  for (int slot = 0; slot < MACRO_SLOTS; slot++)
    memcpy(raw.data() + slot * EDIT_BUFFER, g_editor.macros[slot].data(), EDIT_BUFFER);
  write_file_atomic(path, raw.data(), raw.size());  // a failure is not reported
}

int read_plain_line(char* buf, int maxChars) {
  if (maxChars < 0) maxChars = 0;
  int n = 0;
  if (!input_is_terminal()) {
    std::string text;
    if (!read_input_line(text)) {
      buf[0] = 0;
      return -1;
    }
    for (unsigned char c : text) {
      if (n < maxChars && c >= 0x20 && c != 0x7F) buf[n++] = char(c);
    }
    buf[n] = 0;
    fwrite(buf, 1, size_t(n), stdout);  // the echo of what was "typed"
    fflush(stdout);
    return n;
  }
  for (;;) {
    int k = next_key();
    if (k < 0) {
      buf[n] = 0;
      return -1;
    }
    bool erase = k == 0x08;
    if (k == 0x00) {
      int scan = next_key();
      erase = scan == SCAN_LEFT;
      if (!erase) continue;  // other extended keys are ignored
    }
    if (erase) {
      if (n > 0) {
        n--;
        fputs("\b \b", stdout);
      }
    } else if (k == 0x0D) {
      buf[n] = 0;
      fflush(stdout);
      return n;
    } else if (k >= 0x20 && n < maxChars) {
      buf[n++] = char(k);
      put(char(k));
    }
  }
}
