// Terminal mode on the scripted board: the four programs' forms, the escapes they serve, the
// end byte, and the keyboard.
#include "link/terminal.h"
#include "tests/loader_fixture.h"

namespace {

const std::string RULE(80, '\xC4');
const std::string BREAK_LINE = "Terminal mode started.  Use [ESC] to break target on pollhost().\n";
const std::string TARGET_LINE = "Terminal mode started.  Exit controlled by target.\n";

struct TermRun {
  std::string out;
  Bytes sent;
};

TermRun run(TermVariant v, const Bytes& stream) {
  fake_board_reset();
  g_fakeBoard.script = stream;
  TermRun r;
  r.out = capture_stdout([v] { terminal_mode(v); });
  r.sent = fake_board_sent();
  return r;
}

TEST(Terminal, OpeningAndClosingForms) {
  struct Case {
    const char* name;
    TermVariant v;
    std::string opening;
  };
  const Case cases[] = {
      {"monitor", TermVariant::Monitor, BREAK_LINE + RULE + "\n\n"},
      {"quentor", TermVariant::Quentor, BREAK_LINE + RULE + "\n\n"},
      {"festram", TermVariant::Festram, TARGET_LINE + RULE + "\n"},
      {"vantosh", TermVariant::Vantosh, TARGET_LINE + RULE + "\n"},
  };
  for (const Case& c : cases) {
    g_fakeTerm = {};
    TermRun r = run(c.v, {'H', 'i', '\n', 0x00, 0xFF, 'x'});
    // Every byte is shown, the end byte too, before the closing rule.
    EXPECT_EQ(r.out, c.opening + std::string("Hi\n\0\xFF", 5) + "\n" + RULE + "\n") << c.name;
    EXPECT_EQ(hex(r.sent), hex(Bytes(5, 0x00))) << c.name << ": nothing read after the end byte";
  }
}

TEST(Terminal, OnlyTheMonitorEmptiesTheKeyboardFirst) {
  for (TermVariant v :
       {TermVariant::Monitor, TermVariant::Quentor, TermVariant::Festram, TermVariant::Vantosh}) {
    g_fakeTerm = {};
    fake_type("abc");
    run(v, {0xFF});
    const bool monitor = v == TermVariant::Monitor;
    EXPECT_EQ(g_fakeTerm.flushes, monitor ? 1 : 0) << int(v);
    EXPECT_EQ(g_fakeTerm.keys.size(), monitor ? 0u : 3u) << int(v);
  }
  // Keys typed while the program runs wait for its pollhost.
  g_fakeTerm = {};
  g_fakeTerm.keys = {0x1B};
  TermRun r = run(TermVariant::Quentor, {'a', 'b', 0xFE, 'p', 0, 0, 0, 0, 0xFF});
  EXPECT_NE(r.out.find("ab\xFE\bBreak forced on pollhost()...\n\xFF"), std::string::npos) << r.out;
  EXPECT_EQ(hex(Bytes(r.sent.begin() + 4, r.sent.begin() + 8)), hex(be32(0xFFFFFFFF)));
}

TEST(Terminal, EscapesServedOrPrinted) {
  // 0xFE 'i' is an init request and 0xAF 0x36 a close record where they are served;
  // VANTOSH prints them and what follows like any other output.
  const Bytes stream = {'a', 0xFE, 'i', 0, 0, 0, 0, 0xAF, 0x36, '1', ' ', ' ', ' ', 'b', 0xFF};
  g_fakeTerm = {};
  TermRun served = run(TermVariant::Monitor, stream);
  EXPECT_NE(served.out.find("a\xFEVEKinit() called.\n\xAF[b0,36] Close() - Handle: 1\nb\xFF\n"),
            std::string::npos)
      << served.out;
  EXPECT_EQ(served.sent.size(), stream.size());

  TermRun plain = run(TermVariant::Vantosh, stream);
  EXPECT_EQ(plain.out, TARGET_LINE + RULE + "\n" + str(stream) + "\n" + RULE + "\n");
  EXPECT_EQ(hex(plain.sent), hex(Bytes(stream.size(), 0x00)));

  // An unknown request code is taken and dropped; the bytes after it are output again.
  TermRun dropped = run(TermVariant::Festram, {0xFE, 'x', 'y', 0xFF});
  EXPECT_NE(dropped.out.find("\n\xFEy\xFF\n"), std::string::npos) << dropped.out;
}

TEST(Terminal, KeyBreakRequested) {
  struct Case {
    const char* name;
    bool terminal;
    std::deque<int> keys;
    bool result;
    size_t left;
  };
  const Case cases[] = {
      {"no key", true, {}, false, 0},
      {"ESC", true, {0x1B}, true, 0},
      {"another key is read and gives false", true, {'q', 0x1B}, false, 1},
      {"extended key read whole", true, {0x00, 0x3B}, false, 0},
      {"a script gives no key and loses none", false, {0x1B}, false, 1},
  };
  for (const Case& c : cases) {
    g_fakeTerm = {};
    g_fakeTerm.isTerminal = c.terminal;
    g_fakeTerm.keys = c.keys;
    EXPECT_EQ(key_break_requested(), c.result) << c.name;
    EXPECT_EQ(g_fakeTerm.keys.size(), c.left) << c.name;
  }
}

}  // namespace
