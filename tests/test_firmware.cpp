// The console firmware driven byte by byte: handshake, every command frame, the work-area
// results, and programs run with the terminal stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/firmware.h"
#include "sim/cpu/icache.h"
#include "sim/hw/memspan.h"
#include "sim/kernel/kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& v, uint32_t x) {
  for (int sh = 24; sh >= 0; sh -= 8) v.push_back(uint8_t(x >> sh));
}

Bytes frame(uint8_t cmd, std::initializer_list<uint32_t> args) {
  Bytes v = {'M', 'T', cmd};
  for (uint32_t a : args) put32(v, a);
  return v;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Tiny MIPS encoder for test programs.
constexpr unsigned ZERO = 0, V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1 = 9, T2 = 10, RA = 31;
uint32_t addiu(unsigned rt, unsigned rs, uint16_t imm) { return 0x24000000 | rs << 21 | rt << 16 | imm; }
uint32_t lui(unsigned rt, uint16_t imm) { return 0x3C000000 | rt << 16 | imm; }
uint32_t ori(unsigned rt, unsigned rs, uint16_t imm) { return 0x34000000 | rs << 21 | rt << 16 | imm; }
uint32_t brk(uint32_t code) { return code << 6 | 0x0D; }
uint32_t jr(unsigned rs) { return rs << 21 | 0x08; }
uint32_t jalr(unsigned rs) { return rs << 21 | RA << 11 | 0x09; }
uint32_t jump(uint32_t target) { return 0x08000000 | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t NOP = 0;

constexpr uint32_t PROG = 0x80010000;

// A BIOS call from a test program: t1 = fn, jump to table.
std::vector<uint32_t> bios(uint32_t table, uint16_t fn) {
  return {addiu(T2, ZERO, uint16_t(table)), jalr(T2), addiu(T1, ZERO, fn)};
}

std::vector<uint32_t> cat(std::vector<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

std::vector<uint32_t> la(unsigned r, uint32_t addr) {
  return {lui(r, uint16_t(addr >> 16)), ori(r, r, uint16_t(addr))};
}

// Each test has a console of its own, powered on with a client attached.
class Firmware : public ::testing::Test {
 protected:
  std::unique_ptr<Console> owned = console_make();
  Console& con = *owned;

  void SetUp() override { fw_client_attached(con); }

  // One exchange; runs the program until the answer is ready (bounded, so a fault fails the
  // test instead of hanging it).
  uint8_t xfer(uint8_t b) {
    uint8_t out = 0;
    for (int i = 0; i < 1000; i++) {
      if (fw_exchange(con, b, out)) return out;
      if (!fw_cpu_runnable(con)) break;
      fw_run(con, 100000);
    }
    ADD_FAILURE() << "no answer to " << int(b);
    return 0;
  }

  Bytes xfers(const Bytes& in) {
    Bytes out;
    for (uint8_t b : in) out.push_back(xfer(b));
    return out;
  }

  void load_words(uint32_t at, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) mem_write32(con.mem, at + uint32_t(4 * i), words[i]);
  }
  void load_text(uint32_t at, const std::string& s) {
    for (size_t i = 0; i <= s.size(); i++)
      mem_write8(con.mem, at + uint32_t(i), i < s.size() ? uint8_t(s[i]) : 0);
  }

  uint32_t image(uint32_t off) { return mem_read32(con.mem, WORK_REGISTERS + off); }

  // Starts PROG with 'E' and returns the stream up to and without the end byte 0xFF.
  Bytes run_stream(uint8_t cmd = 'E', size_t limit = 100000) {
    Bytes f = frame(cmd, {PROG, 0});
    Bytes ans = xfers(f);
    Bytes tail = xfers(Bytes(6, 0));
    EXPECT_EQ(tail, Bytes(6, 0));
    Bytes out;
    while (out.size() < limit) {
      uint8_t b = xfer(0);
      if (b == 0xFF) break;
      out.push_back(b);
    }
    return out;
  }
};

TEST_F(Firmware, HandshakeAndStrayBytes) {
  struct Case {
    const char* name;
    Bytes in, out;
  };
  const Case cases[] = {
      {"plain handshake", {'M', 'T'}, {'g', 't'}},
      {"T alone begins nothing", {'T'}, {0xFF}},
      {"M repeated", {'M', 'M', 'T'}, {'g', 'g', 't'}},
      {"wrong second byte restarts", {'M', 'x', 'M', 'T'}, {'g', 0xFF, 'g', 't'}},
      {"stray zero (terminal mode, no program)", {0x00}, {0xFF}},
      {"handshake after handshake", {'M', 'T', 'M', 'T'}, {'g', 't', 'g', 't'}},
      {"non-command after handshake", {'M', 'T', 'z', 'D'}, {'g', 't', 0xFF, 0xFF}},
      {"command without handshake", {'D'}, {0xFF}},
      {"flush and CD stop echo", {'M', 'T', '#', 'M', 'T', '@'}, {'g', 't', '#', 'g', 't', '@'}},
  };
  for (const Case& c : cases) {
    fw_power_on(con);
    EXPECT_EQ(xfers(c.in), c.out) << c.name;
  }
}

TEST_F(Firmware, DownloadThenUploadWithSum) {
  Bytes d = frame('D', {0x80020000, 4});
  Bytes data = {0x10, 0x20, 0xF0, 0x05};
  d.insert(d.end(), data.begin(), data.end());
  Bytes ans = xfers(d);
  Bytes expect = d;
  expect[0] = 'g';
  expect[1] = 't';
  EXPECT_EQ(ans, expect) << "every frame byte comes back as its echo";
  EXPECT_EQ(mem_read32(con.mem, 0x80020000), 0x05F02010u);

  Bytes u = frame('S', {0x80020000, 4});
  xfers(u);
  EXPECT_EQ(xfers(Bytes(5, 0)), (Bytes{0x10, 0x20, 0xF0, 0x05, 0x25})) << "data, then their sum mod 256";

  xfers(frame('S', {0x80020000, 0}));
  EXPECT_EQ(xfer(0), 0x00) << "an empty upload sends only its sum";
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'})) << "ready for the next command";
}

TEST_F(Firmware, UploadReadsTheMirrorsAndUnmappedSpaceAsZero) {
  mem_write32(con.mem, 0x00001000, 0x44332211);
  xfers(frame('S', {0xA0001000, 4}));
  EXPECT_EQ(xfers(Bytes(5, 0)), (Bytes{0x11, 0x22, 0x33, 0x44, 0xAA}));
  xfers(frame('S', {0x60000000 | 0x1E000000, 3}));
  EXPECT_EQ(xfers(Bytes(4, 0)), (Bytes{0, 0, 0, 0}));
}

TEST_F(Firmware, CpeVerdicts) {
  struct Case {
    const char* name;
    Bytes data;
    uint16_t sentSum;
    uint8_t verdict;
  };
  const Case cases[] = {
      {"no data, sum 0", {}, 0x000, 'G'},
      {"sixteen 0xFF", Bytes(16, 0xFF), 0xFF0, 'G'},
      {"seventeen 0xFF wrap to 12 bits", Bytes(17, 0xFF), 0x0EF, 'G'},
      {"wrong sum", {1, 2, 3}, 0x007, 'B'},
      {"bits above 12 are wrong", {1}, 0x1001, 'B'},
  };
  for (const Case& c : cases) {
    fw_power_on(con);
    Bytes f = {'M', 'T', 'C'};
    if (!c.data.empty()) {
      put32(f, 0x80030000);
      put32(f, uint32_t(c.data.size()));
      f.insert(f.end(), c.data.begin(), c.data.end());
    }
    put32(f, 0xFFFFFFFF);
    put32(f, 0);
    f.push_back(uint8_t(c.sentSum >> 8));
    f.push_back(uint8_t(c.sentSum));
    Bytes ans = xfers(f);
    EXPECT_EQ(Bytes(ans.begin() + 2, ans.end()), Bytes(f.begin() + 2, f.end())) << c.name << ": echoes";
    EXPECT_EQ(xfer(0), c.verdict) << c.name;
    for (size_t i = 0; i < c.data.size(); i++)
      EXPECT_EQ(mem_read8(con.mem, 0x80030000 + uint32_t(i)), c.data[i]) << c.name;
  }
}

TEST_F(Firmware, CpeSeveralChunksShareOneSum) {
  Bytes f = {'M', 'T', 'C'};
  put32(f, 0x80030000);
  put32(f, 2);
  f.insert(f.end(), {0x80, 0x80});
  put32(f, 0x80040000);
  put32(f, 0);  // an empty chunk is allowed
  put32(f, 0x80050000);
  put32(f, 1);
  f.push_back(0xFF);
  put32(f, 0xFFFFFFFF);
  put32(f, 0);
  f.insert(f.end(), {0x01, 0xFF});
  xfers(f);
  EXPECT_EQ(xfer(0), 'G');
  EXPECT_EQ(mem_read8(con.mem, 0x80050000), 0xFF);
}

TEST_F(Firmware, FillCopyCompareSearch) {
  // Fill: the value little-endian, a last partial word takes its low bytes.
  xfers(frame('F', {0x80040001, 6, 0xDDCCBBAA}));
  const uint8_t filled[] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0x00};
  for (unsigned i = 0; i < 8; i++)
    EXPECT_EQ(mem_read8(con.mem, 0x80040000 + i), filled[i]) << "fill byte " << i;

  // Copy overlapping both ways behaves as memmove.
  for (unsigned i = 0; i < 8; i++) mem_write8(con.mem, 0x80050000 + i, uint8_t(i + 1));
  xfers(frame('Y', {0x80050000, 0x80050002, 4}));
  const uint8_t up[] = {1, 2, 1, 2, 3, 4, 7, 8};
  for (unsigned i = 0; i < 8; i++)
    EXPECT_EQ(mem_read8(con.mem, 0x80050000 + i), up[i]) << "copy up, byte " << i;
  xfers(frame('Y', {0x80050002, 0x80050000, 4}));
  const uint8_t down[] = {1, 2, 3, 4, 3, 4, 7, 8};
  for (unsigned i = 0; i < 8; i++)
    EXPECT_EQ(mem_read8(con.mem, 0x80050000 + i), down[i]) << "copy down, byte " << i;

  struct Cmp {
    const char* name;
    uint32_t a, b, len, result;
  };
  for (unsigned i = 0; i < 16; i++) {
    mem_write8(con.mem, 0x80060000 + i, uint8_t(i));
    mem_write8(con.mem, 0x80070000 + i, uint8_t(i == 9 ? 0x99 : i));
  }
  const Cmp cmps[] = {
      {"differs at 9", 0x80060000, 0x80070000, 16, 0x80060009},
      {"equal before the difference", 0x80060000, 0x80070000, 9, 0},
      {"through a mirror", 0x80060000, 0xA0060000, 16, 0},
      {"zero length", 0x80060000, 0x80070000, 0, 0},
  };
  for (const Cmp& c : cmps) {
    mem_write32(con.mem, WORK_RESULT, 0xDEADBEEF);
    xfers(frame('=', {c.a, c.b, c.len}));
    EXPECT_EQ(mem_read32(con.mem, WORK_RESULT), c.result) << c.name;
  }

  mem_write32(con.mem, 0x80080008, 0x12345678);
  mem_write32(con.mem, 0x80080011, 0x12345678);  // unaligned: never found
  struct Search {
    const char* name;
    uint32_t addr, len, value, result;
  };
  const Search searches[] = {
      {"aligned word", 0x80080000, 0x40, 0x12345678, 0x80080008},
      {"range ends inside the word", 0x80080000, 0x0B, 0x12345678, 0},
      {"range ends with the word", 0x80080000, 0x0C, 0x12345678, 0x80080008},
      {"start past it, unaligned copy not found", 0x80080009, 0x40, 0x12345678, 0},
      {"unaligned start rounds up", 0x80080005, 0x10, 0x12345678, 0x80080008},
  };
  for (const Search& s : searches) {
    mem_write32(con.mem, WORK_RESULT, 0xDEADBEEF);
    xfers(frame('&', {s.addr, s.len, s.value}));
    EXPECT_EQ(mem_read32(con.mem, WORK_RESULT), s.result) << s.name;
  }
}

TEST_F(Firmware, HugeLengthsFinishAndSpareTheRom) {
  xfers(frame('F', {0, 0xFFFFFFFF, 0x01010101}));
  EXPECT_EQ(mem_read8(con.mem, 0x801FFFFF), 0x01);
  EXPECT_EQ(mem_read8(con.mem, 0xBFC00129), 'V') << "the ROM keeps its text";
  xfers(frame('=', {0x80000000, 0x00000000, 0xFFFFFFFF}));
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'}));
  xfers(frame('&', {0xC0000000, 0x3FFFFFFF, 0x5A5A5A5A}));
  EXPECT_EQ(mem_read32(con.mem, WORK_RESULT), 0u);
  xfers(frame('Y', {0x80000000, 0x80000001, 0xFFFFFFF0}));
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'}));
}

TEST_F(Firmware, KernelConfigAndPortOutput) {
  EXPECT_EQ(xfers({'M', 'T', 'K'}), (Bytes{'g', 't', 'K'}));
  EXPECT_EQ(mem_read32(con.mem, WORK_KERNEL_CONFIG), KERNEL_EVCB);
  EXPECT_EQ(mem_read32(con.mem, WORK_KERNEL_CONFIG + 4), KERNEL_TCB);
  EXPECT_EQ(mem_read32(con.mem, WORK_KERNEL_CONFIG + 8), KERNEL_SP);

  struct Port {
    uint8_t width;
    uint32_t expect;
  };
  const Port ports[] = {{1, 0xEEEEEE44}, {2, 0xEEEE3344}, {4, 0x11223344}, {3, 0xEEEEEEEE}};
  for (const Port& p : ports) {
    mem_write32(con.mem, 0x1F801060, 0xEEEEEEEE);
    Bytes block(12, 0);
    block[0] = 0x44;
    block[1] = 0x33;
    block[2] = 0x22;
    block[3] = 0x11;
    block[4] = p.width;
    block[8] = 0x60;
    block[9] = 0x10;
    block[10] = 0x80;
    block[11] = 0x1F;
    Bytes d = frame('D', {WORK_PORT_BLOCK, 12});
    d.insert(d.end(), block.begin(), block.end());
    xfers(d);
    EXPECT_EQ(xfers({'M', 'T', 'f'}), (Bytes{'g', 't', 'f'}));
    EXPECT_EQ(mem_read32(con.mem, 0x1F801060), p.expect) << "width " << int(p.width);
  }
}

TEST_F(Firmware, IdentificationTextsAndSwitchDefaults) {
  auto str = [this](uint32_t a) {
    std::string s;
    for (uint8_t c; (c = mem_read8(con.mem, a)) != 0 && s.size() < 200; a++) s.push_back(char(c));
    return s;
  };
  EXPECT_FALSE(str(WORK_INTERFACE_ID).empty());
  EXPECT_LE(str(WORK_INTERFACE_ID).size(), 33u);
  std::string rom = str(0xBFC00129);
  ASSERT_GE(rom.size(), 5u);
  EXPECT_EQ(rom[4], '1');
  EXPECT_NE(mem_read8(con.mem, 0xBFC00129), 0) << "the type text starts at the first address";
  EXPECT_FALSE(str(0xBFC0DB51).empty());
  EXPECT_FALSE(str(0xBFC0DC65).empty());
  EXPECT_NE(str(0xBFC7FF32).find("veksim"), std::string::npos);
  EXPECT_EQ(mem_read8(con.mem, WORK_TEXT_REDIRECT), 1);
  EXPECT_EQ(mem_read8(con.mem, WORK_KIO_REDIRECT), 0);
  mem_write8(con.mem, 0xBFC00129, 'X');
  EXPECT_EQ(mem_read8(con.mem, 0xBFC00129), 'V') << "programs cannot write the ROM";
}

TEST_F(Firmware, ExecuteLoadsTheImageAndABreakSavesIt) {
  // The image's a0 and s8 words reach the program; sp defaults; the break stops it.
  mem_write32(con.mem, WORK_REGISTERS + REG_A0, 0x11111111);  // a0
  mem_write32(con.mem, WORK_REGISTERS + REG_S8, 0x5555AAAA);  // s8 word, changed
  mem_write32(con.mem, WORK_REGISTERS + REG_LO, 0x0000A0A0);  // lo
  load_words(PROG, {addiu(V0, A0, 1), ori(V1, 30, 0), brk(0x40), NOP});
  Bytes out = run_stream();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(image(REG_V0), 0x11111112u) << "v0";
  EXPECT_EQ(image(REG_V1), 0x5555AAAAu) << "fp taken from the changed s8 word";
  EXPECT_EQ(image(REG_SP), DEFAULT_SP) << "sp";
  EXPECT_EQ(image(REG_LO), 0x0000A0A0u) << "lo";
  EXPECT_EQ(image(REG_EPC), PROG + 8) << "EPC is the break";
  EXPECT_EQ((image(REG_CAUSE) >> 2) & 0x1F, 9u) << "CAUSE: break";
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'})) << "commands again after the end byte";

  // Started again with the image unchanged: fp comes from the fp word.
  mem_write32(con.mem, WORK_REGISTERS + REG_FP, 0x77777777);
  run_stream();
  EXPECT_EQ(image(REG_V1), 0x77777777u);
}

TEST_F(Firmware, TextOutputFollowsTheSwitch) {
  load_text(0x80020000, "hi there");
  load_words(
      PROG,
      cat({la(A0, 0x80020000), bios(0xA0, 0x3E), {addiu(A0, ZERO, 'x')}, bios(0xB0, 0x3D), {brk(1), NOP}}));
  EXPECT_EQ(text(run_stream()), "hi there\nx");
  mem_write8(con.mem, WORK_TEXT_REDIRECT, 0);
  EXPECT_EQ(text(run_stream()), "") << "text redirection off";
}

TEST_F(Firmware, ExitAndUnsimulatedCallsEndTheStream) {
  load_words(PROG, cat({bios(0xA0, 0x06)}));
  EXPECT_EQ(text(run_stream()), "");
  EXPECT_EQ(con.fw.program, ProgramState::Stopped);
  load_words(PROG, cat({bios(0xC0, 0x12)}));
  EXPECT_EQ(text(run_stream()), "Unsimulated BIOS call C0:12\n");
  load_words(PROG, {jr(RA), NOP});  // ra 0: returns into the ROM's exit stub
  mem_write32(con.mem, WORK_REGISTERS + REG_RA, 0);
  EXPECT_EQ(text(run_stream()), "");
  EXPECT_EQ(con.fw.program, ProgramState::Stopped);
}

TEST_F(Firmware, KernelFileCallsFailAndAreTraced) {
  load_text(0x80020000, "my file");
  std::vector<uint32_t> prog = cat({la(A0, 0x80020000),
                                    {addiu(A1, ZERO, 1)},
                                    bios(0xB0, 0x32),
                                    {addiu(16, V0, 0)},  // s0 = result
                                    {addiu(A0, ZERO, 3)},
                                    bios(0xB0, 0x36),
                                    {brk(1), NOP}});
  load_words(PROG, prog);
  EXPECT_EQ(text(run_stream()), "") << "no trace while kernel I/O redirection is off";
  EXPECT_EQ(image(REG_S0), 0xFFFFFFFFu) << "open fails";
  mem_write8(con.mem, WORK_KIO_REDIRECT, 1);
  Bytes expect = {0xAF, 0x32};
  for (char c : std::string("my_file 1 0 ")) expect.push_back(uint8_t(c));
  expect.push_back(0xAF);
  expect.push_back(0x36);
  for (char c : std::string("3 0 0 ")) expect.push_back(uint8_t(c));
  EXPECT_EQ(run_stream(), expect);
}

TEST_F(Firmware, HostOpenRequestAndReply) {
  load_text(0x80020000, "data.bin");
  load_words(PROG, cat({la(A1, 0x80020000), {addiu(A2, ZERO, 1), brk(0x103), NOP, brk(1), NOP}}));
  xfers(frame('E', {PROG, 0}));
  xfers(Bytes(6, 0));
  Bytes req;
  for (int i = 0; i < 2 + 9 + 4; i++) req.push_back(xfer(0));
  Bytes expect = {0xFE, 'o'};
  for (char c : std::string("data.bin")) expect.push_back(uint8_t(c));
  expect.push_back(0);
  put32(expect, 0x0002);
  EXPECT_EQ(req, expect) << "mode 1 travels as 0x0002";
  EXPECT_EQ(xfers({'o', 0, 0, 0, 7}), Bytes(5, 0)) << "reply bytes are answered with 0";
  EXPECT_EQ(xfer(0), 0xFF);
  EXPECT_EQ(image(REG_V0), 0u) << "v0";
  EXPECT_EQ(image(REG_V1), 7u) << "v1 = handle";
}

TEST_F(Firmware, HostReadWriteAndFailures) {
  // write(handle 5, 3 bytes at 0x80020000), then read(handle 5, 4 bytes to 0x80021000), then pollhost.
  load_text(0x80020000, "abc");
  load_words(PROG, cat({{addiu(A1, ZERO, 5), addiu(A2, ZERO, 3)},
                        la(7, 0x80020000),
                        {brk(0x106), NOP},
                        {addiu(16, V1, 0)},
                        {addiu(A1, ZERO, 5), addiu(A2, ZERO, 4)},
                        la(7, 0x80021000),
                        {brk(0x105), NOP},
                        {addiu(17, V0, 0), addiu(18, V1, 0)},
                        {brk(0x110), NOP, addiu(19, V0, 0), brk(1), NOP}}));
  xfers(frame('E', {PROG, 0}));
  xfers(Bytes(6, 0));
  Bytes w;
  for (int i = 0; i < 2 + 8 + 3; i++) w.push_back(xfer(0));
  Bytes we = {0xFE, 'w'};
  put32(we, 5);
  put32(we, 3);
  we.insert(we.end(), {'a', 'b', 'c'});
  EXPECT_EQ(w, we);
  xfers({'w', 0, 0, 0, 3});
  Bytes r;
  for (int i = 0; i < 2 + 8; i++) r.push_back(xfer(0));
  Bytes re = {0xFE, 'r'};
  put32(re, 5);
  put32(re, 4);
  EXPECT_EQ(r, re);
  xfers({'W', 'X', 'Y', 'Z', 'r', 0xFF, 0xFF, 0xFF, 0xFF});  // the PC's read failed
  EXPECT_EQ(xfers({0, 0}), (Bytes{0xFE, 'p'}));
  xfers({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(xfer(0), 0xFF);
  EXPECT_EQ(image(REG_S0), 3u) << "write count";
  EXPECT_EQ(image(REG_S1), 0xFFFFFFFFu) << "read v0 on failure";
  EXPECT_EQ(image(REG_S2), 0xFFFFFFFFu) << "read v1 on failure";
  EXPECT_EQ(mem_read32(con.mem, 0x80021000), 0x5A595857u) << "data landed";
  EXPECT_EQ(image(REG_S3), 0xFFFFFFFFu) << "pollhost answer";
}

TEST_F(Firmware, NoTrapRunsBesideCommandsAndHostCallsFail) {
  load_words(PROG, {brk(0x101), NOP, addiu(16, V0, 0), brk(1), NOP});
  xfers(frame('W', {PROG, 0}));
  xfers(Bytes(6, 0));
  EXPECT_EQ(con.fw.program, ProgramState::Running);
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'})) << "commands are answered while it runs";
  fw_run(con, 1000);
  EXPECT_EQ(con.fw.program, ProgramState::Stopped);
  EXPECT_EQ(image(REG_S0), 0xFFFFFFFFu) << "the host call failed";
  EXPECT_EQ(xfer(0), 0xFF) << "no stream";
}

TEST_F(Firmware, ClientLeavingMidFrameAbandonsIt) {
  xfers({'M', 'T', 'D', 0x80, 0x02});
  fw_client_detached(con);
  fw_client_attached(con);
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'}));
}

TEST_F(Firmware, AttentionStopsARunningProgram) {
  load_words(PROG, {NOP, jump(PROG + 4), NOP});
  xfers(frame('E', {PROG, 0}));
  xfers(Bytes(6, 0));
  fw_run(con, 5000);
  fw_client_detached(con);
  fw_client_attached(con);
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'}));
  EXPECT_EQ(con.fw.program, ProgramState::Stopped);
  uint32_t epc = image(REG_EPC);
  EXPECT_TRUE(epc == PROG + 4 || epc == PROG + 8) << std::hex << epc;
}

// A budget that ends right after a load leaves it pending; the attention stop of a new client
// saves it into the image all the same, with EPC at the instruction that has not run.
TEST_F(Firmware, AttentionStopSavesALoadStillPending) {
  mem_write32(con.mem, 0x80020000, 0x12345678);
  load_words(PROG, cat({la(16, 0x80020000),
                        {0x8E080000 /* lw t0,0(s0) */, addiu(T1, T0, 0), jump(PROG + 16), NOP}}));
  xfers(frame('E', {PROG, 0}));
  xfers(Bytes(6, 0));
  // The code in the instruction cache already: the budget's 3 cycles are the instructions'.
  for (uint32_t a = PROG; a < PROG + 28; a += 4) cpu::icache_fetch(con.cpu, con.mem, a);
  fw_run(con, 3);
  ASSERT_EQ(con.cpu.pc, PROG + 12);
  fw_client_detached(con);
  fw_client_attached(con);
  EXPECT_EQ(xfers({'M', 'T'}), (Bytes{'g', 't'}));
  EXPECT_EQ(image(REG_T0), 0x12345678u) << "t0 holds the loaded word";
  EXPECT_EQ(image(REG_T1), 0u) << "t1: the slot has not run";
  EXPECT_EQ(image(REG_EPC), PROG + 12);
}

TEST_F(Firmware, ANewClientsZeroResumesTheStream) {
  load_text(0x80020000, "later");
  load_words(PROG, cat({la(A0, 0x80020000), bios(0xA0, 0x3E), {brk(1), NOP}}));
  xfers(frame('E', {PROG, 0}));
  xfers(Bytes(6, 0));
  EXPECT_EQ(xfer(0), 'l');
  fw_client_detached(con);
  fw_client_attached(con);
  EXPECT_EQ(text(xfers({0, 0, 0, 0, 0})), "ater\n");
  EXPECT_EQ(xfer(0), 0xFF);
}

TEST_F(Firmware, HostRequestCutOffFailsForTheProgram) {
  load_words(PROG, {brk(0x101), NOP, addiu(16, V0, 0), addiu(17, ZERO, 0x42), brk(1), NOP});
  xfers(frame('E', {PROG, 0}));
  xfers(Bytes(6, 0));
  EXPECT_EQ(xfer(0), 0xFE);
  fw_client_detached(con);
  fw_client_attached(con);
  EXPECT_EQ(xfer(0), 0xFF) << "the program went on and stopped";
  EXPECT_EQ(image(REG_S0), 0xFFFFFFFFu);
  EXPECT_EQ(image(REG_S1), 0x42u);
}

TEST_F(Firmware, HardwareBreakpointsFromTheImage) {
  struct Case {
    const char* name;
    uint32_t dcic, bpc, bpcm, bda, bdam, epc;
  };
  // The program: two nops, a store to 0x80030000, a nop, then a break that ends it unhit.
  const Case cases[] = {
      {"instruction fetch", 0xE1800000, PROG + 4, 0xFFFFFFFF, 0, 0, PROG + 4},
      {"data write", 0xEA800000, 0, 0, 0x80030000, 0xFFFFFFFC, PROG + 16},
      {"data read/write, masked", 0xEE800000, 0, 0, 0x80030002, 0xFFFFFF00, PROG + 16},
      {"read only: a write passes", 0xE6800000, 0, 0, 0x80030000, 0xFFFFFFFC, PROG + 24},
  };
  for (const Case& c : cases) {
    fw_power_on(con);
    load_words(PROG, cat({{NOP, NOP}, la(T0, 0x80030000), {0xAD080000 /* sw t0,0(t0) */, NOP, brk(1), NOP}}));
    mem_write32(con.mem, WORK_REGISTERS + REG_BPC, c.bpc);
    mem_write32(con.mem, WORK_REGISTERS + REG_BDA, c.bda);
    mem_write32(con.mem, WORK_REGISTERS + REG_TAR, c.bda);
    mem_write32(con.mem, WORK_REGISTERS + REG_DCIC, c.dcic);
    mem_write32(con.mem, WORK_REGISTERS + REG_BDAM, c.bdam);
    mem_write32(con.mem, WORK_REGISTERS + REG_BPCM, c.bpcm);
    run_stream();
    EXPECT_EQ(image(REG_EPC), c.epc) << c.name;
    EXPECT_EQ(image(REG_DCIC) & 0xFF800000, c.dcic) << c.name << ": the enables stay";
  }
}

uint32_t g_args[12];
uint32_t arg_of(unsigned i) { return i < 12 ? g_args[i] : 0; }

TEST_F(Firmware, PrintfFormats) {
  load_text(0x80020100, "str");
  struct Case {
    const char* fmt;
    std::vector<uint32_t> args;
    const char* expect;
  };
  const Case cases[] = {
      {"%d %i %u", {uint32_t(-5), 7, 0xFFFFFFFF}, "-5 7 4294967295"},
      {"%x %X %o %#x %#o", {255, 255, 8, 255, 8}, "ff FF 10 0xff 010"},
      {"[%5d][%-5d][%05d][%+d][% d]", {42, 42, 42, 42, 42}, "[   42][42   ][00042][+42][ 42]"},
      {"[%.3d][%8.3x][%-+6d]", {7, 0xA, 9}, "[007][     00a][+9    ]"},
      {"[%*d][%-*d][%*d]", {4, 1, 4, 2, uint32_t(-4), 3}, "[   1][2   ][3   ]"},
      {"[%s][%6s][%-6s][%.2s][%.*s]",
       {0x80020100, 0x80020100, 0x80020100, 0x80020100, 1, 0x80020100},
       "[str][   str][str   ][st][s]"},
      {"%c%c%3c|%%", {'a', 'b', 'c'}, "ab  c|%"},
      {"%ld %lx %lu", {uint32_t(-1), 0xABC, 3}, "-1 abc 3"},
      {"%p", {0x80010000}, "0x80010000"},
      {"[%2-d][%3-x][0.%-d]", {7, 0xA, 5}, "[7 ][a  ][0.5]"},
      {"[%4+d][%-03d][%3 d]", {7, 7, 3}, "[  +7][7  ][  3]"},
      {"%q stays", {}, "%q stays"},
      {"trailing %", {}, "trailing "},
  };
  for (const Case& c : cases) {
    load_text(0x80020000, c.fmt);
    for (size_t i = 0; i < 12; i++) g_args[i] = i < c.args.size() ? c.args[i] : 0;
    EXPECT_EQ(kernel_format(con, 0x80020000, arg_of), c.expect) << c.fmt;
  }
  load_text(0x80020000, "%99999999d");
  g_args[0] = 1;
  EXPECT_LE(kernel_format(con, 0x80020000, arg_of).size(), 5000u) << "huge widths are bounded";
}

// The integer conversions under every mix of flags, widths and precisions (absent, 0, short,
// longer than the number, from the arguments), against the C library's printf for the same
// 32-bit values: sign, blank, zero padding after a sign or 0x, '#' on 0, precision 0 on 0.
TEST_F(Firmware, PrintfNumbersFollowTheCLibrary) {
  const char* flagSets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+ #0"};
  struct Field {
    const char* text;
    std::vector<uint32_t> stars;  // the arguments '*' takes, before the number
  };
  const Field fields[] = {{"", {}},   {"1", {}},  {"6", {}},   {"12", {}},  {".0", {}},
                          {".1", {}}, {".5", {}}, {"8.3", {}}, {"3.8", {}}, {"08.3", {}},
                          {"*", {5}}, {"*", {0}}, {".*", {3}}, {".*", {0}}, {"*.*", {7, 2}}};
  const uint32_t values[] = {0, 1, 7, 8, 255, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, uint32_t(-42)};
  for (const char* fl : flagSets)
    for (const Field& fd : fields)
      for (char conv : {'d', 'i', 'u', 'x', 'X', 'o'})
        for (uint32_t v : values) {
          const std::string fmt = std::string("[%") + fl + fd.text + conv + "]";
          std::vector<uint32_t> args = fd.stars;
          args.push_back(v);
          for (size_t i = 0; i < 12; i++) g_args[i] = i < args.size() ? args[i] : 0;
          char want[64];
          // The C library takes the arguments the format names and leaves the rest.
          snprintf(want, sizeof want, fmt.c_str(), int(g_args[0]), int(g_args[1]), int(g_args[2]));
          load_text(0x80020000, fmt);
          ASSERT_EQ(kernel_format(con, 0x80020000, arg_of), want) << fmt << " of " << v;
        }
  struct Case {
    const char* fmt;
    std::vector<uint32_t> args;
    const char* expect;
  };
  const Case others[] = {
      {"%p|%12p|%-12p|%+p", {0x80010000, 0, 0x1F, 2}, "0x80010000|           0|0x1f        |0x2"},
      {"[%5c][%-3c][%05c][%+c][%.0c][%*c]",
       {'a', 'b', 'c', 'd', 'e', 4, 'f'},
       "[    a][b  ][    c][d][e][   f]"},
  };
  for (const Case& c : others) {
    load_text(0x80020000, c.fmt);
    for (size_t i = 0; i < 12; i++) g_args[i] = i < c.args.size() ? c.args[i] : 0;
    EXPECT_EQ(kernel_format(con, 0x80020000, arg_of), c.expect) << c.fmt;
  }
}

uint32_t long_text_arg(unsigned) { return 0x80100000; }

// A format that would build a gigabyte (a thousand %s, or wide numbers, over a text of a
// megabyte) ends at a bound instead of exhausting the host's memory.
TEST_F(Firmware, PrintfOutputIsBounded) {
  span_fill_byte(con.mem, 0x80100000, 0xFFFFF, 'a');
  mem_write8(con.mem, 0x801FFFFF, 0);
  const std::string formats[] = {"%s", "%4096d%s", "%-4096s"};
  for (const std::string& unit : formats) {
    std::string f;
    while (f.size() < 8000) f += unit;
    load_text(0x80020000, f);
    std::string out = kernel_format(con, 0x80020000, long_text_arg);
    EXPECT_LE(out.size(), size_t(RAM_SIZE)) << unit;
    EXPECT_GE(out.size(), size_t(0xFFFFF)) << unit << ": the first text whole";
  }
}

TEST_F(Firmware, PrintfTakesArgumentsFromRegistersThenStack) {
  load_text(0x80020000, "%d %d %d %d %d\n");
  // a1..a3 then sp+0x10, sp+0x14 (sp+0x10 is the fifth word: a0's home is sp+0).
  load_words(PROG, cat({la(A0, 0x80020000),
                        {addiu(A1, ZERO, 1), addiu(A2, ZERO, 2), addiu(7, ZERO, 3)},
                        la(T0, 4),
                        {0xAFA80010},  // sw t0, 0x10(sp)
                        la(T0, 5),
                        {0xAFA80014},  // sw t0, 0x14(sp)
                        bios(0xA0, 0x3F),
                        {brk(1), NOP}}));
  EXPECT_EQ(text(run_stream()), "1 2 3 4 5\n");
}

// A call's work counts against the run budget: a program that calls memory helpers over the
// whole address space in a loop gives the server its turn after a call or two, not after
// thousands of them (which kept `veksim stop` and every client waiting for hours).
TEST_F(Firmware, CostlyCallsUseUpTheBudget) {
  struct Case {
    const char* name;
    uint16_t fn;
    uint32_t a0, a1, a2;
  };
  const Case cases[] = {
      {"memcmp of 4 GiB", 0x2D, 0x80100000, 0x80100000, 0xFFFFFFFF},
      {"memmove of 4 GiB", 0x2C, 0x80100000, 0x80100000 + 1, 0xFFFFFFFF},
      {"bzero of 4 GiB", 0x28, 0xC0000000, 0xFFFFFFFF, 0},
      {"strlen of unending text", 0x1B, 0x80100000, 0, 0},
      {"strcmp of unending texts", 0x17, 0x80100000, 0x80100000, 0},
  };
  for (const Case& c : cases) {
    fw_power_on(con);
    span_fill_byte(con.mem, 0x80000000, RAM_SIZE, 'a');
    kernel_install(con);  // the calls go through the kernel's tables in RAM
    // s1 counts the calls: loop: s1++, the call, back to loop.
    load_words(PROG, cat({{addiu(17, 17, 1)},
                          la(A0, c.a0),
                          la(A1, c.a1),
                          la(A2, c.a2),
                          bios(0xA0, c.fn),
                          {jump(PROG), NOP}}));
    xfers(frame('W', {PROG, 0}));
    xfers(Bytes(6, 0));
    fw_run(con, 100000);
    EXPECT_EQ(con.fw.program, ProgramState::Running) << c.name;
    EXPECT_LE(con.cpu.r[17], 2u) << c.name;
  }
}

TEST_F(Firmware, StringHelpers) {
  load_text(0x80020000, "Hello");
  load_text(0x80020100, "Help");
  struct Case {
    const char* name;
    uint16_t fn;
    uint32_t a0, a1, a2, v0;
  };
  const Case cases[] = {
      {"strlen", 0x1B, 0x80020000, 0, 0, 5},
      {"strcmp differs", 0x17, 0x80020000, 0x80020100, 0, uint32_t('l' - 'p')},
      {"strncmp equal prefix", 0x18, 0x80020000, 0x80020100, 3, 0},
      {"strchr", 0x1E, 0x80020000, 'l', 0, 0x80020002},
      {"strrchr", 0x1F, 0x80020000, 'l', 0, 0x80020003},
      {"strchr missing", 0x1E, 0x80020000, 'z', 0, 0},
      {"memchr", 0x2E, 0x80020000, 'o', 5, 0x80020004},
      {"toupper", 0x25, 'q', 0, 0, 'Q'},
      {"tolower", 0x26, 'Q', 0, 0, 'q'},
      {"abs", 0x0E, uint32_t(-9), 0, 0, 9},
      {"memcmp", 0x2D, 0x80020000, 0x80020100, 3, 0},
  };
  for (const Case& c : cases) {
    load_words(PROG, cat({la(A0, c.a0), la(A1, c.a1), la(A2, c.a2), bios(0xA0, c.fn), {brk(1), NOP}}));
    run_stream();
    EXPECT_EQ(image(REG_V0), c.v0) << c.name;
  }
  load_text(0x80020200, " -123x");
  load_words(PROG, cat({la(A0, 0x80020200), bios(0xA0, 0x10), {brk(1), NOP}}));
  run_stream();
  EXPECT_EQ(image(REG_V0), uint32_t(-123)) << "atoi";
}

}  // namespace
