// The line editor driven through the fake keyboard and screen: what the line holds, what
// the screen shows, where the cursor stands, and the beeps and cursor shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/editor.h"
#include "platform/keys.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_terminal.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Beeps = std::vector<std::pair<unsigned, unsigned>>;
const std::pair<unsigned, unsigned> LONG_BEEP{1000, 100};
const std::pair<unsigned, unsigned> SHORT_BEEP{1000, 10};

void up() { fake_key_ext(SCAN_UP); }
void down() { fake_key_ext(SCAN_DOWN); }
void left(int n = 1) {
  for (int i = 0; i < n; i++) fake_key_ext(SCAN_LEFT);
}
void right(int n = 1) {
  for (int i = 0; i < n; i++) fake_key_ext(SCAN_RIGHT);
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct EditorTest : ::testing::Test {
  // A line beginning with X saves the macros: into a folder of the test's own, never into the
  // home of whoever runs the tests.
  TempDir home{"vek-editor-test-"};
  void SetUp() override {
    setenv("VEK_HOME", home.path.c_str(), 1);
    g_editor = {};
    g_editor.macrosLoaded = true;  // no macro file unless a test asks for one
    g_fakeTerm = {};
  }
  // Prints the prompt, then edits one line from the queued keys and returns it.
  std::string edit(const std::string& prompt = "> ") {
    char buf[80];
    memset(buf, 0x55, sizeof buf);
    out = capture_stdout([&] {
      fputs(prompt.c_str(), stdout);
      result = edit_line(buf);
    });
    EXPECT_EQ(memchr(buf, 0, EDIT_MAX + 1) != nullptr, true) << "line not terminated";
    return std::string(buf);
  }
  // The row the line was edited on (the editor ends with a new line).
  std::string shown() const { return fake_screen_row(g_fakeTerm.row - 1); }
  std::string out;
  int result = -1;
};

TEST_F(EditorTest, TypedLineIsReturnedShownAndEndsWithNewLine) {
  fake_type("M 80010000\r");
  EXPECT_EQ(edit(), "M 80010000");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake_screen_row(0), "> M 80010000");
  EXPECT_EQ(g_fakeTerm.row, 1);
  EXPECT_EQ(g_fakeTerm.col, 0);
  EXPECT_TRUE(g_fakeTerm.beeps.empty());
}

TEST_F(EditorTest, OnlyAcceptedCharactersAreText) {
  // '|' and control codes are no text (Ctrl-B has no meaning); the three code page bytes are.
  fake_type(std::string("a|b\x02\x7f") + "c\x9c\xdd\xaa\x80\xff\r");
  EXPECT_EQ(edit(), "abc\x9c\xdd\xaa");
}

TEST_F(EditorTest, FullLineBeepsAndChangesNothing) {
  std::string full(EDIT_MAX, 'a');
  fake_type(full + "bc\r");
  EXPECT_EQ(edit(), full);
  EXPECT_EQ(g_fakeTerm.beeps, (Beeps{LONG_BEEP, LONG_BEEP}));
  EXPECT_EQ(shown(), "> " + full);
}

TEST_F(EditorTest, DeletingAtTheEndOfAFullLine) {
  // With 70 characters the cursor stands behind the last one: Delete has nothing under it.
  std::string full;
  for (int i = 0; i < EDIT_MAX; i++) full += char('a' + i % 26);
  struct Case {
    const char* name;
    void (*keys)();
    std::string line;
  };
  const Case table[] = {
      {"delete behind the last character", [] { fake_key_ext(SCAN_DELETE); }, full},
      {"delete twice",
       [] {
         fake_key_ext(SCAN_DELETE);
         fake_key_ext(SCAN_DELETE);
       },
       full},
      {"backspace", [] { fake_type("\x08"); }, full.substr(0, EDIT_MAX - 1)},
      {"left, then delete",
       [] {
         left();
         fake_key_ext(SCAN_DELETE);
       },
       full.substr(0, EDIT_MAX - 1)},
  };
  for (const Case& c : table) {
    SetUp();
    fake_type(full);
    c.keys();
    fake_type("\r");
    EXPECT_EQ(edit(), c.line) << c.name;
    EXPECT_EQ(shown(), "> " + c.line) << c.name;
  }
}

TEST_F(EditorTest, InsertInTheMiddleOfAFullLineDropsTheLastCharacter) {
  std::string full;
  for (int i = 0; i < EDIT_MAX; i++) full += char('0' + i % 10);
  fake_type(full);
  left(35);
  fake_type("X");
  std::string expected = full.substr(0, 35) + "X" + full.substr(35, 34);
  g_fakeTerm.keys.push_back(0x0D);
  EXPECT_EQ(edit(), expected);
  EXPECT_EQ(shown(), "> " + expected);
  EXPECT_TRUE(g_fakeTerm.beeps.empty());
}

TEST_F(EditorTest, CursorFollowsTheEditPosition) {
  struct Case {
    const char* name;
    void (*keys)();
    int col;  // cursor column before Enter, prompt "> " included
    const char* line;
  };
  const Case table[] = {
      {"typing", [] { fake_type("abc"); }, 5, "abc"},
      {"left twice",
       [] {
         fake_type("abc");
         left(2);
       },
       3, "abc"},
      {"insert in the middle",
       [] {
         fake_type("ac");
         left();
         fake_type("b");
       },
       4, "abc"},
      {"left and right",
       [] {
         fake_type("abc");
         left(3);
         right(2);
       },
       4, "abc"},
      {"backspace in the middle",
       [] {
         fake_type("abcd");
         left(2);
         fake_type("\x08");
       },
       3, "acd"},
      {"delete in the middle",
       [] {
         fake_type("abcd");
         left(3);
         fake_key_ext(SCAN_DELETE);
       },
       3, "acd"},
      {"delete at the end",
       [] {
         fake_type("abc");
         fake_key_ext(SCAN_DELETE);
       },
       5, "abc"},
      {"backspace at 0",
       [] {
         fake_type("ab");
         left(2);
         fake_type("\x08");
       },
       2, "ab"},
      {"escape clears", [] { fake_type("abc\x1b"); }, 2, ""},
      {"home clears",
       [] {
         fake_type("abc");
         left();
         fake_key_ext(SCAN_HOME);
       },
       2, ""},
      {"overwrite",
       [] {
         fake_type("abcd");
         left(4);
         fake_key_ext(SCAN_INSERT);
         fake_type("XY");
       },
       4, "XYcd"},
      {"overwrite past the end",
       [] {
         fake_type("ab");
         left();
         fake_key_ext(SCAN_INSERT);
         fake_type("XYZ");
       },
       6, "aXYZ"},
      {"unknown extended key",
       [] {
         fake_type("ab");
         fake_key_ext(0x49);
         fake_key_ext(0x4F);
       },
       4, "ab"},
  };
  for (const Case& c : table) {
    SetUp();
    c.keys();
    g_fakeTerm.keys.push_back(0x0D);
    EXPECT_EQ(edit(), c.line) << c.name;
    EXPECT_EQ(fake_screen_row(0), trimmed("> " + std::string(c.line))) << c.name;
    ASSERT_FALSE(g_fakeTerm.cursorAtRead.empty());
    EXPECT_EQ(g_fakeTerm.cursorAtRead.back(), std::make_pair(0, c.col)) << c.name;
    EXPECT_TRUE(g_fakeTerm.beeps.empty()) << c.name;
  }
}

// readline's keys, on the control bytes the editor leaves free otherwise.
TEST_F(EditorTest, ReadlineControlKeys) {
  struct Case {
    const char* name;
    std::string keys;  // '<' is Left
    const char* line;
    int col;  // cursor column before Enter, prompt "> " included
  };
  const Case table[] = {
      {"Ctrl-A to the start", "abc\x01Z", "Zabc", 3},
      {"Ctrl-E to the end", "abc<<\x05Z", "abcZ", 6},
      {"Ctrl-E on an empty line", "\x05", "", 2},
      {"Ctrl-U cuts before the cursor", "M 80010000<<<<\x15", "0000", 2},
      {"Ctrl-U at the start keeps the line", "abc\x01\x15", "abc", 2},
      {"Ctrl-K cuts from the cursor", "M 80010000<<<<\x0b", "M 8001", 8},
      {"Ctrl-K at the end changes nothing", "abc\x0b", "abc", 5},
      {"Ctrl-W cuts the word before", "D 80010000 10\x17", "D 80010000 ", 13},
      {"Ctrl-W passes blanks first", "D 80010000  \x17", "D ", 4},
      {"Ctrl-W in the middle of a word", "abc def<<\x17", "abc ef", 6},
      {"Ctrl-W at the start", "abc\x01\x17", "abc", 2},
      {"Ctrl-D on text deletes under the cursor", "abc<<\x04", "ac", 3},
      {"Ctrl-D at the end of text does nothing", "abc\x04", "abc", 5},
      {"Ctrl-B has no meaning", "ab\x02", "ab", 4},
  };
  for (const Case& c : table) {
    SetUp();
    for (char k : c.keys) {
      if (k == '<')
        left();
      else
        g_fakeTerm.keys.push_back(static_cast<unsigned char>(k));
    }
    g_fakeTerm.keys.push_back(0x0D);
    EXPECT_EQ(edit(), c.line) << c.name;
    EXPECT_EQ(result, EDIT_LINE) << c.name;
    EXPECT_EQ(fake_screen_row(0), trimmed("> " + std::string(c.line))) << c.name;
    ASSERT_FALSE(g_fakeTerm.cursorAtRead.empty());
    EXPECT_EQ(g_fakeTerm.cursorAtRead.back(), std::make_pair(0, c.col)) << c.name;
  }
}

// A line longer than the screen is wide wraps onto the next row; the editor moves over the
// margin and erases what a shorter line leaves behind, on both rows.
TEST_F(EditorTest, LongLineOnANarrowScreen) {
  g_fakeTerm.columns = 40;
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";  // 46 characters
  fake_type(text);
  left(10);                   // back over the margin, to position 36
  fake_type("+");             // inserted there
  fake_key_ext(SCAN_DELETE);  // and the character after it deleted
  g_fakeTerm.keys.push_back(0x0D);
  std::string expected = text.substr(0, 36) + "+" + text.substr(37);
  EXPECT_EQ(edit(), expected);
  EXPECT_EQ(fake_screen_row(0), ("> " + expected).substr(0, 40));
  EXPECT_EQ(fake_screen_row(1), ("> " + expected).substr(40));
  EXPECT_EQ(g_fakeTerm.row, 2);
  // The next line recalls it and replaces it by a short one: nothing of it stays.
  fake_type("S\r");
  edit();
  up();
  up();
  fake_type(
      "\x1b"
      "D\r");
  EXPECT_EQ(edit(), "D");
  EXPECT_EQ(fake_screen_row(3), "> D");
  EXPECT_EQ(fake_screen_row(4), "");
}

TEST_F(EditorTest, RightAtTheEndBeepsShortLeftAtZeroIsSilent) {
  fake_type("ab");
  right();  // at the end of the text
  left(2);
  left();  // at position 0
  fake_type("\r");
  EXPECT_EQ(edit(), "ab");
  EXPECT_EQ(g_fakeTerm.beeps, (Beeps{SHORT_BEEP}));
  EXPECT_EQ(shown(), "> ab");
}

TEST_F(EditorTest, ClearedLineStartsAfresh) {
  for (uint8_t how : {uint8_t(0x1B), SCAN_HOME}) {
    SetUp();
    fake_type("half typed");
    if (how == 0x1B)
      fake_type("\x1b");
    else
      fake_key_ext(how);
    fake_type("Z\r");
    EXPECT_EQ(edit(), "Z") << int(how);
    EXPECT_EQ(shown(), "> Z") << int(how);
    SetUp();
    fake_type("abc");
    if (how == 0x1B)
      fake_type("\x1b");
    else
      fake_key_ext(how);
    fake_type("\r");
    EXPECT_EQ(edit(), "") << int(how);
  }
}

TEST_F(EditorTest, InsertKeyTogglesModeAndShapeOnly) {
  fake_type("abcd");
  left(4);
  fake_key_ext(SCAN_INSERT);
  fake_type("X");
  fake_key_ext(SCAN_INSERT);
  fake_type("Y\r");
  EXPECT_EQ(edit(), "XYbcd");
  EXPECT_EQ(g_fakeTerm.shapes, (std::vector<std::pair<int, int>>{{13, 14}, {0, 14}}));
  // The next line starts in insert mode and sets no shape; the last toggle stays.
  fake_key_ext(SCAN_INSERT);
  fake_type("q\r");
  edit();
  fake_type("ab");
  left(2);
  fake_type("X\r");
  EXPECT_EQ(edit(), "Xab");
  EXPECT_EQ(g_fakeTerm.shapes, (std::vector<std::pair<int, int>>{{13, 14}, {0, 14}, {13, 14}}));
  EXPECT_TRUE(g_editor.overwriteShape);
}

TEST_F(EditorTest, MacroDefinitionThenFunctionKey) {
  fake_type("fkey1 M 80010000\r");
  fake_key_ext(SCAN_F1);
  fake_type("\r");
  EXPECT_EQ(edit(), "M 80010000");
  EXPECT_STREQ(g_editor.macros[0].data(), "M 80010000");
  EXPECT_EQ(shown(), "> M 80010000");
  // The definition was neither returned nor stored; the recalled line was.
  EXPECT_STREQ(g_editor.history[1].data(), "M 80010000");
  EXPECT_EQ(g_editor.historyStore, 2);
  // The recalled macro stands with the cursor at its start.
  fake_key_ext(SCAN_F1);
  fake_type("D\r");
  EXPECT_EQ(edit(), "DM 80010000");
  ASSERT_GE(g_fakeTerm.cursorAtRead.size(), 3u);
  EXPECT_EQ(g_fakeTerm.cursorAtRead[g_fakeTerm.cursorAtRead.size() - 2].second, 2);  // before D
}

TEST_F(EditorTest, MacroDefinitionsAndOrdinaryLines) {
  struct Case {
    const char* typed;
    bool returned;
    int slot;           // slot that changes, -1 none
    const char* macro;  // its new text
  };
  const Case table[] = {
      {"fkey1 M 80010000", false, 0, "M 80010000"},
      {"FKEY1 M 80010000", true, -1, ""},
      {"fkey13 M 0", true, -1, ""},
      {"fkey0 M 0", true, -1, ""},
      {"fkey2", false, 1, ""},
      {"fkey2   L x", false, 1, "  L x"},
      {"fkey10 R", false, 9, "R"},
      {"fkey12 G 80010000", false, 11, "G 80010000"},
      {"fkey1x D", true, -1, ""},
      {" fkey1 D", true, -1, ""},
  };
  for (const Case& c : table) {
    SetUp();
    for (auto& m : g_editor.macros) strcpy(m.data(), "old");
    fake_type(std::string(c.typed) + "\r");
    if (!c.returned) fake_type("next\r");
    std::string line = edit();
    EXPECT_EQ(line, c.returned ? std::string(c.typed) : std::string("next")) << c.typed;
    for (int i = 0; i < MACRO_SLOTS; i++) {
      EXPECT_STREQ(g_editor.macros[i].data(), i == c.slot ? c.macro : "old") << c.typed << " slot " << i;
    }
    if (!c.returned) {
      EXPECT_EQ(shown(), "> next") << c.typed;
    }
  }
}

TEST_F(EditorTest, EveryFunctionKeyRecallsItsMacro) {
  const uint8_t scans[MACRO_SLOTS] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86};
  for (int i = 0; i < MACRO_SLOTS; i++) snprintf(g_editor.macros[i].data(), EDIT_BUFFER, "macro %d", i + 1);
  for (int i = 0; i < MACRO_SLOTS; i++) {
    fake_type("some text");
    fake_key_ext(scans[i]);
    fake_type("\r");
    EXPECT_EQ(edit(), "macro " + std::to_string(i + 1)) << "F" << i + 1;
    EXPECT_EQ(shown(), "> macro " + std::to_string(i + 1)) << "F" << i + 1;
  }
}

TEST_F(EditorTest, HistoryStoreStartsAtSlotOneAndWraps) {
  for (int i = 1; i <= 26; i++) {
    fake_type("L" + std::to_string(i) + "\r");
    edit();
  }
  EXPECT_STREQ(g_editor.history[1].data(), "L26");  // the oldest slot reused
  EXPECT_STREQ(g_editor.history[24].data(), "L24");
  EXPECT_STREQ(g_editor.history[0].data(), "L25");
  EXPECT_STREQ(g_editor.history[2].data(), "L2");
  EXPECT_EQ(g_editor.historyStore, 2);
  EXPECT_EQ(g_editor.historyBrowse, 2);
}

TEST_F(EditorTest, HistoryBrowsing) {
  struct Case {
    const char* name;
    int lines;          // L1..Ln returned first
    const char* moves;  // u: Up, d: Down, other characters are typed
    const char* result;
  };
  const Case table[] = {
      {"up recalls the last", 3, "u", "L3"},
      {"up twice", 3, "uu", "L2"},
      {"up past the oldest wraps, empty slots skipped", 3, "uuuu", "L3"},
      {"down from the prompt wraps to the oldest", 3, "d", "L1"},
      {"down after up", 3, "uud", "L3"},
      {"full ring up", 26, "uuu", "L24"},
      {"full ring down reaches the oldest left", 26, "d", "L3"},
      {"an edited recalled line stays in its slot", 3, "uXud", "L3X"},
      {"typed line kept while browsing", 2, "abuudd", "ab"},
  };
  for (const Case& c : table) {
    SetUp();
    for (int i = 1; i <= c.lines; i++) {
      fake_type("L" + std::to_string(i) + "\r");
      edit();
    }
    for (const char* m = c.moves; *m; m++) {
      if (*m == 'u')
        up();
      else if (*m == 'd')
        down();
      else
        fake_type(std::string(1, *m));
    }
    fake_type("\r");
    EXPECT_EQ(edit(), c.result) << c.name;
    EXPECT_EQ(shown(), "> " + std::string(c.result)) << c.name;
  }
}

TEST_F(EditorTest, RecalledLineCoversALongerOneAndPutsTheCursorAtItsEnd) {
  fake_type("S\r");
  edit();
  fake_type("a much longer line");
  up();
  fake_type("\r");
  EXPECT_EQ(edit(), "S");
  EXPECT_EQ(shown(), "> S");
  EXPECT_EQ(g_fakeTerm.cursorAtRead.back(), std::make_pair(1, 3));
}

TEST_F(EditorTest, EmptyLinesAreStoredButSkipped) {
  fake_type("first\r");
  edit();
  fake_type("\r");
  EXPECT_EQ(edit(), "");
  EXPECT_EQ(g_editor.historyStore, 3);
  up();
  fake_type("\r");
  EXPECT_EQ(edit(), "first");
}

TEST_F(EditorTest, VeryFirstPromptUpRecallsTheTypedLine) {
  fake_type("abc");
  up();
  fake_type("\r");
  EXPECT_EQ(edit(), "abc");
  EXPECT_EQ(shown(), "> abc");
  // With nothing typed and nothing stored, Up changes nothing.
  SetUp();
  up();
  down();
  fake_type("x\r");
  EXPECT_EQ(edit(), "x");
}

TEST_F(EditorTest, EndOfKeyboardInputEndsTheLine) {
  fake_type("abc");  // and then no more keys
  EXPECT_EQ(edit(), "");
  EXPECT_EQ(result, 1);
}

// ---- Macro file -------------------------------------------------------------------------

struct MacroFileTest : EditorTest {
  std::string dir;
  std::string file;
  std::string savedHome;
  bool hadHome = false;
  void SetUp() override {
    EditorTest::SetUp();
    g_editor.macrosLoaded = false;
    char tmpl[] = "/tmp/vek-macros-XXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/fkeys.cfg";
    if (const char* h = getenv("VEK_HOME")) {
      hadHome = true;
      savedHome = h;
    }
    setenv("VEK_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    if (hadHome)
      setenv("VEK_HOME", savedHome.c_str(), 1);
    else
      unsetenv("VEK_HOME");
    fs::remove_all(dir);
  }
  std::string file_bytes() const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string& bytes) const { std::ofstream(file, std::ios::binary) << bytes; }
};

std::string record(const std::string& text, char filler = 0) {
  std::string r(EDIT_BUFFER, filler);
  r.replace(0, text.size(), text);
  r[text.size()] = 0;
  return r;
}

TEST_F(MacroFileTest, LineBeginningWithXWritesTheFile) {
  for (const char* exitLine : {"X", "x", "xor v0,v0,v0"}) {
    fs::remove(file);
    g_editor.macrosLoaded = true;
    fake_type("fkey3 M 80010000\r");
    fake_type("D 0\r");
    edit();
    EXPECT_FALSE(fs::exists(file)) << "a definition alone writes nothing";
    fake_type(std::string(exitLine) + "\r");
    EXPECT_EQ(edit(), exitLine);
    std::string bytes = file_bytes();
    ASSERT_EQ(bytes.size(), 864u) << exitLine;
    std::string expected(864, 0);
    expected.replace(2 * EDIT_BUFFER, 10, "M 80010000");
    EXPECT_EQ(bytes, expected) << exitLine;
  }
}

// Ctrl-D on an empty line is the line X: returned as such, and the macros are saved.
TEST_F(MacroFileTest, CtrlDOnAnEmptyLineIsTheExitLine) {
  g_editor.macrosLoaded = true;
  fake_type("fkey3 M 0\r");
  fake_type("abc\x1b\x04");  // typed, cleared, then Ctrl-D
  EXPECT_EQ(edit(), "X");
  EXPECT_EQ(result, EDIT_EXIT_KEY);
  EXPECT_EQ(shown(), "> X");
  EXPECT_STREQ(g_editor.history[1].data(), "X");
  std::string bytes = file_bytes();
  ASSERT_EQ(bytes.size(), 864u);
  EXPECT_EQ(bytes.substr(2 * EDIT_BUFFER, 4), std::string("M 0\0", 4));
}

TEST_F(MacroFileTest, LoadedOnceAtTheFirstLine) {
  std::string bytes = record("M 80010000", 'q');  // bytes behind the NUL mean nothing
  for (int i = 1; i < MACRO_SLOTS; i++) bytes += record("slot " + std::to_string(i + 1));
  write_file(bytes);
  fake_key_ext(SCAN_F1);
  fake_type("\r");
  EXPECT_EQ(edit(), "M 80010000");
  EXPECT_TRUE(g_editor.macrosLoaded);
  write_file(std::string(864, 0));  // not read again in this run
  fake_key_ext(SCAN_F12);
  fake_type("\r");
  EXPECT_EQ(edit(), "slot 12");
}

TEST_F(MacroFileTest, ShortFileFillsTheRecordsItHolds) {
  write_file(record("one") + record("two") + "thr");  // two records and a piece
  fake_type("\r");
  edit();
  EXPECT_STREQ(g_editor.macros[0].data(), "one");
  EXPECT_STREQ(g_editor.macros[1].data(), "two");
  for (int i = 2; i < MACRO_SLOTS; i++) EXPECT_EQ(g_editor.macros[i][0], 0) << i;
}

TEST_F(MacroFileTest, MissingFileLeavesTheMacros) {
  strcpy(g_editor.macros[4].data(), "kept");
  fake_type("\r");
  edit();
  EXPECT_STREQ(g_editor.macros[4].data(), "kept");
  EXPECT_TRUE(g_editor.macrosLoaded);
}

TEST_F(MacroFileTest, FailedSaveLeavesTheOldFileAndSaysNothing) {
  write_file(record("old") + std::string(864 - EDIT_BUFFER, 0));
  fake_type("fkey1 new\r");
  // The file's place is taken by a folder, so the save cannot replace it.
  std::string blocker = dir + "/sub";
  setenv("VEK_HOME", blocker.c_str(), 1);
  fs::create_directories(blocker + "/fkeys.cfg/x");
  fake_type("X\r");
  EXPECT_EQ(edit(), "X");
  EXPECT_EQ(shown(), "> X");
  EXPECT_EQ(out.find("ERROR"), std::string::npos);
  EXPECT_STREQ(g_editor.macros[0].data(), "new");
  EXPECT_TRUE(fs::is_directory(blocker + "/fkeys.cfg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(blocker), {}), 1);  // no temp file left
}

// ---- Non-terminal input -------------------------------------------------------------------

TEST_F(EditorTest, ScriptLinesAreTypedAndEntered) {
  g_fakeTerm.isTerminal = false;
  g_fakeTerm.lines = {"M 80010000", "fkey1 D 0", "a|b\tc\x01", std::string(80, 'w'), "", "FKEY1 x"};
  EXPECT_EQ(edit("> "), "M 80010000");
  EXPECT_EQ(out, "> M 80010000\n");
  EXPECT_EQ(edit("> "), "abc");  // the definition is taken, not returned
  EXPECT_EQ(out, "> abc\n");
  EXPECT_STREQ(g_editor.macros[0].data(), "D 0");
  EXPECT_EQ(edit("> "), std::string(70, 'w'));
  EXPECT_EQ(edit("> "), "");
  EXPECT_EQ(edit("> "), "FKEY1 x");
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(g_editor.history[1].data(), "M 80010000");
  EXPECT_STREQ(g_editor.history[2].data(), "abc");
  EXPECT_EQ(g_editor.historyStore, 6);
  EXPECT_EQ(edit("> "), "");
  EXPECT_EQ(result, 1);  // end of input
  EXPECT_TRUE(g_fakeTerm.beeps.empty());
  EXPECT_TRUE(g_fakeTerm.cursorAtRead.empty());
}

TEST_F(MacroFileTest, EndOfScriptDoesNotWriteTheMacroFile) {
  g_fakeTerm.isTerminal = false;
  g_fakeTerm.lines = {"fkey1 D 0"};
  EXPECT_EQ(edit(), "");
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(fs::exists(file));
  g_fakeTerm.lines = {"fkey2 M 0", "x"};
  EXPECT_EQ(edit(), "x");
  EXPECT_EQ(file_bytes().size(), 864u);
}

// ---- Plain line input ---------------------------------------------------------------------

TEST_F(EditorTest, PlainLineInputOnTheKeyboard) {
  struct Case {
    const char* name;
    void (*keys)();
    int max;
    const char* text;
    const char* echo;
  };
  const Case table[] = {
      {"typed", [] { fake_type("1234\r"); }, 8, "1234", "1234"},
      {"past the limit ignored", [] { fake_type("123456789A\r"); }, 8, "12345678", "12345678"},
      {"backspace erases",
       [] {
         fake_type(
             "12\x08"
             "3\r");
       },
       8, "13", "12\b \b3"},
      {"left erases",
       [] {
         fake_type("12");
         left();
         fake_type("3\r");
       },
       8, "13", "12\b \b3"},
      {"backspace at the start",
       [] {
         fake_type(
             "\x08"
             "1\r");
       },
       8, "1", "1"},
      {"other extended keys ignored",
       [] {
         fake_type("1");
         up();
         right();
         fake_key_ext(SCAN_DELETE);
         fake_type("2\r");
       },
       8, "12", "12"},
      {"control bytes ignored",
       [] {
         fake_type(
             "1\x1b\x09"
             "2\r");
       },
       8, "12", "12"},
      {"long text line", [] { fake_type("hello world\\0\r"); }, 79, "hello world\\0", "hello world\\0"},
      {"empty", [] { fake_type("\r"); }, 8, "", ""},
  };
  for (const Case& c : table) {
    SetUp();
    c.keys();
    char buf[100];
    int n = -2;
    std::string echo = capture_stdout([&] { n = read_plain_line(buf, c.max); });
    EXPECT_EQ(n, int(strlen(c.text))) << c.name;
    EXPECT_STREQ(buf, c.text) << c.name;
    EXPECT_EQ(echo, c.echo) << c.name;
  }
  SetUp();
  char buf[16];
  EXPECT_EQ(read_plain_line(buf, 8), -1);  // end of input
}

TEST_F(EditorTest, PlainLineInputFromAScript) {
  g_fakeTerm.isTerminal = false;
  g_fakeTerm.lines = {"12345678901", "ab"};
  char buf[16];
  int n = 0;
  std::string echo = capture_stdout([&] { n = read_plain_line(buf, 8); });
  EXPECT_EQ(n, 8);
  EXPECT_STREQ(buf, "12345678");
  EXPECT_EQ(echo, "12345678");
  EXPECT_EQ(read_plain_line(buf, 8), 2);
  EXPECT_EQ(read_plain_line(buf, 8), -1);
}

}  // namespace
