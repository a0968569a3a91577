// The A command's loop against the scripted board: the prompt, the lines read through the
// editor, and the exact bytes of each write.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/link.h"
#include "monitor/editor.h"
#include "monitor/mips.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_board.h"
#include "tests/support/fake/fake_terminal.h"

namespace {

namespace fs = std::filesystem;

// The frame that writes one word: handshake, 'D', address, length 4, the bytes LSB first.
std::vector<uint8_t> write_frame(uint32_t address, uint32_t word) {
  return {'M',
          'T',
          'D',
          uint8_t(address >> 24),
          uint8_t(address >> 16),
          uint8_t(address >> 8),
          uint8_t(address),
          0,
          0,
          0,
          4,
          uint8_t(word),
          uint8_t(word >> 8),
          uint8_t(word >> 16),
          uint8_t(word >> 24)};
}

class AssembleLines : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The editor reads and writes the macro file; keep it in a folder of the test's own.
    std::string pattern = (fs::temp_directory_path() / "vek-asmlines-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("VEK_HOME", home_.c_str(), 1);
    g_fakeBoard = {};
    g_fakeBoard.answer = fake_echo_console;
    g_fakeBoard.pipelined = GetParam();
    g_fakeTerm = {};
    g_fakeTerm.isTerminal = false;
    g_editor = {};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
    unsetenv("VEK_HOME");
  }

  // Runs the loop over the lines; returns what it printed and sets `end` to its result. The
  // handshake's spinner (a character that erases itself with "\b \b") is left out.
  std::string run(uint32_t start, std::vector<std::string> lines, uint32_t& end) {
    for (std::string& l : lines) g_fakeTerm.lines.push_back(l);
    std::string out = capture_stdout([&] { end = assemble_lines(start); });
    for (size_t i; (i = out.find("\b \b")) != std::string::npos && i > 0;) out.erase(i - 1, 4);
    return out;
  }

  std::string home_;
};

TEST_P(AssembleLines, EachLineIsWrittenAtOnceAndTheAddressMovesOn) {
  uint32_t end = 0;
  std::string out = run(0x80010000, {"addiu sp,sp,ffe8", "lw ra,10(sp)", "jal 80010040", ""}, end);
  EXPECT_EQ(end, 0x8001000Cu);
  EXPECT_EQ(out,
            "80010000: addiu sp,sp,ffe8\n"
            "80010004: lw ra,10(sp)\n"
            "80010008: jal 80010040\n"
            "8001000c: \n");
  std::vector<uint8_t> want;
  for (auto [a, w] :
       {std::pair{0x80010000u, 0x27BDFFE8u}, {0x80010004u, 0x8FBF0010u}, {0x80010008u, 0x0C004010u}}) {
    std::vector<uint8_t> f = write_frame(a, w);
    want.insert(want.end(), f.begin(), f.end());
  }
  std::vector<uint8_t> sent = fake_board_sent();
  EXPECT_EQ(sent, want) << "sent " << hex_bytes(sent.data(), sent.size()) << "\nwant "
                        << hex_bytes(want.data(), want.size());
}

TEST_P(AssembleLines, ErrorsPromptTheSameAddressAndWriteNothing) {
  uint32_t end = 0;
  std::string out = run(
      0x80010000, {"ADDIU sp,sp,1", "   ", "addu v0,a0", "addu v0,a0,r4", "nop", "xor v0,v0,v0", ""}, end);
  EXPECT_EQ(end, 0x80010008u);
  EXPECT_EQ(out,
            "80010000: ADDIU sp,sp,1\nERROR:  Invalid mnumonic!\n"
            "80010000:    \nERROR:  Invalid mnumonic!\n"
            "80010000: addu v0,a0\nERROR:  Invalid register name.\n"
            "80010000: addu v0,a0,r4\nERROR:  Invalid register name.\n"
            "80010000: nop\n"
            "80010004: xor v0,v0,v0\n"
            "80010008: \n");
  std::vector<uint8_t> want = write_frame(0x80010000, 0x00000000);
  std::vector<uint8_t> second = write_frame(0x80010004, 0x00421026);
  want.insert(want.end(), second.begin(), second.end());
  std::vector<uint8_t> sent = fake_board_sent();
  EXPECT_EQ(sent, want) << "sent " << hex_bytes(sent.data(), sent.size());
}

TEST_P(AssembleLines, EndsAtAnEmptyLineOrTheEndOfTheInput) {
  struct Case {
    const char* name;
    uint32_t start;
    std::vector<std::string> lines;
    uint32_t end;
    const char* out;
    size_t frames;
  };
  const Case cases[] = {
      {"empty first line", 0x80010000, {""}, 0x80010000, "80010000: \n", 0},
      {"empty line ends before the rest", 0x80010000, {"", "nop"}, 0x80010000, "80010000: \n", 0},
      {"end of input", 0x80010000, {"nop"}, 0x80010004, "80010000: nop\n80010004: ", 1},
      {"no input at all", 0x00000010, {}, 0x00000010, "00000010: ", 0},
      {"unaligned address kept", 0x80010001, {"nop", ""}, 0x80010005, "80010001: nop\n80010005: \n", 1},
      {"address wraps", 0xFFFFFFFC, {"nop", ""}, 0x00000000, "fffffffc: nop\n00000000: \n", 1},
  };
  for (const Case& c : cases) {
    g_fakeBoard.log.clear();
    g_fakeTerm.lines.clear();
    uint32_t end = 0;
    std::string out = run(c.start, c.lines, end);
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    std::vector<uint8_t> sent = fake_board_sent();
    EXPECT_EQ(sent.size(), c.frames * 15) << c.name << ": " << hex_bytes(sent.data(), sent.size());
    if (c.frames == 1) {
      EXPECT_EQ(sent, write_frame(c.start, 0)) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteByByteAndPipelined, AssembleLines, ::testing::Bool());

}  // namespace
