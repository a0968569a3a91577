// Tab completion of file names in the line editor, in a folder made for the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/editor.h"
#include "platform/keys.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_terminal.h"

namespace fs = std::filesystem;

namespace {

const std::pair<unsigned, unsigned> LONG_BEEP{1000, 100};

struct CompletionTest : ::testing::Test {
  std::string dir;
  std::string cwd;
  void SetUp() override {
    char tmpl[] = "/tmp/vek-complete-XXXXXX";
    dir = mkdtemp(tmpl);
    for (const char* f : {"FOO.CPE", "FOOBAR.EXE", ".hidden", ".config", "bar.txt", "src/FOX.CPE",
                          "src/FOG.H", "averyveryverylongname.txt", "averyz", "back\\slash.txt"}) {
      fs::create_directories(fs::path(dir + "/" + f).parent_path());
      std::ofstream(dir + "/" + f) << "x";
    }
    fs::create_directories(dir + "/FOLDER");
    fs::create_directories(dir + "/.git");
    cwd = fs::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    reset();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    fs::remove_all(dir);
  }
  void reset() {
    g_editor = {};
    g_editor.macrosLoaded = true;
    g_fakeTerm = {};
  }
  std::string edit() {
    char buf[80];
    capture_stdout([&] {
      fputs("> ", stdout);
      edit_line(buf);
    });
    return buf;
  }
};

struct Case {
  const char* name;
  std::string typed;  // before the Tabs
  int tabs;
  const char* after;  // typed after the Tabs
  std::string line;   // returned
  int col;            // cursor column before Enter (prompt "> " included)
  int beeps;          // long beeps
};

TEST_F(CompletionTest, Cases) {
  const std::string a63(63, 'a'), a64(64, 'a');
  const std::vector<Case> table = {
      {"first match, folder with its slash", "^ FO", 1, "", "^ FOLDER/", 4, 0},
      {"second match in the same place", "^ FO", 2, "", "^ FOO.CPE", 4, 0},
      {"third match", "^ FO", 3, "", "^ FOOBAR.EXE", 4, 0},
      {"matches used up: a new search from the blank", "^ FO", 4, "", "^ FOLDER/", 4, 0},
      {"cursor stays on the first letter", "^ FO", 2, "x", "^ xFOO.CPE", 5, 0},
      {"dot in the word: the whole name", "FOO.C", 1, "", "FOO.CPE", 2, 0},
      {"folder part kept", "^ src/FO", 1, "", "^ src/FOG.H", 8, 0},
      {"folder part kept, next match", "^ src/FO", 2, "", "^ src/FOX.CPE", 8, 0},
      {"folder alone lists it", "src/", 1, "", "src/FOG.H", 6, 0},
      {"no match beeps at the name part", "^ ZZ", 1, "Q", "^ QZZ", 5, 1},
      {"start of the line: the current folder", "", 1, "", "FOLDER/", 2, 0},
      {"after a blank: the current folder", "L ", 1, "", "L FOLDER/", 4, 0},
      {"the name part starts behind a colon", "x:FOOB", 1, "", "x:FOOB", 4, 1},  // no drive letters here
      {"a backslash is part of a name", "^ back\\sl", 1, "", "^ back\\slash.txt", 4, 0},
      {"hidden entries never appear", ".hid", 1, "", ".hid", 2, 1},
      {"a longer name is cleared by the next", "a", 2, "", "averyz", 2, 0},
      {"too long for the line", a64 + " FOOB", 1, "", a64 + " FOOB", 67, 1},
      {"the folder slash counts", a63 + " FOL", 1, "", a63 + " FOL", 66, 1},
  };
  for (const Case& c : table) {
    reset();
    fake_type(c.typed);
    for (int i = 0; i < c.tabs; i++) fake_type("\t");
    fake_type(std::string(c.after) + "\r");
    EXPECT_EQ(edit(), c.line) << c.name;
    std::string row = fake_screen_row(0);
    EXPECT_EQ(row, "> " + c.line) << c.name;
    ASSERT_FALSE(g_fakeTerm.cursorAtRead.empty());
    EXPECT_EQ(g_fakeTerm.cursorAtRead.back().second, c.col) << c.name;
    const std::vector<std::pair<unsigned, unsigned>> beeps(size_t(c.beeps), LONG_BEEP);
    EXPECT_EQ(g_fakeTerm.beeps, beeps) << c.name;
  }
}

TEST_F(CompletionTest, RightMovesOverTheNameAndTypingGoesOn) {
  fake_type("^ FOO.");
  fake_type("\t");
  for (int i = 0; i < 7; i++) fake_key_ext(SCAN_RIGHT);
  fake_type(" 1\r");
  EXPECT_EQ(edit(), "^ FOO.CPE 1");
  EXPECT_TRUE(g_fakeTerm.beeps.empty());
}

TEST_F(CompletionTest, AnotherKeyStartsANewSearch) {
  fake_type("FOO");
  fake_type("\t");    // FOO.CPE
  fake_type("\t");    // FOOBAR.EXE
  fake_type("\x08");  // at the name's start: nothing to erase, but the search starts again
  fake_type("\t");
  fake_type("\r");
  // At position 0 the new search is for every entry, and its first replaces the old name.
  EXPECT_EQ(edit(), "FOLDER/");
  EXPECT_EQ(fake_screen_row(0), "> FOLDER/");
}

}  // namespace
