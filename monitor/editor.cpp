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
constexpr int SCREEN_LAST_COL = 79;
constexpr int COMPLETION_BLANKS = 12;
constexpr unsigned ATTR_FOLDER = 0x10;

using Line = std::array<char, EDIT_BUFFER>;

// The working state of one edit_line call.
struct Edit {
  Line line{};
  int pos = 0;
  int startRow = 0, startCol = 0;
  bool overwrite = false;
  int newSearch = 1;
  int walkBack = 0;
  DirSearch search;
  DirEntry found;
  int savedRow = 0, savedCol = 0;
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

void save_cursor(Edit& e) { cursor_get(e.savedRow, e.savedCol); }
void restore_cursor(const Edit& e) { cursor_set(e.savedRow, e.savedCol); }

void write_from(const Edit& e, int from) {
  for (int i = from; i < EDIT_MAX && e.line[i]; i++) put(e.line[i]);
}

void write_blanks(int n) {
  for (int i = 0; i < n; i++) put(' ');
}

void clear_screen_line(const Edit& e) {
  cursor_set(e.startRow, e.startCol);
  write_blanks(SCREEN_LAST_COL - e.startCol);
  cursor_set(e.startRow, e.startCol);
}

void clear_line(Edit& e) {
  for (int i = 0; i < EDIT_MAX; i++) e.line[i] = 0;
  clear_screen_line(e);
  e.pos = 0;
}

// Removes the character at `at`; the rest, up to position 69, moves one place left. Behind
// a full line (at 70) there is nothing to remove.
void delete_at(Edit& e, int at) {
  if (at >= EDIT_MAX) return;
  for (int i = at; i < EDIT_MAX - 1; i++) e.line[i] = e.line[i + 1];
  e.line[EDIT_MAX - 1] = 0;
}

void type_char(Edit& e, char c) {
  if (e.pos >= EDIT_MAX) {
    long_beep();
    return;
  }
  if (e.overwrite) {
    put(c);
    e.line[e.pos++] = c;
  } else {
    put(c);
    save_cursor(e);
    for (int i = EDIT_MAX - 2; i >= e.pos; i--) e.line[i + 1] = e.line[i];
    write_from(e, e.pos + 1);
    e.line[e.pos++] = c;
    restore_cursor(e);
  }
  e.newSearch = 1;
}

void backspace(Edit& e) {
  if (e.pos > 0) {
    put('\b');
    save_cursor(e);
    e.pos--;
    delete_at(e, e.pos);
    write_from(e, e.pos);
    put(' ');
    restore_cursor(e);
  }
  e.newSearch = 1;
}

void delete_key(Edit& e) {
  save_cursor(e);
  delete_at(e, e.pos);
  write_from(e, e.pos);
  put(' ');
  restore_cursor(e);
}

void recall_macro(Edit& e, int slot) {
  const auto& m = g_editor.macros[slot];
  for (int i = 0; i < EDIT_MAX; i++) e.line[i] = 0;
  for (int i = 0; i < EDIT_MAX && m[i]; i++) e.line[i] = m[i];
  e.pos = 0;
  clear_screen_line(e);
  write_from(e, 0);
  put(' ');
  cursor_set(e.startRow, e.startCol);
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
  cursor_set(e.startRow, e.startCol);
  write_from(e, 0);
  e.pos = text_length(e.line);
  save_cursor(e);
  write_blanks(SCREEN_LAST_COL - e.savedCol);
  restore_cursor(e);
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

  for (; e.walkBack > 0; e.walkBack--) put('\b');
  save_cursor(e);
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
  write_blanks(blanks);
  for (int i = 0; i < blanks; i++) e.line[e.pos + i] = ' ';
  restore_cursor(e);
  memcpy(e.line.data() + e.pos, name.data(), name.size());
  write_from(e, e.pos);
  restore_cursor(e);
  e.newSearch = dir_find_next(e.search, e.found) ? 0 : 1;
  for (int i = EDIT_MAX - 1; i >= 0 && (e.line[i] == ' ' || e.line[i] == 0); i--) e.line[i] = 0;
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
void finish_line(const Line& line, char* buf) {
  g_editor.history[g_editor.historyStore] = line;
  g_editor.historyStore = int16_t(g_editor.historyStore == HISTORY_SLOTS - 1 ? 0 : g_editor.historyStore + 1);
  g_editor.historyBrowse = g_editor.historyStore;
  memcpy(buf, line.data(), EDIT_BUFFER);
  buf[EDIT_MAX] = 0;
  if (buf[0] == 'X' || buf[0] == 'x') save_macros();
  put('\n');
  fflush(stdout);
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
  cursor_get(e.startRow, e.startCol);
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
        finish_line(e.line, buf);
        return 0;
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
          if (e.pos > 0) {
            put('\b');
            e.pos--;
          }
        } else if (scan == SCAN_RIGHT) {
          if (e.line[e.pos]) {
            put(e.line[e.pos]);
            e.pos++;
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
