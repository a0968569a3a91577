// A hostile console on the scripted board: lengths up to 0xFFFFFFFF that the PC must stream in
// bounded memory, names and trace fields that run on for thousands of bytes, requests that
// name handles never handed out, and a program that opens files and never closes them.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <fstream>

#include "link/terminal.h"
#include "tests/loader_fixture.h"

namespace {

constexpr uint32_t FAIL = 0xFFFFFFFF;

// Thrown from the console's answer to pull the cable in the middle of a request.
struct CableCut {};

size_t open_descriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The reply the PC sends after a request: the code letter and the 32-bit value.
uint32_t reply_value(const Bytes& sent, size_t at) {
  return uint32_t(sent[at + 1]) << 24 | uint32_t(sent[at + 2]) << 16 | uint32_t(sent[at + 3]) << 8 |
         sent[at + 4];
}

class Hostile : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    host_files_close_all();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    unsetenv("VEK_ROOT");
    host_files_close_all();
    ScratchTest::TearDown();
  }

  // Serves one request; returns the handle or count the PC replied with.
  uint32_t serve(const Req& r) {
    fake_board_reset();
    g_fakeBoard.script = r.b;
    capture_stdout([] { host_file_request(TermVariant::Monitor); });
    Bytes sent = fake_board_sent();
    EXPECT_EQ(sent.size(), r.b.size() + 5) << "the request taken whole and replied to";
    return sent.size() == r.b.size() + 5 ? reply_value(sent, r.b.size()) : 0;
  }
  uint32_t open_file(const std::string& name, uint32_t mode) { return serve(Req('o').name(name).u32(mode)); }
  uint32_t close_file(uint32_t h) { return serve(Req('c').u32(h)); }
};

// A read or write of 0xFFFFFFFF bytes goes on for as long as the console keeps the link; the PC
// streams it through a fixed buffer. The cable is pulled after 16 MiB of the data phase: by then
// the PC must have moved every byte in order and grown by no more than a few buffers.
TEST_F(Hostile, LengthsUpTo4GiBStreamInBoundedMemory) {
  file("tiny", bytes("tiny!"));
  constexpr size_t CUT = 16u << 20;
  struct Case {
    const char* name;
    char code;
    bool served;  // a handle the server handed out (else one it never did)
    const char* mode;
  };
  const Case cases[] = {
      {"read of a handle never handed out", 'r', false, ""},
      {"read of a five-byte file", 'r', true, "tiny"},
      {"write to a handle never handed out", 'w', false, ""},
      {"write to /dev/null", 'w', true, "/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t handle = 0x4242;
    // /dev/null lies outside the folder: reaching it takes the whole machine as the root.
    if (std::string(c.mode).starts_with("/dev/"))
      setenv("VEK_ROOT", "/", 1);
    else
      unsetenv("VEK_ROOT");
    if (c.served) {
      handle = open_file(c.mode, c.code == 'w' ? 0x0002 : 0x0000);
      ASSERT_EQ(handle, 1u);
    }
    fake_board_reset();
    const Bytes head = Req(c.code).u32(handle).u32(0xFFFFFFFF).b;
    const Bytes fileBytes = c.served && c.code == 'r' ? bytes("tiny!") : Bytes{};
    size_t n = 0, wrong = 0;
    g_fakeBoard.answer = [&](uint8_t sentByte) -> uint8_t {
      size_t i = n++;
      if (i < head.size()) return head[i];
      size_t d = i - head.size();
      if (d == CUT) throw CableCut{};
      if (g_fakeBoard.log.size() > (1u << 20)) g_fakeBoard.log.clear();
      if (c.code == 'r') {
        uint8_t expected = d < fileBytes.size() ? fileBytes[d] : 0x00;
        wrong += sentByte != expected;
        return 0x00;
      }
      wrong += sentByte != 0x00;  // a write's data are taken with exchanges of 0x00
      return uint8_t('a' + d % 26);
    };
    const size_t before = resident_bytes();
    bool cut = false;
    capture_stdout([&] {
      try {
        host_file_request(TermVariant::Monitor);
      } catch (const CableCut&) {
        cut = true;
      }
    });
    const size_t grown = resident_bytes() - std::min(before, resident_bytes());
    EXPECT_TRUE(cut) << "the data phase ran on until the cable was pulled";
    EXPECT_EQ(n, head.size() + CUT + 1);
    EXPECT_EQ(wrong, 0u) << "bytes of the data phase that were not what the PC had to send";
    EXPECT_LT(grown, size_t(8) << 20) << "the PC grew by " << grown << " bytes for a 16 MiB stream";
    host_files_close_all();
  }
}

// A long read and a long write that do end: the counts are what the file gave and took, not the
// lengths asked for.
TEST_F(Hostile, LongTransfersAnswerWhatTheFileGaveAndTook) {
  file("five", bytes("12345"));
  ASSERT_EQ(open_file("five", 0x0004), 1u);
  constexpr uint32_t LONG = 0x00123457;  // not a multiple of the 512-byte block
  Req rd = Req('r').u32(1).u32(LONG).filler(LONG);
  EXPECT_EQ(serve(rd), 5u);
  ASSERT_EQ(serve(Req('s').u32(1).u32(0).u32(0)), 0u);
  Bytes data;
  for (uint32_t i = 0; i < LONG; i++) data.push_back(uint8_t(i * 7));
  EXPECT_EQ(serve(Req('w').u32(1).u32(LONG).data(data)), LONG);
  host_files_close_all();
  EXPECT_TRUE(read_file(path("five")) == data) << "the file holds every byte written, in order";
}

// One terminal-mode session of a console that sends nonsense at every turn. Whatever it sends,
// the PC takes each request's bytes exactly, keeps the stream in step (the text after the
// requests is shown as text), keeps every printed line short, and ends at 0xFF.
TEST_F(Hostile, TerminalModeKeepsStepThroughHostileRequests) {
  const std::string longName(10000, 'n');
  const std::string longField(10000, 'x');
  constexpr uint8_t TEXT = 0x00, HOST = 0xFE, TRACE = 0xAF;
  struct Part {
    const char* name;
    uint8_t lead;  // the stream byte before it
    Bytes b;
  };
  Bytes longTrace = {0x32};
  append(longTrace, bytes(longField + " " + longField + "  "));
  const Part parts[] = {
      {"text", TEXT, bytes("<start>")},
      {"open with a 10000-byte name", HOST, Req('o').name(longName).u32(0).filler(5).b},
      {"create with a 10000-byte name", HOST, Req('m').name(longName).u32(0).filler(5).b},
      {"read of handle 0", HOST, Req('r').u32(0).u32(5).filler(5 + 5).b},
      {"write to 0xFFFFFFFF", HOST, Req('w').u32(FAIL).u32(3).data(bytes("abc")).filler(5).b},
      {"close of handle 0", HOST, Req('c').u32(0).filler(5).b},
      {"close of a handle never handed out", HOST, Req('c').u32(2).filler(5).b},
      {"seek with an unknown origin", HOST, Req('s').u32(1).u32(FAIL).u32(7).filler(5).b},
      {"unknown request code", HOST, Req('z').b},
      {"pollhost", HOST, Req('p').filler(4).b},
      {"trace fields of 10000 bytes", TRACE, longTrace},
      {"trace of an unknown call", TRACE, {0x99}},
      {"text", TEXT, bytes("<end>")},
  };
  Bytes stream;
  for (const Part& p : parts) {
    if (p.lead != TEXT) stream.push_back(p.lead);
    append(stream, p.b);
  }
  stream.push_back(0xFF);

  for (bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "byte by byte");
    reset_link();
    host_files_close_all();
    g_fakeBoard.pipelined = pipelined;
    g_fakeBoard.script = stream;
    g_fakeBoard.defaultAnswer = 0x00;  // past the script the console would say nothing more
    std::string out = capture_stdout([] { terminal_mode(TermVariant::Monitor); });
    EXPECT_EQ(g_fakeBoard.scriptPos, stream.size()) << "every byte taken";
    EXPECT_EQ(fake_board_sent().size(), stream.size()) << "and no exchange more: the 0xFF ended it";
    EXPECT_NE(out.find("<start>"), std::string::npos);
    EXPECT_NE(out.find("<end>\xFF"), std::string::npos) << "the text after the requests is text";
    EXPECT_NE(out.find("Filename: " + std::string(127, 'n') + "  "), std::string::npos);
    EXPECT_NE(out.find("Filename: '" + std::string(31, 'x') + "'  Mode: " + std::string(31, 'x') + "\n"),
              std::string::npos);
    size_t longest = 0, start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      longest = std::max(longest, nl - start);
    EXPECT_LT(longest, 300u) << "no line carries the console's nonsense whole";
    EXPECT_TRUE(std::filesystem::exists(path(longName.substr(0, 127))))
        << "create made its file under the kept name";
  }
}

// A program that opens files and never closes them: the server holds at most 64, refuses the
// next one with 0xFFFFFFFF, and gives every descriptor back at the end.
TEST_F(Hostile, ProgramThatNeverClosesItsFiles) {
  file("data", bytes("d"));
  const size_t base = open_descriptors();
  for (uint32_t i = 1; i <= uint32_t(HOST_MAX_OPEN); i++) ASSERT_EQ(open_file("data", 0), i);
  EXPECT_EQ(open_descriptors(), base + HOST_MAX_OPEN);
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(open_file("data", 0), FAIL) << "the 65th and every later open";
    ASSERT_EQ(serve(Req('m').name("new").u32(0)), FAIL);
  }
  EXPECT_FALSE(std::filesystem::exists(path("new"))) << "a refused create makes no file";
  EXPECT_EQ(open_descriptors(), base + HOST_MAX_OPEN) << "refusals hold no descriptor";
  host_files_close_all();
  EXPECT_EQ(open_descriptors(), base);
}

// Ten thousand open and close cycles of every kind leave no descriptor behind.
TEST_F(Hostile, TenThousandOpenCloseCyclesLeaveNoDescriptor) {
  file("data", bytes("d"));
  const size_t base = open_descriptors();
  for (int i = 0; i < 10000; i++) {
    uint32_t h = 0;
    switch (i % 4) {
      case 0:
        h = open_file("data", 0);
        break;
      case 1:
        h = open_file("DATA", 0x0004);
        break;  // the case-insensitive match
      case 2:
        h = serve(Req('m').name("made").u32(0));
        break;
      default:
        h = open_file("data", 0x0502);
        break;  // exclusive create of an existing file
    }
    if (i % 4 == 3) {
      ASSERT_EQ(h, FAIL) << "cycle " << i;
      continue;
    }
    ASSERT_EQ(h, 1u) << "cycle " << i << ": the closed handle is given out again";
    ASSERT_EQ(close_file(h), 0u) << "cycle " << i;
    ASSERT_EQ(close_file(h), FAIL) << "cycle " << i << ": a second close of the same handle";
  }
  EXPECT_EQ(open_descriptors(), base);
}

}  // namespace
