// Kernel trace records on the scripted board: the five lines, the fields and what is dropped.
#include "link/terminal.h"
#include "tests/loader_fixture.h"

namespace {

// A record after the 0xAF: the function number and three fields, each ended by a blank.
Bytes record(uint8_t fn, const std::string& f1, const std::string& f2, const std::string& f3) {
  Bytes b = {fn};
  for (const std::string* f : {&f1, &f2, &f3}) {
    append(b, bytes(*f));
    b.push_back(' ');
  }
  return b;
}

TEST(KernelTrace, Lines) {
  const std::string longField(40, 'L');
  struct Case {
    const char* name;
    Bytes rec;
    const char* line;
  };
  const Case cases[] = {
      {"open shows name and mode, not the third field", record(0x32, "cdrom:GAME.DAT", "1", "0"),
       "[b0,32] Open()  - Filename: 'cdrom:GAME.DAT'  Mode: 1\n"},
      {"lseek", record(0x33, "3", "800", "0"), "[b0,33] Lseek() - Handle: 3  Offset: 800  Flag: 0\n"},
      {"read", record(0x34, "3", "80010000", "200"),
       "[b0,34] Read()  - Handle: 3  Address: 80010000  Length: 200\n"},
      {"write", record(0x35, "1", "801ffe00", "c"),
       "[b0,35] Write() - Handle: 1  Address: 801ffe00  Length: c\n"},
      {"close shows only its handle", record(0x36, "4", "x", "y"), "[b0,36] Close() - Handle: 4\n"},
      {"empty fields", record(0x33, "", "", ""), "[b0,33] Lseek() - Handle:   Offset:   Flag: \n"},
      {"a long field keeps 31 characters", record(0x32, longField, "2", "0"),
       "[b0,32] Open()  - Filename: 'LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL'  Mode: 2\n"},
  };
  for (const Case& c : cases) {
    fake_board_reset();
    Bytes script = c.rec;
    script.push_back('Z');  // the next stream byte: not for the record
    g_fakeBoard.script = script;
    std::string out = capture_stdout([] { kernel_trace_record(); });
    EXPECT_EQ(out, c.line) << c.name;
    EXPECT_EQ(hex(fake_board_sent()), hex(Bytes(c.rec.size(), 0x00)))
        << c.name << ": every byte of the record taken, each with a 0x00, and no more";
  }
}

TEST(KernelTrace, NumbersOutsideTheTableAreDroppedAfterTheirOwnByte) {
  for (uint8_t fn : {uint8_t(0x00), uint8_t(0x31), uint8_t(0x37), uint8_t(0xFF)}) {
    fake_board_reset();
    g_fakeBoard.script = record(fn, "a", "b", "c");
    std::string out = capture_stdout([] { kernel_trace_record(); });
    EXPECT_EQ(out, "") << int(fn);
    EXPECT_EQ(fake_board_sent().size(), 1u) << int(fn);
  }
}

TEST(KernelTrace, InTheTerminalStream) {
  // The line follows the 0xAF directly; a dropped record's bytes are output again.
  fake_board_reset();
  g_fakeTerm = {};
  Bytes stream = {'>', 0xAF};
  append(stream, record(0x36, "5", "", ""));
  append(stream, {0xAF, 0x40, 'o', 'k', 0xFF});
  g_fakeBoard.script = stream;
  std::string out = capture_stdout([] { terminal_mode(TermVariant::Festram); });
  EXPECT_NE(out.find(">\xAF[b0,36] Close() - Handle: 5\n\xAFok\xFF\n"), std::string::npos) << out;
  EXPECT_EQ(fake_board_sent().size(), stream.size());
}

}  // namespace
