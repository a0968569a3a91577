// The monitor's commands on the fake board: the dispatch table, the memory and port commands,
// the register commands and the information commands, each checked by the frames it sends and
// the text it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "link/link.h"
#include "monitor/editor.h"
#include "monitor/mips.h"
#include "monitor/monitor.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_board.h"
#include "tests/support/fake/fake_terminal.h"
#include "tests/test_monitor_console.h"

namespace {

TestConsole console;

void reset() {
  console = TestConsole{};
  attach_console(console);
  g_fakeTerm = {};
  g_fakeTerm.isTerminal = false;
  g_editor = {};
  g_monitor = {};
  g_entryPc = 0;
  g_echoPolicy = EchoPolicy::Monitor;
  g_linkPipelineDisabled = false;
  set_data_port(0x320);
}

// Runs one command line and returns what it printed, without the handshake spinner.
std::string run(const char* line) {
  return without_spinner(capture_stdout([&] { monitor_command(line); }));
}

std::vector<uint8_t> upload(uint32_t address, uint32_t length) {
  std::vector<uint8_t> v;
  put_upload(v, address, length);
  return v;
}

std::string sent_hex() {
  std::vector<uint8_t> s = fake_board_sent();
  return hex_bytes(s.data(), s.size());
}

std::string hexs(const std::vector<uint8_t>& v) { return hex_bytes(v.data(), v.size()); }

// ---- Dispatch ---------------------------------------------------------------------------

TEST(MonitorDispatch, WrongCountsPrintUsageAndSendNothing) {
  struct Case {
    const char* line;
    const char* out;
  };
  constexpr Case cases[] = {
      {"", ""},
      {" M 80010000", ""},
      {"Z 80010000", ""},
      {"z", ""},
      {"G 80010000 x", "USAGE:  G <address>\n"},
      {"G", "USAGE:  G <address>\n"},
      {"A 80010000 10", "USAGE:  A <address>\n"},
      {"A", "USAGE:  A <address>\n"},
      {"B", "USAGE:  B <address>\n"},
      {"B 80010000 1", "USAGE:  B <address>\n"},
      {"C 1 2", "USAGE:  C <from address> <length> <to address>\n"},
      {"= 1 2 3 4", "USAGE:  = <from address> <length> <to address>\n"},
      {"& 1 2", "USAGE:  & <address> <length> <value>\n"},
      {"F 1 2 3 4", "USAGE:  F <address> <length> <value>\n"},
      {"D 1 2 3", "USAGE:  D <address> [<length>]\n"},
      {"M 1 2 3", "USAGE:  M <address> [<length>]\n"},
      {"E", "USAGE:  E <address> [<text>]\n"},
      {"E zz", "USAGE:  E <address> [<text>]\n"},
      {"E 1 text more", "USAGE:  E <address> [<text>]\n"},
      {"H 1 2", "USAGE:  H <address> <mask> <I|R|W|*>\n"},
      {"H 1 2 I x", "USAGE:  H <address> <mask> <I|R|W|*>\n"},
      {"I B", "USAGE:  I <B|H|W> <address>\n"},
      {"i b 1 2", "USAGE:  I <B|H|W> <address>\n"},
      {"O B 1", "USAGE:  O <B|H|W> <address>\n"},
      {"L name", "USAGE:  L <filename> <address>\n"},
      {"L name 1 2", "USAGE:  L <filename> <address>\n"},
      {"S name 1", "USAGE:  S <filename> <address> <length>\n"},
      {"[", "USAGE:  [ <+|->\n"},
      {"[ + x", "USAGE:  [ <+|->\n"},
      {"]", "USAGE:  ] <+|->\n"},
      {"^", "USAGE:  ^ <filename>\n"},
      {"^ a b", "USAGE:  ^ <filename>\n"},
      {"*", "USAGE:  * <filename>\n"},
      {"U", "If you wish to upgrade your VEK target, use the DOS based UPGRADE.EXE\n"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(run(c.line), c.out) << "line '" << c.line << "'";
    EXPECT_TRUE(fake_board_sent().empty()) << "line '" << c.line << "' sent " << sent_hex();
  }
}

TEST(MonitorDispatch, DumpLinesReadWhatTheirWordsSay) {
  struct Case {
    const char* line;
    uint32_t address, length;
  };
  constexpr Case cases[] = {
      {"M 80010000", 0x80010000, 0x200},
      {"m 80010000", 0x80010000, 0x200},
      {"M80010000", 0, 0x200},  // the first word swallows the digits: no address
      {"M zz", 0, 0x200},
      {"M   80010000    20", 0x80010000, 0x20},
      {"M 0x80010000 10", 0x80010000, 0x10},  // sscanf's %lx takes the prefix
  };
  for (const Case& c : cases) {
    reset();
    run(c.line);
    EXPECT_EQ(sent_hex(), hexs(upload(c.address, c.length))) << "line '" << c.line << "'";
  }
}

TEST(MonitorDispatch, GoAloneNeedsALoadedProgram) {
  reset();
  g_entryPc = 0x80010000;
  const MonitorCommand* g = find_command('G');
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->oneWithEntryPc);
  EXPECT_EQ(run("G 80010000 x"), "USAGE:  G <address>\n");  // a surplus word still refuses
}

TEST(MonitorDispatch, ExitSetsTheFlag) {
  reset();
  EXPECT_EQ(run("x"), "\nExiting to DOS...\n");
  EXPECT_TRUE(g_monitor.exitRequested);
  EXPECT_TRUE(fake_board_sent().empty());
}

// ---- M and D --------------------------------------------------------------------------

TEST(MonitorDump, NextAddressAndLengthRules) {
  reset();
  std::string out = run("M 80010000");
  EXPECT_EQ(g_monitor.nextDumpAddress, 0x80010200u);
  EXPECT_NE(out.find("80010000: "), std::string::npos);
  EXPECT_NE(out.find("800101f0: "), std::string::npos);
  EXPECT_EQ(out.find("80010200: "), std::string::npos);

  fake_board_reset();
  g_fakeBoard.answer = [](uint8_t b) { return console.answer(b); };
  out = run("M");
  EXPECT_EQ(sent_hex(), hexs(upload(0x80010200, 0x200)));
  EXPECT_EQ(out.find("80010200: "), size_t(0)) << out.substr(0, 40);
  EXPECT_NE(out.find("800103f0: "), std::string::npos);
  EXPECT_EQ(g_monitor.nextDumpAddress, 0x80010400u);

  run("M 80020000 10");
  EXPECT_EQ(g_monitor.nextDumpAddress, 0x80010400u);  // a length leaves it alone

  struct Case {
    const char* line;
    const char* message;  // null: accepted
  };
  constexpr Case limits[] = {
      {"M 80010000 0", "ERROR:  Area too small!\n"},
      {"M 80010000 201", "ERROR:  Upload would exceed allocated buffer space!\n"},
      {"M 80010000 FFFFFFFF", "ERROR:  Upload would exceed allocated buffer space!\n"},
      {"M 80010000 200", nullptr},
      {"M 80010000 1", nullptr},
  };
  for (const Case& c : limits) {
    reset();
    out = run(c.line);
    if (c.message) {
      EXPECT_EQ(out, c.message) << c.line;
      EXPECT_TRUE(fake_board_sent().empty()) << c.line;
    } else {
      EXPECT_FALSE(fake_board_sent().empty()) << c.line;
    }
  }
}

TEST(MonitorDump, RowShowsHexAndTextWithControlBytesAsDots) {
  reset();
  const uint8_t bytes[16] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF,
                             0x0A, 0x61, 0x30, 0x09, 0x7A, 0xC4, 0x2E, 0x01};
  for (int i = 0; i < 16; i++) console.write(0x80010000 + uint32_t(i), bytes[i]);
  std::string out = run("M 80010000 10");
  std::string expected =
      "80010000: 00 1f 20 41 7e 7f 80 ff 0a 61 30 09 7a c4 2e 01 : .. A~\x7f\x80\xff.a0.z\xc4..\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(MonitorDump, ShortLastRowShowsBlanksForBytesNotRead) {
  reset();
  // Leave stale bytes in the buffer from a longer read first.
  for (uint32_t i = 0; i < 0x20; i++) console.write(0x80020000 + i, 0x58);
  run("M 80020000 20");
  console.write_text(0x80010000, "ABCDEFGHIJKLMNOPQRS");
  std::string out = run("M 80010000 13");
  std::string row1 = "80010000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 : ABCDEFGHIJKLMNOP\n";
  std::string row2 = "80010010: 51 52 53 " + std::string(13 * 3, ' ') + ": QRS" + std::string(13, ' ') + "\n";
  EXPECT_NE(out.find(row1 + row2), std::string::npos) << out;
  EXPECT_EQ(out.find('X'), std::string::npos) << "stale bytes shown: " << out;
}

TEST(MonitorDump, ChecksumFailureStillShowsTheBytes) {
  reset();
  console.corruptChecksum = true;
  console.write_text(0x80010000, "HELLO");
  std::string out = run("M 80010000 10");
  EXPECT_NE(out.find("ERROR:  Checksum failed - Upload corrupt!"), std::string::npos);
  EXPECT_NE(out.find("80010000: 48 45 4c 4c 4f"), std::string::npos) << out;
}

TEST(MonitorList, LengthRulesAndNextAddress) {
  reset();
  struct Case {
    const char* line;
    const char* message;
  };
  constexpr Case refused[] = {
      {"D 80010000 3", "ERROR:  Area to small!\n"},
      {"D 80010000 0", "ERROR:  Area to small!\n"},
      {"D 80010000 201", "ERROR:  Upload would exceed allocated buffer space!\n"},
      {"D 80010000 FFFFFFFF", "ERROR:  Upload would exceed allocated buffer space!\n"},
  };
  for (const Case& c : refused) {
    reset();
    EXPECT_EQ(run(c.line), c.message) << c.line;
    EXPECT_TRUE(fake_board_sent().empty()) << c.line;
  }

  reset();
  console.write32(0x80010000, 0x27BDFFF0);
  std::string out = run("D 80010000 4");
  std::string line = "80010000: 27bdfff0 " + disassemble_text(0x80010000, 0x27BDFFF0) + "\n";
  EXPECT_EQ(out, line);
  EXPECT_EQ(g_monitor.nextListAddress, 0u);

  run("D 80010000");
  EXPECT_EQ(g_monitor.nextListAddress, 0x800100C0u);
  fake_board_reset();
  g_fakeBoard.answer = [](uint8_t b) { return console.answer(b); };
  out = run("D");
  EXPECT_EQ(sent_hex(), hexs(upload(0x800100C0, 0xC0)));
  EXPECT_EQ(out.find("800100c0: "), size_t(0));
  EXPECT_NE(out.find("8001017c: "), std::string::npos);
  EXPECT_EQ(g_monitor.nextListAddress, 0x80010180u);
  EXPECT_EQ(g_monitor.nextDumpAddress, 0u);  // M's address is its own
}

// ---- E --------------------------------------------------------------------------------

TEST(MonitorEdit, WordModeWritesTheTypedValue) {
  struct Case {
    const char* typed;
    uint32_t word;
  };
  constexpr Case cases[] = {{"", 0}, {"cafe", 0xCAFE}, {"12345678", 0x12345678}, {"zz", 0}};
  for (const Case& c : cases) {
    reset();
    console.write32(0x80010000, 0x11223344);
    g_fakeTerm.lines = {c.typed};
    std::string out = run("E 80010000");
    EXPECT_EQ(out.find("80010000: 11223344 - "), size_t(0)) << c.typed << ": " << out;
    EXPECT_EQ(console.read32(0x80010000), c.word) << "typed '" << c.typed << "'";
    std::vector<uint8_t> expected = upload(0x80010000, 4);
    std::vector<uint8_t> w(4);
    put_le32(w.data(), c.word);
    put_download(expected, 0x80010000, w);
    EXPECT_EQ(sent_hex(), hexs(expected)) << c.typed;
    EXPECT_EQ(out.back(), '\n');
  }
}

TEST(MonitorEdit, TextModeWritesTheTextAndATypedNul) {
  struct Case {
    const char* typed;
    std::vector<uint8_t> written;
  };
  const Case cases[] = {
      {"ABC\\0", {'A', 'B', 'C', 0}},   {"ABC", {'A', 'B', 'C'}}, {"", {}}, {"\\0", {0}},
      {"A\\0B", {'A', '\\', '0', 'B'}},
  };
  for (const Case& c : cases) {
    reset();
    for (uint32_t i = 0; i < 8; i++) console.write(0x80010000 + i, 0x55);
    g_fakeTerm.lines = {c.typed};
    std::string out = run("E 80010000 t");
    EXPECT_EQ(out.find("80010000: > "), size_t(0)) << out;
    std::vector<uint8_t> expected;
    put_download(expected, 0x80010000, c.written);
    EXPECT_EQ(sent_hex(), hexs(expected)) << "typed '" << c.typed << "'";
    EXPECT_EQ(console.read(0x80010000 + uint32_t(c.written.size())), 0x55) << c.typed;
  }
}

TEST(MonitorEdit, EndOfScriptWritesNothing) {
  reset();
  console.write32(0x80010000, 0x11223344);
  run("E 80010000");
  EXPECT_EQ(console.read32(0x80010000), 0x11223344u);
  EXPECT_EQ(sent_hex(), hexs(upload(0x80010000, 4)));
  EXPECT_TRUE(g_monitor.inputEnded);
}

// ---- F C & = ---------------------------------------------------------------------------

TEST(MonitorBlockCommands, FillAndCopySendTheirArgumentsInFrameOrder) {
  reset();
  EXPECT_EQ(run("F 80010000 100 12345678"), "");
  std::vector<uint8_t> fill;
  put_sync(fill);
  fill << 'F';
  put_be32(fill, 0x80010000);
  put_be32(fill, 0x100);
  put_be32(fill, 0x12345678);
  EXPECT_EQ(sent_hex(), hexs(fill));
  EXPECT_EQ(console.read32(0x800100FC), 0x12345678u);

  reset();
  console.write_text(0x80010000, "copy me");
  EXPECT_EQ(run("C 80010000 100 80020000"), "");
  std::vector<uint8_t> copy;
  put_sync(copy);
  copy << 'Y';
  put_be32(copy, 0x80010000);  // from
  put_be32(copy, 0x80020000);  // to
  put_be32(copy, 0x100);       // length
  EXPECT_EQ(sent_hex(), hexs(copy));
  EXPECT_EQ(console.read(0x80020005), 'm');
}

TEST(MonitorBlockCommands, SearchReportsTheMatchFromTheWorkArea) {
  reset();
  console.write32(0x80010010, 0xDEADBEEF);
  std::string out = run("& 80010000 100 deadbeef");
  EXPECT_EQ(out,
            "Argument #1 was: 80010000\nArgument #2 was: 100\nArgument #3 was: deadbeef\n"
            "Match found at: $80010010\n");
  std::vector<uint8_t> frames;
  put_sync(frames);
  frames << '&';
  put_be32(frames, 0x80010000);
  put_be32(frames, 0x100);
  put_be32(frames, 0xDEADBEEF);
  put_sync(frames);
  put_upload(frames, WORK_RESULT, 4);
  EXPECT_EQ(sent_hex(), hexs(frames));

  reset();
  out = run("& 80010000 100 1");
  EXPECT_NE(out.find("Argument #3 was: 1\nNo matches found.\n"), std::string::npos) << out;
}

TEST(MonitorBlockCommands, CompareSendsFromToLengthAndReportsTheMismatch) {
  reset();
  console.write_text(0x80010000, "same");
  console.write_text(0x80020000, "same");
  EXPECT_EQ(run("= 80010000 10 80020000"), "No mismatches found.  Memory areas are identical.\n");
  std::vector<uint8_t> frames;
  put_sync(frames);
  frames << '=';
  put_be32(frames, 0x80010000);
  put_be32(frames, 0x80020000);
  put_be32(frames, 0x10);
  put_sync(frames);
  put_upload(frames, WORK_RESULT, 4);
  EXPECT_EQ(sent_hex(), hexs(frames));

  reset();
  console.write_text(0x80010000, "same");
  console.write_text(0x80020000, "sane");
  EXPECT_EQ(run("= 80010000 10 80020000"), "Mismatch at: $80010002\n");
}

// ---- I O -------------------------------------------------------------------------------

TEST(MonitorPorts, InputReadsOneValueOfItsWidth) {
  struct Case {
    const char* line;
    uint32_t length;
    const char* out;
  };
  constexpr Case cases[] = {
      {"I b 80010000", 1, "80010000: 44 [08bit Byte]\n"},
      {"I H 80010000", 2, "80010000: 3344 [16bit Word]\n"},
      {"I w 80010000", 4, "80010000: 11223344 [32bit Long]\n"},
      {"I Q 80010000", 0, ""},
  };
  for (const Case& c : cases) {
    reset();
    console.write32(0x80010000, 0x11223344);
    EXPECT_EQ(run(c.line), c.out) << c.line;
    EXPECT_EQ(sent_hex(), c.length ? hexs(upload(0x80010000, c.length)) : "") << c.line;
  }
}

TEST(MonitorPorts, OutputSendsThePortBlockThenF) {
  struct Case {
    const char* line;
    const char* shown;
    uint8_t width;
  };
  constexpr Case cases[] = {
      {"O b 1F801050 12", "1f801050: 12 [08bit Byte]\n", 1},
      {"O B 1F801050 12345", "1f801050: 12345 [08bit Byte]\n", 1},  // the whole value shown
      {"O h 1F801050 beef", "1f801050: beef [16bit Word]\n", 2},
      {"O W 1F801050 cafebabe", "1f801050: cafebabe [32bit Long]\n", 4},
  };
  for (const Case& c : cases) {
    reset();
    std::string out = run(c.line);
    EXPECT_EQ(out.find(c.shown), size_t(0)) << c.line << ": " << out;
    CommandArgs a{};
    std::sscanf(c.line, "%s %c %lx %lx", a.word[0], &a.ch[1], &a.num[2], &a.num[3]);
    std::vector<uint8_t> block(12, 0);
    put_le32(block.data(), uint32_t(a.num[3]));
    block[4] = c.width;
    put_le32(block.data() + 8, 0x1F801050);
    std::vector<uint8_t> frames;
    put_download(frames, WORK_PORT_BLOCK, block);
    put_sync(frames);
    frames << 'f';
    EXPECT_EQ(sent_hex(), hexs(frames)) << c.line;
    // The console's port write takes the value cut to the width (a register no device owns,
    // so it reads back).
    for (uint32_t i = 0; i < 4; i++)
      EXPECT_EQ(console.read(0x1F801050 + i), i < c.width ? uint8_t(a.num[3] >> (8 * i)) : 0) << c.line;
  }
  reset();
  EXPECT_EQ(run("O q 1F801050 12"), "");
  EXPECT_TRUE(fake_board_sent().empty());
}

// ---- S ---------------------------------------------------------------------------------

TEST(MonitorSave, FileThatCannotBeCreatedIsReportedAndTheMonitorStays) {
  reset();
  const char* name = "/nonexistent-vek-dir/out.bin";
  EXPECT_EQ(monitor_command("S /nonexistent-vek-dir/out.bin 80010000 10"), 1);
  EXPECT_EQ(run("S /nonexistent-vek-dir/out.bin 80010000 10"),
            std::string("ERROR:  Unable to create file '") + name + "'\n");
  EXPECT_TRUE(fake_board_sent().empty());
  EXPECT_FALSE(g_monitor.exitRequested);
}

// ---- Registers -------------------------------------------------------------------------

// A register image whose word at offset k is 0x1000 + k (k0 and the unused words included).
void fill_register_image() {
  for (uint32_t k = 0; k < REGISTER_IMAGE_SIZE; k += 4) console.write32(WORK_REGISTERS + k, 0x1000 + k);
}

const char* const IMAGE_DISPLAY =
    "\rzr = $00000000  :  at = $00001020  :  v0 = $00001024  :  v1 = $00001028\n"
    "a0 = $0000102c  :  a1 = $00001030  :  a2 = $00001034  :  a3 = $00001038\n"
    "t0 = $0000103c  :  t1 = $00001040  :  t2 = $00001044  :  t3 = $00001048\n"
    "t4 = $0000104c  :  t5 = $00001050  :  t6 = $00001054  :  t7 = $00001058\n"
    "s0 = $0000105c  :  s1 = $00001060  :  s2 = $00001064  :  s3 = $00001068\n"
    "s4 = $0000106c  :  s5 = $00001070  :  s6 = $00001074  :  s7 = $00001078\n"
    "t8 = $0000107c  :  t9 = $00001080  :  k0 = _RESERVED  :  k1 = $00001088\n"
    "gp = $0000108c  :  sp = $00001090  :  fp = $00001094  :  ra = $0000109c\n"
    "lo = $000010a0  :  hi = $000010a4                        pc = $000010d0\n"
    "\nSR = $000010c8  CAUSE = $000010cc    TAR = $000010b8   DCIC = $000010bc\n"
    "BPC= $000010b0   BPCM = $000010c4    BDA = $000010b4   BDAM = $000010c0\n";

TEST(MonitorRegisters, DisplayShowsEveryWordInItsPlace) {
  reset();
  fill_register_image();
  EXPECT_EQ(run("R"), std::string("CPU registers:\n\n") + IMAGE_DISPLAY);
  EXPECT_EQ(sent_hex(), hexs(upload(WORK_REGISTERS, REGISTER_IMAGE_SIZE)));
  // A surplus word is no register name: the display alone.
  reset();
  fill_register_image();
  EXPECT_EQ(run("R at x"), std::string("CPU registers:\n\n") + IMAGE_DISPLAY);
}

TEST(MonitorRegisters, NamesChangeTheirWordsAndTheImageGoesBackWhole) {
  struct Case {
    const char* line;
    const char* prompt;  // null: no value asked
    const char* message;
    int offset;  // word changed, -1 for none
  };
  constexpr Case cases[] = {
      {"R at", "at = $", "", 0x20},
      {"r V1", "v1 = $", "", 0x28},
      {"R a3", "a3 = $", "", 0x38},
      {"R t7", "t7 = $", "", 0x58},
      {"R s0", "s0 = $", "", 0x5C},
      {"R T8", "t8 = $", "", 0x7C},
      {"R t9", "t9 = $", "", 0x80},
      {"R k1", "k1 = $", "", 0x88},
      {"R gp", "gp = $", "", 0x8C},
      {"R sp", "sp = $", "", 0x90},
      {"R fp", "fp = $", "", 0x94},
      {"R s8", "s8 = $", "", 0x98},
      {"R ra", "ra = $", "", 0x9C},
      {"R lo", "lo = $", "", 0xA0},
      {"R hi", "hi = $", "", 0xA4},
      {"R sr", "status = $", "", 0xC8},
      {"R Status", "status = $", "", 0xC8},
      {"R zero", nullptr, "ERROR:  Zero is a non-modifiable register.\n", -1},
      {"R zr", nullptr, "ERROR:  Zero is a non-modifiable register.\n", -1},
      {"R k0", nullptr, "ERROR:  k0 is a reserved register.\n", -1},
      {"R xyz", nullptr, "", -1},
      {"R epc", nullptr, "", -1},
      {"R cause", nullptr, "", -1},
  };
  for (const Case& c : cases) {
    reset();
    fill_register_image();
    g_fakeTerm.lines = {"1234abcd"};
    std::string out = run(c.line);
    std::string head = std::string("CPU registers:\n\n") + (c.prompt ? c.prompt : "");
    EXPECT_EQ(out.substr(0, head.size()), head) << c.line << ": " << out;
    // The editor may echo the typed value; the confirmation or the message follows it.
    std::string after = c.prompt ? "Hex value is: 1234abcd\n" : c.message;
    size_t at = out.find(after + "\r0/100\r100 bytes sent.\rzr = $");
    EXPECT_NE(at, std::string::npos) << c.line << ": " << out;
    if (!c.prompt) {
      EXPECT_EQ(at, head.size()) << c.line;
    }
    EXPECT_EQ(out.find("Hex value is"), c.prompt ? at : std::string::npos) << c.line;
    for (uint32_t k = 0; k < REGISTER_IMAGE_SIZE; k += 4) {
      uint32_t want = int(k) == c.offset ? 0x1234ABCD : 0x1000 + k;
      EXPECT_EQ(console.read32(WORK_REGISTERS + k), want) << c.line << " offset " << k;
    }
    // Read, written back whole (changed or not), shown without a second read.
    std::vector<uint8_t> frames = upload(WORK_REGISTERS, REGISTER_IMAGE_SIZE);
    std::vector<uint8_t> image(REGISTER_IMAGE_SIZE);
    for (uint32_t k = 0; k < REGISTER_IMAGE_SIZE; k++) image[k] = console.read(WORK_REGISTERS + k);
    put_download(frames, WORK_REGISTERS, image);
    EXPECT_EQ(sent_hex(), hexs(frames)) << c.line;
  }
}

TEST(MonitorRegisters, EmptyValueLineGivesZero) {
  reset();
  fill_register_image();
  g_fakeTerm.lines = {""};
  std::string out = run("R at");
  EXPECT_NE(out.find("Hex value is: 00000000\n"), std::string::npos) << out;
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_AT), 0u);
  EXPECT_NE(out.find("at = $00000000"), std::string::npos);
}

TEST(MonitorRegisters, EpcLineOnceTheTargetHasStopped) {
  reset();
  fill_register_image();
  console.write32(WORK_REGISTERS + REG_EPC, 0x80010000);
  console.write32(0x80010000, 0x0000004D);
  std::string out = run("R");
  EXPECT_EQ(out.find("EPC="), std::string::npos);
  g_monitor.targetStopped = true;
  out = run("R");
  std::string epc = "\nEPC= $80010000: 0000004d " + disassemble_text(0x80010000, 0x4D) + "\n";
  ASSERT_GE(out.size(), epc.size());
  EXPECT_EQ(out.substr(out.size() - epc.size()), epc);
}

TEST(MonitorRegisters, TerminalModeThenTheRegisters) {
  reset();
  fill_register_image();
  console.terminalStreams = {"hello\n"};
  std::string out = run("T");
  EXPECT_TRUE(g_monitor.targetStopped);
  EXPECT_NE(out.find("Terminal mode started.  Use [ESC] to break target on pollhost().\n"),
            std::string::npos);
  EXPECT_NE(out.find("hello\n"), std::string::npos);
  EXPECT_NE(out.find(IMAGE_DISPLAY), std::string::npos);
  EXPECT_NE(out.find("\nEPC= $000010d0: "), std::string::npos);
}

TEST(MonitorRegisters, GoStartsAtTheTypedOrTheLoadedAddress) {
  struct Case {
    uint32_t entry;
    const char* line;
    uint32_t started;
    bool forcing;
  };
  constexpr Case cases[] = {
      {0x80010000, "G", 0x80010000, true},
      {0x80010000, "G 80020000", 0x80020000, false},
      {0, "g 80030000", 0x80030000, false},
  };
  for (const Case& c : cases) {
    reset();
    g_entryPc = c.entry;
    console.terminalStreams = {"program output"};
    std::string out = run(c.line);
    ASSERT_EQ(console.started.size(), 1u) << c.line;
    EXPECT_EQ(console.started[0], c.started) << c.line;
    char setting[64];
    std::snprintf(setting, sizeof setting, "\nSetting PC = $%lx\n\n", (unsigned long)c.started);
    char forcing[64];
    std::snprintf(forcing, sizeof forcing, "Forcing PC = $%lx\n", (unsigned long)c.started);
    EXPECT_EQ(out.find(forcing) == 0, c.forcing) << c.line << ": " << out;
    EXPECT_NE(out.find(setting), std::string::npos) << c.line << ": " << out;
    EXPECT_NE(out.find("program output"), std::string::npos) << c.line;
    EXPECT_NE(out.find("\rzr = $"), std::string::npos) << c.line;
    EXPECT_TRUE(g_monitor.targetStopped);
  }
}

// ---- Breakpoints -----------------------------------------------------------------------

TEST(MonitorBreakpoints, SoftwareBreakpointWritesTheBreakWord) {
  reset();
  console.write32(0x80010000, 0x27BDFFF0);
  std::string out = run("B 80010000");
  EXPECT_EQ(out.find("Software Breakpoint at: 80010000\n"), size_t(0));
  std::vector<uint8_t> frames;
  put_download(frames, 0x80010000, {0x4D, 0x00, 0x00, 0x00});
  EXPECT_EQ(sent_hex(), hexs(frames));  // the old instruction is not read
}

TEST(MonitorBreakpoints, HardwareBreakpointSetsItsWordsAndDcic) {
  reset();
  fill_register_image();
  std::string out = run("H 80010000 FFFFFFFC r");
  EXPECT_EQ(out.find("Hardware Breakpoint at: $80010000  Mask: $fffffffc  Type: Data Fetch (Read)\n"),
            size_t(0))
      << out;
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_BDA), 0x80010000u);   // BDA
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_TAR), 0x80010000u);   // TAR
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_BDAM), 0xFFFFFFFCu);  // BDAM
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_DCIC), 0xE6800000u);  // DCIC
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_BPC), 0x10B0u);       // BPC untouched

  out = run("H 80020000 FFFFFFFF I");
  EXPECT_EQ(out.find("Hardware Breakpoint at: $80020000  Mask: $ffffffff  Type: Instruction Fetch\n"),
            size_t(0));
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_BPC), 0x80020000u);   // BPC
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_BPCM), 0xFFFFFFFFu);  // BPCM
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_DCIC), 0xE1800000u);  // DCIC replaced whole
  EXPECT_EQ(console.read32(WORK_REGISTERS + REG_BDA), 0x80010000u);   // BDA kept

  struct Case {
    const char* line;
    uint32_t dcic;
    const char* type;
  };
  constexpr Case types[] = {
      {"H 1 2 w", 0xEA800000, "Data Fetch (Write)"},
      {"H 1 2 *", 0xEE800000, "Data Fetch (R/W)"},
      {"h 1 2 i", 0xE1800000, "Instruction Fetch"},
  };
  for (const Case& c : types) {
    reset();
    out = run(c.line);
    EXPECT_NE(out.find(std::string("Type: ") + c.type + "\n"), std::string::npos) << c.line;
    EXPECT_EQ(console.read32(WORK_REGISTERS + REG_DCIC), c.dcic) << c.line;
  }

  reset();
  EXPECT_EQ(run("H 80010000 0 x"), "ERROR:  Unable to parse breakpoint type.\n");
  EXPECT_TRUE(fake_board_sent().empty());
}

// ---- # @ [ ] ---------------------------------------------------------------------------

TEST(MonitorControl, CacheFlushAndCdStop) {
  struct Case {
    const char* line;
    const char* out;
    uint8_t command;
  };
  constexpr Case cases[] = {{"#", "Flushing I-Cache.\n", '#'},
                            {"@", "Stop CD Motor.\n", '@'},
                            {"# ignored words", "Flushing I-Cache.\n", '#'}};
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(run(c.line), c.out);
    std::vector<uint8_t> frames;
    put_sync(frames);
    frames << c.command;
    EXPECT_EQ(sent_hex(), hexs(frames)) << c.line;
  }
}

TEST(MonitorControl, RedirectionSwitches) {
  struct Case {
    const char* line;
    uint32_t address;
    int value;  // -1: nothing sent
    const char* message;
  };
  constexpr Case cases[] = {
      {"[ +", WORK_TEXT_REDIRECT, 1, "\rText redirection enabled.\n"},
      {"[ -", WORK_TEXT_REDIRECT, 0, "\rText redirection disabled.\n"},
      {"[ x", 0, -1, "\rERROR:  Unknown parameter 'x'.\n"},
      {"] +", WORK_KIO_REDIRECT, 1, "\rKernel I/O redirection enabled.\n"},
      {"] -", WORK_KIO_REDIRECT, 0, "\rKernel I/O redirection disabled.\n"},
      {"] x", 0, -1, "\rERROR:  Unknown parameter 'x'\n"},
      {"[+", 0, -1, "USAGE:  [ <+|->\n"},
  };
  for (const Case& c : cases) {
    reset();
    std::string out = run(c.line);
    ASSERT_GE(out.size(), std::strlen(c.message)) << c.line;
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.message)), c.message) << c.line;
    if (c.value < 0) {
      EXPECT_TRUE(fake_board_sent().empty()) << c.line;
      continue;
    }
    std::vector<uint8_t> frames;
    put_download(frames, c.address, {uint8_t(c.value), 0});
    EXPECT_EQ(sent_hex(), hexs(frames)) << c.line;
  }
}

// ---- ~ K -------------------------------------------------------------------------------

TEST(MonitorInfo, SystemTextsAndTheRomChoice) {
  struct Case {
    const char* name;
    std::string rom129;  // 24 bytes at 0xBFC00129
    std::string rom12C;
    uint32_t kernelAt, bootAt;
    const char* romShown;
  };
  const Case cases[] = {
      {"rom '1' at offset 4", "CEX-1000 KT-3.0", "", 0xBFC0DB51, 0xBFC0DC65, "CEX-1000 KT-3.0"},
      {"other rom", "CEX-3000 KT-3.0", "", 0xBFC0DFB1, 0xBFC0E0C5, "CEX-3000 KT-3.0"},
      {"short rom text", "CEX", "", 0xBFC0DFB1, 0xBFC0E0C5, "CEX"},  // offset 4 is NUL
      {"first byte 0", std::string("\0CEX-3000", 9), "SIM-1000 ALT", 0xBFC0DB51, 0xBFC0DC65, "SIM-1000 ALT"},
  };
  for (const Case& c : cases) {
    reset();
    console.clear_texts();
    console.write_text(WORK_INTERFACE_ID, "VEK simulated interface");
    console.write_text(0xBFC00129, c.rom129);
    console.write_text(0xBFC0012C, c.rom12C);
    console.write_text(c.kernelAt, "KERNEL TEXT");
    console.write_text(c.bootAt, "BOOT TEXT");
    console.write_text(0xBFC7FF32, "SYSTEM TEXT");
    std::string out = run("~");
    std::string expected =
        std::string("\nVEK Interface Id string: 'VEK simulated interface'\n") +
        "\nPSX ROM Type Id string : '" + c.romShown + "'" + "\nPSX Kernel Id string   : 'KERNEL TEXT'" +
        "\nPSX BootStrap Id string: 'BOOT TEXT'" + "\nPSX System Id string   : 'SYSTEM TEXT'\n" +
        "\nCD-ROM Controller Id   : <Disabled>" + "\nCD-ROM Controller Ver  : <Disabled>" +
        "\nCD-ROM Area Designator : <Disabled>\n\n";
    EXPECT_EQ(out.substr(0, expected.size()), expected) << c.name << ":\n" << out;
    std::vector<uint8_t> frames = upload(WORK_INTERFACE_ID, 34);
    std::vector<uint8_t> rom = upload(0xBFC00129, 24);
    frames.insert(frames.end(), rom.begin(), rom.end());
    if (c.rom129[0] == 0) rom = upload(0xBFC0012C, 24), frames.insert(frames.end(), rom.begin(), rom.end());
    for (auto [a, n] : {std::pair<uint32_t, uint32_t>{c.kernelAt, 28}, {c.bootAt, 45}, {0xBFC7FF32, 128}}) {
      std::vector<uint8_t> r = upload(a, n);
      frames.insert(frames.end(), r.begin(), r.end());
    }
    EXPECT_EQ(sent_hex(), hexs(frames)) << c.name;
    // The ~ output ends with the credit and the copyright line.
    EXPECT_NE(out.find("     Copyright"), std::string::npos) << c.name;
  }
}

TEST(MonitorInfo, TextsWithoutNulShowExactlyTheBytesRead) {
  reset();
  // Every byte of the console's text areas is 'A'..'Z' repeating: no NUL anywhere.
  for (uint32_t a : {WORK_INTERFACE_ID, 0xBFC00129u, 0xBFC0DFB1u, 0xBFC0E0C5u, 0xBFC7FF32u})
    for (uint32_t i = 0; i < 200; i++) console.write(a + i, uint8_t('B' + i % 20));
  std::string out = run("~");
  struct Case {
    const char* label;
    size_t length;
  };
  constexpr Case cases[] = {{"VEK Interface Id string: '", 34},
                            {"PSX ROM Type Id string : '", 24},
                            {"PSX Kernel Id string   : '", 28},
                            {"PSX BootStrap Id string: '", 45},
                            {"PSX System Id string   : '", 128}};
  for (const Case& c : cases) {
    size_t at = out.find(c.label);
    ASSERT_NE(at, std::string::npos) << c.label;
    size_t start = at + std::strlen(c.label);
    size_t end = out.find('\'', start);
    EXPECT_EQ(end - start, c.length) << c.label;
  }
}

TEST(MonitorInfo, KernelConfigurationInOrder) {
  reset();
  EXPECT_EQ(run("K"), "Getting kernal configuration.\n\nEvCB: $80008000\nTCB : $80008800\nSP  : $8000dff0\n");
  std::vector<uint8_t> frames;
  put_sync(frames);
  frames << 'K';
  put_sync(frames);
  put_upload(frames, WORK_KERNEL_CONFIG, 12);
  EXPECT_EQ(sent_hex(), hexs(frames));
}

// ---- Banner and help -------------------------------------------------------------------

TEST(MonitorStartup, BannerOnAWiderScreenOrNoTerminalEndsEveryRow) {
  for (int columns : {0, 132}) {
    g_fakeTerm.columns = columns;
    std::string out = capture_stdout(print_banner);
    g_fakeTerm.columns = 80;
    ASSERT_EQ(out.size(), 9u * 81u) << columns;
    for (int row = 0; row < 9; row++) EXPECT_EQ(out[size_t(row) * 81 + 80], '\n') << "row " << row;
  }
}

TEST(MonitorStartup, BannerIsNineRowsOfEightyWithTheWordCutOut) {
  std::string out = capture_stdout(print_banner);
  ASSERT_EQ(out.size(), 9u * 80u);
  for (int row = 0; row < 9; row++) {
    std::string r = out.substr(size_t(row) * 80, 80);
    size_t blanks = 0;
    for (char ch : r) {
      EXPECT_TRUE(ch == ' ' || uint8_t(ch) == 0xC4) << "row " << row;
      blanks += ch == ' ';
    }
    if (row == 0 || row == 8) {
      EXPECT_EQ(blanks, 0u) << "row " << row;
    } else {
      EXPECT_GT(blanks, 0u) << "row " << row;
    }
  }
}

TEST(MonitorStartup, HelpStartsWithTitleAndEndsWithExit) {
  reset();
  std::string out = run("?");
  std::string title = capture_stdout([] { print_title(false); });
  EXPECT_EQ(out.substr(0, title.size()), title);
  EXPECT_EQ(out.substr(title.size(), 1), "\n");  // the copyright line ends with two newlines
  EXPECT_NE(out.find("A: Assemble <address>     \t        D: Disassemble <address> [<length>]    \n"),
            std::string::npos);
  const std::string last = "?: Help            \t\t       \tX: Exit                                \n";
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
  EXPECT_TRUE(fake_board_sent().empty());
}

TEST(MonitorStartup, TitleAndCopyrightLines) {
  std::string t = capture_stdout([] { print_title(false); });
  EXPECT_EQ(t.find("\nVEK: PlayStation Monitor/Debugger v1.42"), size_t(0));
  size_t nl = t.find('\n', 1);
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(t.substr(nl + 1, 5), "     ");
  EXPECT_EQ(t.back(), '\n');
}

}  // namespace
