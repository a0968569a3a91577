// The six batch tools run in-process on the scripted board: their frame (banner, usage, port
// rules, statuses) and each tool's frames and texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/terminal.h"
#include "platform/platform.h"
#include "platform/program_args.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_board.h"
#include "tests/support/fake/fake_terminal.h"
#include "tools/frame.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ToolFn = int (*)(int, char**);

namespace {

struct ToolRun {
  int status = -99;
  std::string out;
};

// Calls a tool as its main() would, with args after the program name.
int call_tool(ToolFn fn, const std::vector<std::string>& args) {
  std::vector<std::string> store = {"tool"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  return fn(int(store.size()), argv.data());
}

ToolRun run_tool(ToolFn fn, const std::vector<std::string>& args) {
  ToolRun r;
  r.out = capture_stdout([&] { r.status = call_tool(fn, args); });
  return r;
}

// The handshake spinner writes "<c>\b" frames and " \b"; drop them to compare the texts.
std::string strip_spinner(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 1 < s.size() && s[i + 1] == '\b' &&
        (s[i] == '|' || s[i] == '/' || s[i] == '-' || s[i] == '\\' || s[i] == ' ')) {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Occurrences of a code page 437 byte, raw or as its UTF-8 form.
size_t count_cp437(const std::string& s, uint8_t byte) {
  size_t n = 0;
  for (char c : s) n += uint8_t(c) == byte;
  const std::string u = cp437_utf8(byte);
  if (!u.empty() && u.size() > 1)
    for (size_t p = s.find(u); p != std::string::npos; p = s.find(u, p + u.size())) ++n;
  return n;
}

bool has_cp437(const std::string& s, uint8_t byte) { return count_cp437(s, byte) > 0; }

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append_n(Bytes& b, size_t n, uint8_t v) { b.insert(b.end(), n, v); }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
void put_le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A CPE image: a register chunk naming pc, one load chunk, the end chunk.
// Without a register chunk when hasPc is false.
Bytes make_cpe(uint32_t pc, uint32_t addr, const Bytes& data, bool versionOk = true, bool hasPc = true) {
  Bytes f = {'C', 'P', 'E', uint8_t(versionOk ? 1 : 2), 0x08, 0x00};
  if (hasPc) {
    f.push_back(0x03);
    put_le(f, 0x0090, 2);
    put_le(f, pc, 4);
  }
  f.push_back(0x01);
  put_le(f, addr, 4);
  put_le(f, uint32_t(data.size()), 4);
  append(f, data);
  f.push_back(0x00);
  return f;
}

Bytes make_exe(uint32_t pc, uint32_t addr, const Bytes& data) {
  Bytes f(0x800, 0);
  const char magic[] = "PS-X EXE";
  std::copy(magic, magic + 8, f.begin());
  for (int i = 0; i < 4; ++i) {
    f[0x10 + i] = uint8_t(pc >> (8 * i));
    f[0x18 + i] = uint8_t(addr >> (8 * i));
    f[0x1C + i] = uint8_t(uint32_t(data.size()) >> (8 * i));
  }
  append(f, data);
  return f;
}

const Bytes HANDSHAKE = {'M', 'T'};
const Bytes HANDSHAKE_REPLY = {'g', 't'};

// The exchanges of the start frame after its handshake: command, pc, zero word, six zeros.
Bytes start_frame(uint8_t cmd, uint32_t pc) {
  Bytes b = {cmd};
  append(b, be32(pc));
  append_n(b, 4, 0);
  append_n(b, 6, 0);
  return b;
}

// What the no-check tools' console answers for a CPE download: the handshake, anything for
// the frame bytes (zeros, so no echo is right: these tools must not care), then the verdict.
Bytes cpe_answers(size_t dataBytes, uint8_t verdict) {
  Bytes a = HANDSHAKE_REPLY;
  append_n(a, 1 + 8 + dataBytes + 8 + 2, 0x00);
  a.push_back(verdict);
  return a;
}

size_t exchanges() { return fake_board_sent().size(); }

// Index in the board log of the first idle write, or npos.
size_t idle_write_at() {
  for (size_t i = 0; i < g_fakeBoard.log.size(); ++i)
    if (!g_fakeBoard.log[i].exchange) return i;
  return std::string::npos;
}

// Every case runs byte by byte and pipelined (as on the socket backends): the same frames.
class Tools : public ::testing::TestWithParam<bool> {
 protected:
  fs::path dir;
  void reset_board() {
    g_fakeBoard = {};
    g_fakeBoard.pipelined = GetParam();
  }
  void SetUp() override {
    reset_board();
    g_fakeTerm = {};
    g_fakeTerm.isTerminal = false;
    unsetenv("VEK");
    g_echoPolicy = EchoPolicy::Monitor;
    set_data_port(0x320);
    // A parameterised test's name holds a '/': the folder is made from a plain prefix.
    std::string tmpl = (fs::temp_directory_path() / "vek_tools_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    unsetenv("VEK");
    fs::remove_all(dir);
  }
  std::string file(const std::string& name, const Bytes& content) {
    std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return p;
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
  static Bytes read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

// ---- Frame ---------------------------------------------------------------------------------

constexpr const char* PORT_OPTIONS =
    "Options :     <port> is the port address of PC board.\n"
    "              Default 320. (280,290,300,310,320,330)\n";
constexpr const char* COPYRIGHT = "     Copyright (C) 2026 VEK. All rights reserved.\n";

struct UsageCase {
  const char* tool;
  ToolFn fn;
  std::vector<std::string> args;
  std::string banner;
  std::string usage;  // the whole block after the banner
};

TEST_P(Tools, WrongArgumentCountPrintsBannerAndUsageAndSendsNothing) {
  const std::string q = std::string("\nUsage   :     QUENTOR <filename> [<port>]\n\n") +
                        "Example :     QUENTOR TEST.CPE 320\n\n" + PORT_OPTIONS + "\n";
  const std::string z = std::string("\nUsage   :     ZIMBEL <filename> [<port>]\n\n") +
                        "Example :     ZIMBEL TEST.CPE 320\n\n" + PORT_OPTIONS + "\n";
  const std::string v = std::string("\nUsage   :     VANTOSH <filename> [<port>]\n\n") +
                        "Example :     VANTOSH PSX.EXE 320   \n\n" + PORT_OPTIONS + "\n";
  const std::string f = std::string("\nUsage :       FESTRAM <address> [<port>]\n\n") +
                        "Example :     FESTRAM bfc00000 320\n\n" + PORT_OPTIONS + "\n";
  const std::string h =
      "\nUsage   :     HOLDRIK <filename> <address> <length> [<port>]\n\n"
      "Example :     HOLDRIK dump.bin BFC00000 80000 320\n\n"
      "Options :     <dest filename> : Destination filename on PC.\n"
      "              <start address> : Start of the PSX memory to be downloaded.\n"
      "              <length>        : Length of the memory area to grab.\n"
      "              <port>          : port address of PC board.\n"
      "                                Default 320. (300,310,320,330)\n\n";
  const std::string m = std::string("\nUsage   :     MURAVEN <filename> <address> [<port>]\n\n") +
                        "Example :     MURAVEN CUBE3D.TMD 80028000   \n\n" + PORT_OPTIONS + "\n";
  const std::string cpe14 = "\nVEK: PlayStation CPE Downloader and Executor v1.14";
  const std::string cpe03 = "\nVEK: PlayStation CPE Downloader and Executor v1.03";
  const std::string zimbelTail =
      std::string(COPYRIGHT) + "\nWARNING:  Putchar() and Printf() trapping disabled!\n";
  const std::vector<UsageCase> cases = {
      {"quentor none", quentor_run, {}, cpe14, q},
      {"quentor three", quentor_run, {"a", "320", "x"}, cpe14, q},
      {"zimbel none", zimbel_run, {}, cpe03, z},
      {"vantosh three", vantosh_run, {"a", "b", "c"}, "\nVEK: PlayStation EXE Downloader v1.07", v},
      {"festram none", festram_run, {}, "\nVEK: PlayStation Execution Stub v1.10", f},
      {"holdrik two", holdrik_run, {"a", "b"}, "\nVEK: PlayStation Memory Uploader v1.02", h},
      {"holdrik five",
       holdrik_run,
       {"a", "b", "c", "320", "e"},
       "\nVEK: PlayStation Memory Uploader v1.02",
       h},
      {"muraven one", muraven_run, {"a"}, "\nVEK: PlayStation Generic Downloader v1.04", m},
      {"muraven four", muraven_run, {"a", "b", "320", "d"}, "\nVEK: PlayStation Generic Downloader v1.04", m},
  };
  for (const UsageCase& c : cases) {
    reset_board();
    g_fakeTerm = {};
    ToolRun r = run_tool(c.fn, c.args);
    EXPECT_EQ(g_fakeTerm.inits, 1) << c.tool;
    EXPECT_EQ(g_fakeTerm.breakHandler, &on_ctrl_break) << c.tool << ": Ctrl-C not handled";
    const bool zimbel = c.fn == zimbel_run;
    std::string expected = c.banner + " by the VEK team\n" + (zimbel ? zimbelTail : COPYRIGHT) + c.usage;
    EXPECT_EQ(r.status, 1) << c.tool;
    EXPECT_EQ(r.out, expected) << c.tool;
    EXPECT_TRUE(g_fakeBoard.log.empty()) << c.tool << ": the board was touched";
  }
}

struct PortCase {
  const char* name;
  const char* arg;  // nullptr: no port argument
  const char* vek;  // nullptr: VEK unset
  int status;       // 2: accepted (the missing file is reported next), 3: refused
  uint16_t port;    // the port in use when accepted
  const char* line;
};

TEST_P(Tools, PortArgumentAndEnvironment) {
  constexpr PortCase cases[] = {
      {"default", nullptr, nullptr, 2, 0x320, "\nVEK: Using Port Address 320h\n"},
      {"280 refused", "280", nullptr, 3, 0, nullptr},
      {"2f0 lower case", "2f0", nullptr, 2, 0x2F0, "\nVEK: Using Port Address 2f0h\n"},
      {"2F0 upper case", "2F0", nullptr, 2, 0x2F0, "\nVEK: Using Port Address 2f0h\n"},
      {"0x320 parses as 0", "0x320", nullptr, 3, 0, nullptr},
      {"330", "330", nullptr, 2, 0x330, "\nVEK: Using Port Address 330h\n"},
      {"VEK 280 unchecked", nullptr, "280", 2, 0x280, "\nVEK: Using Port Address 280h\n"},
      {"VEK 5: two digits at least", nullptr, "5", 2, 0x5, "\nVEK: Using Port Address 05h\n"},
      {"high digits beyond 16 bits fall off", "10330", nullptr, 2, 0x330, "\nVEK: Using Port Address 330h\n"},
      {"argument wins over VEK", "300", "280", 2, 0x300, "\nVEK: Using Port Address 300h\n"},
      {"argument checked despite VEK", "280", "300", 3, 0, nullptr},
  };
  for (const PortCase& c : cases) {
    reset_board();
    set_data_port(0x320);
    if (c.vek)
      setenv("VEK", c.vek, 1);
    else
      unsetenv("VEK");
    std::vector<std::string> args = {path("missing.bin"), "80010000"};
    if (c.arg) args.push_back(c.arg);
    ToolRun r = run_tool(muraven_run, args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name;
    if (c.status == 3) {
      EXPECT_NE(r.out.find("ERROR:  Invalid PC board port address.\n"), std::string::npos) << c.name;
      EXPECT_EQ(r.out.find("Using Port"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(g_dataPort, c.port) << c.name;
      EXPECT_EQ(g_statusPort, uint16_t(c.port + 2)) << c.name;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// ---- Number arguments and the standard options ----------------------------------------------

TEST(HexArgument, OnlyHexDigitsFromEndToEnd) {
  struct Case {
    const char* text;
    HexArg result;
    uint32_t value;
  };
  constexpr Case cases[] = {
      {"80010000", HexArg::Ok, 0x80010000},
      {"bfc00000", HexArg::Ok, 0xBFC00000},
      {"BfC0", HexArg::Ok, 0xBFC0},
      {"0", HexArg::Ok, 0},
      {"00000001", HexArg::Ok, 1},
      {"ffffffff", HexArg::Ok, 0xFFFFFFFF},
      {"", HexArg::Empty, 0},
      {"000000001", HexArg::TooLong, 0},
      {"180010000", HexArg::TooLong, 0},
      {"0x80010000", HexArg::NotHex, 0},
      {"80010000h", HexArg::NotHex, 0},
      {"$80010000", HexArg::NotHex, 0},
      {"zz", HexArg::NotHex, 0},
      {"8001 0000", HexArg::NotHex, 0},
      {" 1", HexArg::NotHex, 0},
      {"-1", HexArg::NotHex, 0},
      {"1g", HexArg::NotHex, 0},
      {"1234567890abcdefX", HexArg::NotHex, 0},
  };
  for (const Case& c : cases) {
    uint32_t v = 0x5A5A5A5A;
    EXPECT_EQ(hex_argument(c.text, v), c.result) << "'" << c.text << "'";
    EXPECT_EQ(v, c.result == HexArg::Ok ? c.value : 0x5A5A5A5Au) << "'" << c.text << "'";
  }
}

TEST_P(Tools, NumberArgumentsThatAreNotHexSendNothingAndEndWithStatus1) {
  struct Case {
    const char* name;
    ToolFn fn;
    std::vector<std::string> args;  // "@" stands for the test's file
    int status;
    std::string message;  // the last line printed
  };
  const std::vector<Case> cases = {
      {"festram letters", festram_run, {"zz"}, 1, "ERROR:  The address 'zz' is not a hexadecimal number.\n"},
      {"festram 0x prefix",
       festram_run,
       {"0x80010000"},
       1,
       "ERROR:  The address '0x80010000' is not a hexadecimal number (write 80010000).\n"},
      {"festram h suffix",
       festram_run,
       {"80010000h"},
       1,
       "ERROR:  The address '80010000h' is not a hexadecimal number (write 80010000).\n"},
      {"festram empty",
       festram_run,
       {""},
       1,
       "ERROR:  The address is empty: write it in hexadecimal digits (80010000).\n"},
      {"festram nine digits",
       festram_run,
       {"800100000"},
       1,
       "ERROR:  The address '800100000' has more than 8 hexadecimal digits.\n"},
      {"festram --help as the address",
       festram_run,
       {"--helpme"},
       1,
       "ERROR:  The address '--helpme' is not a hexadecimal number.\n"},
      {"holdrik address",
       holdrik_run,
       {"@", "0x80010000", "0x100"},
       1,
       "ERROR:  The address '0x80010000' is not a hexadecimal number (write 80010000).\n"},
      {"holdrik length",
       holdrik_run,
       {"@", "80010000", "100h"},
       1,
       "ERROR:  The length '100h' is not a hexadecimal number (write 100).\n"},
      {"holdrik empty length",
       holdrik_run,
       {"@", "80010000", "", "320"},
       1,
       "ERROR:  The length is empty: write it in hexadecimal digits (80010000).\n"},
      {"muraven letters",
       muraven_run,
       {"@", "zz"},
       1,
       "ERROR:  The address 'zz' is not a hexadecimal number.\n"},
      {"muraven dollar",
       muraven_run,
       {"@", "$80028000"},
       1,
       "ERROR:  The address '$80028000' is not a hexadecimal number (write 80028000).\n"},
      // The port keeps its own rule, checked first.
      {"port checked before the address",
       festram_run,
       {"zz", "0x320"},
       3,
       "ERROR:  Invalid PC board port address.\n"},
  };
  for (const Case& c : cases) {
    reset_board();
    const std::string target = path("dump.bin");
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "@") a = c.fn == holdrik_run ? target : file("data.bin", {1, 2, 3});
    ToolRun r = run_tool(c.fn, args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    ASSERT_GE(r.out.size(), c.message.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << c.name << "\n" << r.out;
    EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name << ": the board was touched";
    EXPECT_FALSE(fs::exists(target)) << c.name << ": holdrik left a file behind";
  }
}

TEST_P(Tools, HelpAndVersionAsTheFirstArgument) {
  struct Case {
    const char* name;
    ToolFn fn;
    const char* usageLine;
    const char* version;
  };
  const Case cases[] = {
      {"quentor", quentor_run, "Usage   :     QUENTOR <filename> [<port>]\n", "quentor 1.14\n"},
      {"zimbel", zimbel_run, "Usage   :     ZIMBEL <filename> [<port>]\n", "zimbel 1.03\n"},
      {"vantosh", vantosh_run, "Usage   :     VANTOSH <filename> [<port>]\n", "vantosh 1.07\n"},
      {"festram", festram_run, "Usage :       FESTRAM <address> [<port>]\n", "festram 1.10\n"},
      {"holdrik", holdrik_run, "Usage   :     HOLDRIK <filename> <address> <length> [<port>]\n",
       "holdrik 1.02\n"},
      {"muraven", muraven_run, "Usage   :     MURAVEN <filename> <address> [<port>]\n", "muraven 1.04\n"},
  };
  for (const Case& c : cases) {
    // The usage block the wrong argument count prints, without the banner.
    g_fakeTerm = {};
    std::string usage = run_tool(c.fn, {}).out;
    usage = usage.substr(usage.find("\nUsage"));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-h", "320"}, {"--help", "a", "b", "c", "d"}}) {
      reset_board();
      g_fakeTerm = {};
      ToolRun r = run_tool(c.fn, args);
      EXPECT_EQ(r.status, 0) << c.name << " " << args[0];
      EXPECT_EQ(r.out, usage + BOARD_HELP_LINE) << c.name << " " << args[0];
      EXPECT_NE(r.out.find(c.usageLine), std::string::npos) << c.name;
      EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name;
      EXPECT_EQ(g_fakeTerm.inits, 0) << c.name << ": nothing else starts";
    }
    reset_board();
    ToolRun v = run_tool(c.fn, {"--version"});
    EXPECT_EQ(v.status, 0) << c.name;
    EXPECT_EQ(v.out, c.version);
    EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name;
  }
  // Only the exact first argument counts: elsewhere the words are what their place says.
  struct Other {
    const char* name;
    ToolFn fn;
    std::vector<std::string> args;
    int status;
  };
  const Other others[] = {
      {"a port of --help", quentor_run, {path("missing.cpe"), "--help"}, 3},
      {"a file named --helpx", quentor_run, {"--helpx"}, 2},
      {"upper case is a file name", vantosh_run, {"--HELP"}, 2},
      {"-v is no option", muraven_run, {"-v", "0"}, 2},
  };
  for (const Other& o : others) {
    reset_board();
    ToolRun r = run_tool(o.fn, o.args);
    EXPECT_EQ(r.status, o.status) << o.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\nVEK: PlayStation"), std::string::npos) << o.name;
  }
}

// ---- MURAVEN -------------------------------------------------------------------------------

TEST_P(Tools, MuravenSendsTheFileAsTypedAndReportsInOrder) {
  const Bytes data = {0x10, 0x20, 0x30};
  std::string name = file("DEMO", data);  // no dot: opened exactly as typed
  g_fakeBoard.answer = fake_echo_console;
  ToolRun r = run_tool(muraven_run, {name, "80028000"});
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes expected = HANDSHAKE;
  expected.push_back('D');
  append(expected, be32(0x80028000));
  append(expected, be32(3));
  append(expected, data);
  EXPECT_EQ(fake_board_sent(), expected) << hex_bytes(fake_board_sent().data(), exchanges());
  ASSERT_FALSE(g_fakeBoard.log.empty());
  EXPECT_FALSE(g_fakeBoard.log.back().exchange) << "the idle write is the last action";
  const std::string out = strip_spinner(r.out);
  const std::string tail = "\r3 bytes sent.\n\nDownload of " + name + " completed succesfully.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_P(Tools, MuravenEmptyFileAtAddressZero) {
  std::string name = file("empty.bin", {});
  g_fakeBoard.answer = fake_echo_console;
  ToolRun r = run_tool(muraven_run, {name, "0"});
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes expected = HANDSHAKE;
  expected.push_back('D');
  append(expected, be32(0));
  append(expected, be32(0));
  EXPECT_EQ(fake_board_sent(), expected) << hex_bytes(fake_board_sent().data(), exchanges());
  const std::string out = strip_spinner(r.out);
  EXPECT_EQ(out.find("\r0/0"), std::string::npos) << "no progress line for an empty file";
  const std::string tail = "\r0 bytes sent.\n\nDownload of " + name + " completed succesfully.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_P(Tools, MuravenMissingFileEndsWithStatus2BeforeTheBoard) {
  const std::string name = path("NOFILE");
  file("NOFILE.BIN", {1, 2});  // the tool adds no extension
  ToolRun r = run_tool(muraven_run, {name, "80010000"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("ERROR:  Unable to open file " + name + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(g_fakeBoard.log.empty());
}

// The echo-checking tools end on a wrong echo with "Bad", the report and status 11: the report
// is the last thing they print.
void expect_wrong_echo_exit(ToolFn fn, const std::vector<std::string>& args, const char* out,
                            const char* back) {
  const std::string report = std::string("Bad\nvalue out was ") + out + "\nvalue back was " + back;
  ToolRun r = run_tool(fn, args);
  EXPECT_EQ(r.status, 11) << r.out;
  ASSERT_GE(r.out.size(), report.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report) << r.out;
}

TEST_P(Tools, MuravenWrongEchoEndsWithBadAndStatus11) {
  std::string name = file("am.bin", {'A', 'M'});
  Bytes script = HANDSHAKE_REPLY;
  script.push_back('D');
  append(script, be32(0x80010000));
  append(script, be32(2));
  script.push_back('A');
  script.push_back(0x00);  // the console answers 00 to the data byte 4D
  g_fakeBoard.script = script;
  expect_wrong_echo_exit(muraven_run, {name, "80010000"}, "4D", "00");
}

// ---- HOLDRIK -------------------------------------------------------------------------------

// A console that answers a 'S' upload frame: handshake, echoes, the memory bytes, the sum.
Bytes upload_answers(uint8_t cmd, uint32_t addr, const Bytes& mem, int sumDelta = 0) {
  Bytes a = HANDSHAKE_REPLY;
  a.push_back(cmd);
  append(a, be32(addr));
  append(a, be32(uint32_t(mem.size())));
  append(a, mem);
  unsigned sum = 0;
  for (uint8_t b : mem) sum += b;
  a.push_back(uint8_t(sum + unsigned(sumDelta)));
  return a;
}

TEST_P(Tools, HoldrikUsageExampleFillsTenCells) {
  Bytes mem(0x80000);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = uint8_t(i * 7 + (i >> 9));
  g_fakeBoard.script = upload_answers('S', 0xBFC00000, mem);
  const std::string dest = path("dump.bin");
  ToolRun r = run_tool(holdrik_run, {dest, "BFC00000", "80000"});
  EXPECT_EQ(r.status, 0) << r.out;
  const Bytes sent = fake_board_sent();
  const Bytes head = {'M', 'T', 'S', 0xBF, 0xC0, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00};
  ASSERT_EQ(sent.size(), head.size() + 0x80000 + 1);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), sent.begin())) << hex_bytes(sent.data(), head.size());
  EXPECT_EQ(read_file(dest), mem);
  EXPECT_EQ(count_cp437(g_fakeTerm.console, 0xDB), 10u) << "one cell per 0xCCCC bytes";
  EXPECT_EQ(r.out.find("Uploading ["), std::string::npos) << "progress belongs to the console";
  EXPECT_NE(g_fakeTerm.console.find("Waiting for target to respond..."), std::string::npos);
  EXPECT_NE(r.out.find("\n\nUpload completed succesfully.\n"), std::string::npos) << r.out;
  ASSERT_FALSE(g_fakeBoard.log.empty());
  EXPECT_FALSE(g_fakeBoard.log.back().exchange) << "the idle write is the last action";
}

struct HoldrikCase {
  const char* name;
  const char* length;
  size_t bytes;
  size_t cells;
};

TEST_P(Tools, HoldrikShortLengthsAndReplacedFile) {
  constexpr HoldrikCase cases[] = {
      {"length 0: empty file, the checksum exchange alone", "0", 0, 0},
      {"length 5: the empty bar, no cell", "5", 5, 0},
      {"length 15: one cell per byte", "f", 15, 15},
  };
  for (const HoldrikCase& c : cases) {
    reset_board();
    g_fakeTerm = {};
    g_fakeTerm.isTerminal = false;
    Bytes mem(c.bytes);
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = uint8_t(0xF0 + i);
    g_fakeBoard.script = upload_answers('S', 0x80010000, mem);
    // An older, longer file of the same name is replaced whole.
    const std::string dest = file("old.bin", Bytes(100, 0xAA));
    ToolRun r = run_tool(holdrik_run, {dest, "80010000", c.length});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(read_file(dest), mem) << c.name;
    EXPECT_EQ(exchanges(), 11 + c.bytes + 1) << c.name;
    EXPECT_EQ(count_cp437(g_fakeTerm.console, 0xB0), 10u) << c.name << ": the empty bar";
    EXPECT_EQ(count_cp437(g_fakeTerm.console, 0xDB), c.cells) << c.name;
    EXPECT_NE(r.out.find("Upload completed succesfully."), std::string::npos) << c.name;
  }
}

TEST_P(Tools, HoldrikChecksumFailureKeepsTheBytesAndFails) {
  const Bytes mem = {0xFF, 0xFF, 0x02};
  g_fakeBoard.script = upload_answers('S', 0x80010000, mem, 1);
  const std::string dest = path("bad.bin");
  ToolRun r = run_tool(holdrik_run, {dest, "80010000", "3"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\nERROR : Checksum failed - Upload corrupt!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Upload completed"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dest), mem);
  ASSERT_FALSE(g_fakeBoard.log.empty());
  EXPECT_FALSE(g_fakeBoard.log.back().exchange) << "the link is still left idle";
}

TEST_P(Tools, HoldrikWriteFailureIsNoSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Bytes mem(3000, 0x11);
  g_fakeBoard.script = upload_answers('S', 0x80010000, mem);
  ToolRun r = run_tool(holdrik_run, {"/dev/full", "80010000", "bb8"});
  EXPECT_EQ(r.status, 1) << r.out;
  // One message for one failure.
  EXPECT_NE(r.out.find("\nERROR:  Unable to write file - Upload incomplete!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("'/dev/full'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Upload completed"), std::string::npos) << r.out;
}

TEST_P(Tools, HoldrikCannotCreateFile) {
  const std::string dest = path("no/such/folder/dump.bin");
  ToolRun r = run_tool(holdrik_run, {dest, "80010000", "10"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR:  Unable to create file '" + dest + "'\n"), std::string::npos) << r.out;
  EXPECT_TRUE(g_fakeBoard.log.empty());
}

// The dump's name only ever holds a whole upload: a save that ends early (on a wrong echo)
// leaves an existing file as it was, makes no new one and leaves no temporary file.
TEST_P(Tools, HoldrikWrongEchoOfTheCommandLeavesTheOldFile) {
  const std::string dest = file("echo.bin", Bytes(20, 0x55));
  g_fakeBoard.script = {'g', 't', 0x00};
  expect_wrong_echo_exit(holdrik_run, {dest, "80010000", "10"}, "53", "00");
  EXPECT_EQ(read_file(dest), Bytes(20, 0x55));
  reset_board();
  g_fakeBoard.script = {'g', 't', 0x00};
  expect_wrong_echo_exit(holdrik_run, {path("new.bin"), "80010000", "10"}, "53", "00");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"echo.bin"});
}

// A dump the disk does not take in full is not put in place: an older file keeps its bytes, a
// new name is not made, and no temporary file stays.
TEST_P(Tools, HoldrikWriteFailureLeavesTheOldFile) {
  const Bytes mem(3000, 0x11);
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  for (bool existed : {true, false}) {
    reset_board();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string dest = existed ? file("old.bin", Bytes(100, 0xAA)) : path("old.bin");
    g_fakeBoard.script = upload_answers('S', 0x80010000, mem);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ToolRun r = run_tool(holdrik_run, {dest, "80010000", "bb8"});
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\nERROR:  Unable to write file - Upload incomplete!\n"), std::string::npos)
        << r.out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, existed ? std::vector<std::string>{"old.bin"} : std::vector<std::string>{}) << existed;
    if (existed) {
      EXPECT_EQ(read_file(dest), Bytes(100, 0xAA));
    }
  }
  signal(SIGXFSZ, SIG_DFL);
}

// ---- FESTRAM -------------------------------------------------------------------------------

TEST_P(Tools, FestramStartsAtTheAddressAndServes) {
  Bytes script = HANDSHAKE_REPLY;
  append(script, start_frame('X', 0xBFC00000));
  append(script, {'H', 'i', 0xFF});
  g_fakeBoard.script = script;
  ToolRun r = run_tool(festram_run, {"bfc00000"});
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes expected = HANDSHAKE;
  append(expected, {0x58, 0xBF, 0xC0, 0x00, 0x00});
  append_n(expected, 4 + 6, 0x00);
  append_n(expected, 3, 0x00);  // three terminal-mode exchanges
  EXPECT_EQ(fake_board_sent(), expected) << hex_bytes(fake_board_sent().data(), exchanges());
  EXPECT_EQ(idle_write_at(), 17u) << "idle write between the start frame and terminal mode";
  const std::string out = strip_spinner(r.out);
  const size_t setting = out.find("\nSetting PC = $bfc00000\n");
  const size_t initiated = out.find("\nExecution initiated.\n\n");
  const size_t term = out.find("Terminal mode started.  Exit controlled by target.\n");
  ASSERT_NE(setting, std::string::npos) << out;
  ASSERT_NE(initiated, std::string::npos) << out;
  ASSERT_NE(term, std::string::npos) << out;
  EXPECT_LT(setting, initiated);
  EXPECT_LT(initiated, term);
  EXPECT_NE(out.find("Hi", term), std::string::npos) << out;
}

// --root DIR before the arguments: the host files' root for the tools that serve them; the
// arguments after it are where they always are.
TEST_P(Tools, RootOptionBeforeTheArguments) {
  file("in.txt", {'i', 'n'});
  fs::create_directories(dir / "other");
  const std::string other = (dir / "other").string();
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    ToolFn fn;
    std::vector<std::string> args;
    const char* file;  // the name the console opens
    int status;
    uint32_t handle;  // 0: nothing reaches the board
    const char* says;
  };
  const uint32_t FAIL = 0xFFFFFFFF;
  const std::string root = dir.string();
  const std::vector<Case> cases = {
      {"festram serves from the root", festram_run, {"--root", root, "bfc00000"}, "in.txt", 0, 1, nullptr},
      {"a name out of the root", festram_run, {"--root", other, "bfc00000"}, "../in.txt", 0, FAIL, nullptr},
      {"the port stays last", festram_run, {"--root", root, "bfc00000", "330"}, "in.txt", 0, 1, "330h"},
      {"no folder",
       festram_run,
       {"--root", path("in.txt"), "bfc00000"},
       "in.txt",
       1,
       0,
       "ERROR:  Unable to use '"},
      {"no value", festram_run, {"--root"}, "in.txt", 1, 0, "Usage :       FESTRAM"},
      {"quentor takes it",
       quentor_run,
       {"--root", root, "missing.cpe"},
       "",
       2,
       0,
       "Unable to open file 'missing.cpe'"},
      {"zimbel serves no files", zimbel_run, {"--root", root, "x.cpe"}, "", 1, 0, "Usage   :     ZIMBEL"},
  };
  for (const Case& c : cases) {
    reset_board();
    unsetenv("VEK_ROOT");
    host_files_close_all();
    Bytes script = HANDSHAKE_REPLY;
    append(script, start_frame('X', 0xBFC00000));
    script.push_back(0xFE);
    script.push_back('o');
    for (const char* p = c.file; *p; ++p) script.push_back(uint8_t(*p));
    script.push_back(0x00);
    append_n(script, 4 + 1 + 4, 0x00);  // the mode 0, then the answers to the reply
    script.push_back(0xFF);
    g_fakeBoard.script = script;
    ToolRun r = run_tool(c.fn, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << r.out;
    if (c.says) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << r.out;
    }
    Bytes sent = fake_board_sent();
    if (!c.handle) {
      EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name;
      continue;
    }
    ASSERT_GE(sent.size(), 5u) << c.name;
    const size_t at = sent.size() - 5;  // the handle, then the end byte's exchange
    EXPECT_EQ(Bytes(sent.begin() + long(at), sent.begin() + long(at) + 4), be32(c.handle)) << c.name;
    EXPECT_EQ(fs::current_path().string(), cwd) << c.name;
  }
  unsetenv("VEK_ROOT");
  host_files_close_all();
}

TEST_P(Tools, FestramConsoleEndingAtOnce) {
  struct Case {
    const char* arg;
    uint32_t pc;
  };
  constexpr Case cases[] = {{"80010000", 0x80010000}, {"0", 0}, {"00000000", 0}, {"ffffffff", 0xFFFFFFFF},
                            {"BfC00000", 0xBFC00000}, {"1", 1}};
  for (const Case& c : cases) {
    reset_board();
    Bytes script = HANDSHAKE_REPLY;
    append(script, start_frame('X', c.pc));
    script.push_back(0xFF);
    g_fakeBoard.script = script;
    ToolRun r = run_tool(festram_run, {c.arg});
    EXPECT_EQ(r.status, 0) << c.arg << "\n" << r.out;
    Bytes expected = HANDSHAKE;
    append(expected, start_frame('X', c.pc));
    expected.push_back(0x00);  // one terminal-mode exchange
    EXPECT_EQ(fake_board_sent(), expected) << c.arg;
    const std::string out = strip_spinner(r.out);
    const size_t term = out.find("Terminal mode started.  Exit controlled by target.\n");
    ASSERT_NE(term, std::string::npos) << out;
    EXPECT_TRUE(has_cp437(out.substr(term), 0xFF)) << c.arg << ": the end byte itself is written";
    EXPECT_EQ(count_cp437(out, 0xC4), 160u) << c.arg << ": the opening and the closing rule";
  }
}

TEST_P(Tools, FestramWrongEchoEndsWithStatus11) {
  g_fakeBoard.script = {'g', 't', 0x58, 0xBF, 0x00};
  expect_wrong_echo_exit(festram_run, {"bfc00000"}, "C0", "00");
}

// ---- QUENTOR and ZIMBEL --------------------------------------------------------------------

TEST_P(Tools, QuentorDownloadsStartsAndServesWithoutEchoCheck) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string name = file("game.cpe", make_cpe(0x8001abc0, 0x80010000, data));
  Bytes script = cpe_answers(data.size(), 'G');  // every echo wrong: QUENTOR carries on
  append(script, HANDSHAKE_REPLY);
  append_n(script, 15, 0x00);
  append(script, {'o', 'k', 0xFF});
  g_fakeBoard.script = script;
  ToolRun r = run_tool(quentor_run, {name});
  EXPECT_EQ(r.status, 0) << r.out;
  const Bytes sent = fake_board_sent();
  const size_t cpeFrame = 2 + 1 + 8 + data.size() + 8 + 2 + 1;
  Bytes startExpected = HANDSHAKE;
  append(startExpected, start_frame('E', 0x8001abc0));
  ASSERT_EQ(sent.size(), cpeFrame + startExpected.size() + 3) << hex_bytes(sent.data(), sent.size());
  EXPECT_EQ(sent[2], 'C');
  EXPECT_TRUE(std::equal(startExpected.begin(), startExpected.end(), sent.begin() + cpeFrame))
      << hex_bytes(sent.data() + cpeFrame, startExpected.size());
  EXPECT_EQ(idle_write_at(), cpeFrame + startExpected.size());
  const std::string out = strip_spinner(r.out);
  EXPECT_EQ(out.find("Setting PC"), std::string::npos) << out;
  const size_t exec = out.find("\nExecuting @ 8001abc0\n\n");
  const size_t term = out.find("Terminal mode started.  Use [ESC] to break target on pollhost().\n");
  ASSERT_NE(exec, std::string::npos) << out;
  ASSERT_NE(term, std::string::npos) << out;
  EXPECT_LT(exec, term);
  EXPECT_NE(out.find("ok", term), std::string::npos) << out;
}

TEST_P(Tools, ZimbelStartsWithoutTrappingAndReadsNothingMore) {
  const Bytes data = {9, 8, 7};
  std::string name = file("game.cpe", make_cpe(0x8001abc0, 0x80010000, data));
  Bytes script = cpe_answers(data.size(), 'G');
  append(script, HANDSHAKE_REPLY);
  g_fakeBoard.script = script;
  ToolRun r = run_tool(zimbel_run, {name});
  EXPECT_EQ(r.status, 0) << r.out;
  const Bytes sent = fake_board_sent();
  const size_t cpeFrame = 2 + 1 + 8 + data.size() + 8 + 2 + 1;
  Bytes startExpected = HANDSHAKE;
  append(startExpected, start_frame('W', 0x8001abc0));
  ASSERT_EQ(sent.size(), cpeFrame + startExpected.size()) << "nothing read after the start";
  EXPECT_TRUE(std::equal(startExpected.begin(), startExpected.end(), sent.begin() + cpeFrame));
  ASSERT_FALSE(g_fakeBoard.log.empty());
  EXPECT_FALSE(g_fakeBoard.log.back().exchange) << "the idle write is the last action";
  const std::string out = strip_spinner(r.out);
  EXPECT_NE(out.find("\nExecuting @ 8001ABC0\n\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Terminal mode"), std::string::npos) << out;
}

// A folder, a device, a pipe or a file we may not read is no input: every tool that reads a
// file says it cannot open it, ends with status 2 and leaves the board alone.
TEST_P(Tools, InputsThatAreNoFilesCannotBeOpened) {
  fs::create_directories(dir / "folder.cpe");
  const std::string fifo = path("pipe.cpe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = file("locked.cpe", make_cpe(0x80010000, 0x80010000, {1}));
  chmod(locked.c_str(), 0);
  std::vector<std::string> inputs = {path("folder.cpe"), "/dev/null", "/dev/zero", fifo};
  if (geteuid() != 0) inputs.push_back(locked);  // root reads it all the same
  struct Tool {
    const char* name;
    ToolFn fn;
    std::vector<std::string> after;  // arguments after the file name
    const char* message;             // with the name in %s
  };
  const Tool tools[] = {
      {"quentor", quentor_run, {}, "\nERROR:  Unable to open file '%s'\n"},
      {"zimbel", zimbel_run, {}, "\nERROR:  Unable to open file '%s'\n"},
      {"vantosh", vantosh_run, {}, "\nERROR:  Unable to open file '%s'\n"},
      {"muraven", muraven_run, {"80010000"}, "ERROR:  Unable to open file %s\n"},
  };
  for (const Tool& t : tools) {
    for (const std::string& input : inputs) {
      reset_board();
      std::vector<std::string> args = {input};
      args.insert(args.end(), t.after.begin(), t.after.end());
      ToolRun r = run_tool(t.fn, args);
      char message[600];
      snprintf(message, sizeof message, t.message, input.c_str());
      EXPECT_EQ(r.status, 2) << t.name << " " << input << r.out;
      EXPECT_TRUE(r.out.ends_with(message)) << t.name << " " << input << r.out;
      EXPECT_TRUE(g_fakeBoard.log.empty()) << t.name << " " << input;
    }
  }
}

struct CpeFailCase {
  const char* name;
  ToolFn fn;
  std::string file;  // created under the test folder when it has content
  Bytes content;
  std::string arg;  // the name typed
  int status;
  std::string message;
};

TEST_P(Tools, CpeToolsRefuseMissingBadAndRejectedFiles) {
  const Bytes good = make_cpe(0x80010000, 0x80010000, {1, 2, 3});
  const std::vector<CpeFailCase> cases = {
      {"quentor adds no .CPE", quentor_run, "TEST.CPE", good, "TEST", 2,
       "\nERROR:  Unable to open file '" + path("TEST") + "'\n"},
      {"zimbel missing file",
       zimbel_run,
       "",
       {},
       "nothing.cpe",
       2,
       "\nERROR:  Unable to open file '" + path("nothing.cpe") + "'\n"},
      {"quentor version 2 magic", quentor_run, "v2.cpe", make_cpe(0x80010000, 0x80010000, {1}, false),
       "v2.cpe", 1, "\nERROR:  '" + path("v2.cpe") + "' is NOT a valid .CPE file!\n"},
      {"zimbel not a CPE",
       zimbel_run,
       "text.cpe",
       {'h', 'e', 'l', 'l', 'o'},
       "text.cpe",
       1,
       "\nERROR:  '" + path("text.cpe") + "' is NOT a valid .CPE file!\n"},
  };
  for (const CpeFailCase& c : cases) {
    reset_board();
    if (!c.file.empty()) file(c.file, c.content);
    ToolRun r = run_tool(c.fn, {path(c.arg)});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name;
  }
}

// A transfer the console did not accept is not started.
TEST_P(Tools, CpeToolsDoNotStartARejectedTransfer) {
  struct Case {
    const char* name;
    ToolFn fn;
    uint8_t verdict;
    const char* text;
  };
  const Case cases[] = {
      {"quentor B", quentor_run, 'B', "\n\nERROR:  Checksum failed!\n"},
      {"zimbel B", zimbel_run, 'B', "\n\nERROR:  Checksum failed!\n"},
      {"quentor out of step", quentor_run, 0x00, "\n\nERROR:  Checksum failed!  Link out of sync!\n"},
  };
  const Bytes data = {1, 2, 3};
  std::string name = file("game.cpe", make_cpe(0x80010000, 0x80010000, data));
  for (const Case& c : cases) {
    reset_board();
    g_fakeBoard.script = cpe_answers(data.size(), c.verdict);
    ToolRun r = run_tool(c.fn, {name});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_EQ(exchanges(), 2 + 1 + 8 + data.size() + 8 + 2 + 1) << c.name << ": no start frame";
    const std::string out = strip_spinner(r.out);
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find("Executing @"), std::string::npos) << c.name;
  }
}

// A file without a register chunk names no entry point: nothing is started at address 0.
TEST_P(Tools, CpeToolsStartNothingWithoutAProgramCounter) {
  const Bytes data = {1, 2, 3};
  std::string name = file("nopc.cpe", make_cpe(0, 0x80010000, data, true, false));
  for (ToolFn fn : {quentor_run, zimbel_run}) {
    reset_board();
    g_fakeBoard.script = cpe_answers(data.size(), 'G');
    ToolRun r = run_tool(fn, {name});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(exchanges(), 2 + 1 + 8 + data.size() + 8 + 2 + 1) << "no start frame";
    EXPECT_NE(r.out.find("names no program counter; nothing started.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Executing @"), std::string::npos) << r.out;
  }
}

// ---- VANTOSH -------------------------------------------------------------------------------

TEST_P(Tools, VantoshDownloadsStartsAndOnlyPrints) {
  const Bytes data = {0xAA, 0xBB, 0xCC, 0xDD};
  std::string name = file("psx.exe", make_exe(0x8001ABC0, 0x80010000, data));
  Bytes script = HANDSHAKE_REPLY;
  append_n(script, 1 + 8 + data.size(), 0x00);  // no echo check
  append(script, HANDSHAKE_REPLY);
  append_n(script, 15, 0x00);
  const Bytes stream = {'a', 0xFE, 'o', 0xAF, 'b', 0xFF};
  append(script, stream);
  g_fakeBoard.script = script;
  ToolRun r = run_tool(vantosh_run, {name});
  EXPECT_EQ(r.status, 0) << r.out;
  const Bytes sent = fake_board_sent();
  const size_t dl = 2 + 1 + 8 + data.size();
  Bytes expected = HANDSHAKE;
  expected.push_back('D');
  append(expected, be32(0x80010000));
  append(expected, be32(4));
  append(expected, data);
  append(expected, HANDSHAKE);
  append(expected, start_frame('E', 0x8001ABC0));
  append_n(expected, stream.size(), 0x00);  // one exchange per stream byte: nothing served
  EXPECT_EQ(sent, expected) << hex_bytes(sent.data(), sent.size());
  EXPECT_EQ(idle_write_at(), dl + 17);
  const std::string out = strip_spinner(r.out);
  const size_t exec = out.find("\nExecuting @ 8001ABC0\n\n");
  const size_t term = out.find("Terminal mode started.  Exit controlled by target.\n");
  ASSERT_NE(exec, std::string::npos) << out;
  ASSERT_NE(term, std::string::npos) << out;
  EXPECT_LT(exec, term);
  const std::string shown = out.substr(term);
  EXPECT_TRUE(has_cp437(shown, 0xFE) && has_cp437(shown, 0xAF)) << shown;
  EXPECT_NE(shown.find('o'), std::string::npos);
  EXPECT_NE(shown.find('b'), std::string::npos);
}

TEST_P(Tools, VantoshMissingAndInvalidFiles) {
  Bytes bad = make_exe(0x80010000, 0x80010000, {1});
  bad[3] = 'x';  // "PS-x"
  std::string badName = file("bad.exe", bad);
  struct Case {
    const char* name;
    std::string arg;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"missing", path("PSX"), 2, "\nERROR:  Unable to open file '" + path("PSX") + "'\n"},
      {"wrong magic", badName, 1, "\nERROR:  '" + badName + "' is NOT a valid PS-X/SCE .EXE file!\n"},
  };
  file("PSX.EXE", make_exe(0x80010000, 0x80010000, {1}));  // not found by the name PSX
  for (const Case& c : cases) {
    reset_board();
    ToolRun r = run_tool(vantosh_run, {c.arg});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(g_fakeBoard.log.empty()) << c.name;
  }
}

// An image of length 0 still sends its frame, is started, and shows the console's output to
// its end byte, which is itself written before the closing rule.
TEST_P(Tools, VantoshStartsAnEmptyImageAllTheSame) {
  std::string name = file("empty.exe", make_exe(0x80010000, 0x80010000, {}));
  Bytes script = HANDSHAKE_REPLY;
  append_n(script, 1 + 8, 0x00);
  append(script, HANDSHAKE_REPLY);
  append_n(script, 15, 0x00);
  script.push_back(0xFF);
  g_fakeBoard.script = script;
  ToolRun r = run_tool(vantosh_run, {name});
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes expected = HANDSHAKE;
  expected.push_back('D');
  append(expected, be32(0x80010000));
  append(expected, be32(0));
  append(expected, HANDSHAKE);
  append(expected, start_frame('E', 0x80010000));
  expected.push_back(0x00);  // the one exchange that brings the end byte
  EXPECT_EQ(fake_board_sent(), expected) << hex_bytes(fake_board_sent().data(), exchanges());
  const std::string out = strip_spinner(r.out);
  const size_t exec = out.find("\nExecuting @ 80010000\n\n");
  const size_t term = out.find("Terminal mode started.  Exit controlled by target.\n");
  ASSERT_NE(exec, std::string::npos) << out;
  ASSERT_NE(term, std::string::npos) << out;
  EXPECT_LT(exec, term);
  const std::string shown = out.substr(term);
  EXPECT_TRUE(has_cp437(shown, 0xFF)) << "the end byte is written: " << shown;
  EXPECT_EQ(count_cp437(out, 0xC4), 160u) << "the opening and the closing rule";
}

// The start line of each loading tool: the program counter in its own case, without leading
// zeros, and the start frame after it names the same value.
TEST_P(Tools, StartLineShowsTheProgramCounterWithoutLeadingZeros) {
  struct Case {
    const char* name;
    ToolFn fn;
    bool exe;
    uint8_t command;
    const char* line;
  };
  constexpr uint32_t pc = 0x0001A0C0;
  const Case cases[] = {
      {"quentor", quentor_run, false, 'E', "\nExecuting @ 1a0c0\n\n"},
      {"zimbel", zimbel_run, false, 'W', "\nExecuting @ 1A0C0\n\n"},
      {"vantosh", vantosh_run, true, 'E', "\nExecuting @ 1A0C0\n\n"},
  };
  const Bytes data = {1, 2, 3, 4};
  for (const Case& c : cases) {
    reset_board();
    std::string name = c.exe ? file("pc.exe", make_exe(pc, 0x80010000, data))
                             : file("pc.cpe", make_cpe(pc, 0x80010000, data));
    Bytes script = c.exe ? HANDSHAKE_REPLY : cpe_answers(data.size(), 'G');
    if (c.exe) append_n(script, 1 + 8 + data.size(), 0x00);
    const size_t startAt = script.size();
    append(script, HANDSHAKE_REPLY);
    append_n(script, 15, 0x00);
    script.push_back(0xFF);  // ends terminal mode at once where there is one
    g_fakeBoard.script = script;
    ToolRun r = run_tool(c.fn, {name});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const std::string out = strip_spinner(r.out);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.name << "\n" << out;
    const Bytes sent = fake_board_sent();
    Bytes start = HANDSHAKE;
    append(start, start_frame(c.command, pc));
    ASSERT_GE(sent.size(), startAt + start.size()) << c.name;
    EXPECT_TRUE(std::equal(start.begin(), start.end(), sent.begin() + long(startAt)))
        << c.name << ": " << hex_bytes(sent.data() + startAt, start.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Link, Tools, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return i.param ? "pipelined" : "byte_by_byte";
});

}  // namespace
