// The line editor driven through the fake keyboard and screen.
#include <gtest/gtest.h>

#include <cstring>

#include "monitor/editor.h"
#include "platform/keys.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_terminal.h"

namespace {

struct EditorTest : ::testing::Test {
  void SetUp() override {
    g_editor = {};
    g_editor.macrosLoaded = true;  // no macro file in these tests
    g_fakeTerm = {};
  }
  // Prints the prompt, then edits one line; returns it.
  std::string edit(const std::string& prompt = "> ") {
    char buf[80];
    memset(buf, 0x55, sizeof buf);
    out = capture_stdout([&] {
      fputs(prompt.c_str(), stdout);
      result = edit_line(buf);
    });
    return std::string(buf);
  }
  std::string out;
  int result = -1;
};

TEST_F(EditorTest, TypedLineIsReturnedAndShown) {
  fake_type("M 80010000\r");
  EXPECT_EQ(edit(), "M 80010000");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fake_screen_row(0), "> M 80010000");
  EXPECT_EQ(g_fakeTerm.row, 1);
  EXPECT_EQ(g_fakeTerm.col, 0);
}

}  // namespace
