// Raw memory images on the scripted board: a file sent to a console address, console memory
// saved to a file with the upload checksum, the progress lines and the ten-cell bar.
#include <fcntl.h>
#include <sys/stat.h>

#include "tests/loader_fixture.h"

namespace {

Bytes load_frame(uint32_t addr, const Bytes& data) {
  Bytes b = {'M', 'T', 'D'};
  append(b, be32(addr));
  append(b, be32(uint32_t(data.size())));
  append(b, data);
  return b;
}

Bytes pattern(size_t n, unsigned mul = 7) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * mul + (i >> 9));
  return b;
}

const std::string EMPTY_BAR =
    "\rUploading [" + std::string(10, '\xB0') + "]" + std::string(10, ' ') + "\rUploading [";

class Raw : public ScratchTest {
 protected:
  struct Run {
    int result;
    std::string out;
    Bytes sent;
  };
  Run load(const std::string& name, uint32_t addr, RawVariant v = RawVariant::Monitor) {
    echo_console_with({});
    std::vector<char> buf = name_buffer(name);
    Run r{};
    r.out = capture_stdout([&] { r.result = load_raw_file(CMD_DOWNLOAD, addr, buf.data(), v); });
    r.sent = fake_board_sent();
    return r;
  }

  // Saves length bytes from a console that sends memory and then the checksum byte.
  Run save(const std::string& p, uint32_t addr, const Bytes& memory, uint8_t checksum,
           SaveVariant v = SaveVariant::Monitor) {
    Bytes answers = {'g', 't', 'S'};
    append(answers, be32(addr));
    append(answers, be32(uint32_t(memory.size())));
    append(answers, memory);
    answers.push_back(checksum);
    g_fakeBoard.script = answers;
    FILE* f = fopen(p.c_str(), "wb");
    Run r{};
    r.out =
        capture_stdout([&] { r.result = upload_to_file(CMD_UPLOAD, addr, uint32_t(memory.size()), f, v); });
    fclose(f);
    r.sent = fake_board_sent();
    return r;
  }
};

uint8_t sum8(const Bytes& b) {
  unsigned s = 0;
  for (uint8_t x : b) s += x;
  return uint8_t(s);
}

TEST_F(Raw, EmptyFileSendsTheFrameAndTheFinalCount) {
  std::string p = file("empty.bin", {});
  Run r = load(p, 0x80020000);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(hex(r.sent), hex(load_frame(0x80020000, {})));
  EXPECT_EQ(r.out, SPIN + "\nSending file    : " + p +
                       "\nAddress         : 80020000\n"
                       "Length          : 0\n\n\r0 bytes sent.");
}

TEST_F(Raw, ProgressLinesBySize) {
  struct Case {
    size_t size;
    const char* progress;  // everything after the length line
  };
  const Case cases[] = {
      {1, "\r0/1\r1 bytes sent."},
      {4000, "\r0/fa0\rfa0 bytes sent."},
      {4001, "\r0/fa1\rfa0/fa1\rfa1 bytes sent."},
      {8000, "\r0/1f40\rfa0/1f40\r1f40 bytes sent."},
  };
  for (const Case& c : cases) {
    reset_link();
    Bytes data = pattern(c.size);
    std::string p = file("img.bin", data);
    Run r = load(p, 0x80010000);
    EXPECT_TRUE(r.sent == load_frame(0x80010000, data)) << c.size;
    EXPECT_TRUE(r.out.ends_with(c.progress)) << c.size << ": " << r.out;
  }
}

TEST_F(Raw, LargeFileStreamsThroughBlocks) {
  // Past several 64 KiB blocks, with a short last one, on both board kinds.
  Bytes data = pattern(3 * 65536 + 1234, 13);
  std::string p = file("big.bin", data);
  for (bool pipelined : {false, true}) {
    reset_link();
    g_fakeBoard.pipelined = pipelined;
    Run r = load(p, 0x80010000);
    ASSERT_EQ(r.sent.size(), load_frame(0x80010000, data).size()) << pipelined;
    EXPECT_TRUE(r.sent == load_frame(0x80010000, data)) << pipelined;
    EXPECT_TRUE(r.out.ends_with("\r2fda0/304d2\r304d2 bytes sent.")) << r.out.substr(r.out.size() - 60);
  }
}

TEST_F(Raw, NamesAndDefaultExtension) {
  file("DEMO", {1});
  file("DEMO.BIN", {1, 2});
  file("DEMO.X", {1, 2, 3});
  std::filesystem::create_directory(path("sub"));
  std::filesystem::current_path(path("sub"));
  struct Case {
    const char* typed;
    RawVariant v;
    const char* opened;
    const char* length;
  };
  const Case cases[] = {
      {"../DEMO", RawVariant::Monitor, "../DEMO", "1"},  // the '.' of ".." counts
      {"../DEMO.X", RawVariant::Monitor, "../DEMO.X", "3"},
      {"../demo.x", RawVariant::Monitor, "../demo.x", "3"},  // found ignoring case
      {"../DEMO", RawVariant::Muraven, "../DEMO", "1"},
  };
  for (const Case& c : cases) {
    reset_link();
    Run r = load(c.typed, 0x80010000, c.v);
    EXPECT_EQ(r.result, 0) << c.typed;
    EXPECT_NE(r.out.find(std::string("Sending file    : ") + c.opened + "\n"), std::string::npos)
        << c.typed << ": " << r.out;
    EXPECT_NE(r.out.find(std::string("Length          : ") + c.length + "\n\n"), std::string::npos)
        << c.typed << ": " << r.out;
  }

  std::filesystem::current_path(dir);
  struct Bare {
    RawVariant v;
    const char* opened;
    const char* length;
  };
  for (const Bare& c : {Bare{RawVariant::Monitor, "DEMO.BIN", "2"}, Bare{RawVariant::Muraven, "DEMO", "1"}}) {
    reset_link();
    echo_console_with({});
    std::vector<char> buf = name_buffer("DEMO");
    std::string out = capture_stdout([&] { EXPECT_EQ(load_raw_file(CMD_DOWNLOAD, 0, buf.data(), c.v), 0); });
    EXPECT_STREQ(buf.data(), c.opened);
    EXPECT_NE(out.find(std::string("Length          : ") + c.length + "\n\n"), std::string::npos) << out;
  }
}

TEST_F(Raw, UnopenableFile) {
  struct Case {
    RawVariant v;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {RawVariant::Monitor, 1, "\nERROR:  Unable to open file '%s'\n"},
      {RawVariant::Muraven, LOAD_NO_FILE, "ERROR:  Unable to open file %s\n"},
  };
  // A folder opens as a stream, but has no bytes and no size to send; nor have a device or a
  // pipe (which must not be waited for either).
  std::filesystem::create_directory(path("folder.bin"));
  ASSERT_EQ(mkfifo(path("pipe.bin").c_str(), 0600), 0);
  for (const char* name : {"none.bin", "folder.bin", "pipe.bin", "/dev/zero", "/dev/null"}) {
    for (const Case& c : cases) {
      reset_link();
      std::string p = name[0] == '/' ? name : path(name);
      Run r = load(p, 0x80010000, c.v);
      // The monitor looks for a device's name with its default extension.
      const std::string shown =
          c.v == RawVariant::Monitor && p.find('.') == std::string::npos ? p + ".BIN" : p;
      char msg[512];
      snprintf(msg, sizeof msg, c.message, shown.c_str());
      EXPECT_EQ(r.result, c.result) << name;
      EXPECT_EQ(r.out, msg) << name;
      EXPECT_TRUE(g_fakeBoard.log.empty()) << name;
    }
  }
}

// A raw image must fit between its address and the end of the memory region it starts in
// (RAM window, scratchpad, board memory, hardware registers, ROM); one that does not is refused
// in one line before anything is sent.
TEST_F(Raw, ImageThatDoesNotFitItsRegionIsRefused) {
  struct Case {
    uint32_t address;
    size_t size;
    bool fits;
  };
  const Case cases[] = {
      {0x807FFFF0, 0x10, true}, {0x807FFFF0, 0x11, false}, {0x00000000, 0x20, true},
      {0xA07FFFFF, 2, false},   {0x1F8003F0, 0x10, true},  {0x1F8003F0, 0x11, false},
      {0x1F00FFFF, 1, true},    {0x1F00FFFF, 2, false},    {0x1F802FFF, 1, true},
      {0x1F802FFF, 2, false},   {0xBFC7FFF0, 0x10, true},  {0xBFC7FFF0, 0x20, false},
      {0x1F010000, 1, false},   {0x1F010000, 0, true},     {0xFFFFFFFF, 1, false},
      {0x00800000, 1, false},
  };
  for (RawVariant v : {RawVariant::Monitor, RawVariant::Muraven}) {
    for (const Case& c : cases) {
      reset_link();
      const Bytes data = pattern(c.size);
      std::string p = file("img.bin", data);
      Run r = load(p, c.address, v);
      char tag[80];
      snprintf(tag, sizeof tag, "%08x + %zx%s", c.address, c.size,
               v == RawVariant::Muraven ? " muraven" : "");
      if (c.fits) {
        EXPECT_EQ(r.result, 0) << tag;
        EXPECT_TRUE(r.sent == load_frame(c.address, data)) << tag;
        continue;
      }
      char message[600];
      snprintf(message, sizeof message,
               v == RawVariant::Monitor ? "\nERROR:  '%s' (%zx bytes) does not fit in console memory at %x\n"
                                        : "ERROR:  %s (%zX bytes) does not fit in console memory at %X\n",
               p.c_str(), c.size, c.address);
      EXPECT_EQ(r.result, 1) << tag;
      EXPECT_EQ(r.out, message) << tag;
      EXPECT_TRUE(g_fakeBoard.log.empty()) << tag;
    }
  }
}

TEST_F(Raw, FileCutShortWhileSendingStillEndsTheFrame) {
  // The file loses its tail after the length went out: the console still gets the length it
  // was told, the rest as 0x00, and the load fails.
  const size_t size = 65536 + 5000, kept = 65536;
  Bytes data = pattern(size);
  struct Case {
    RawVariant v;
    const char* tail;
  };
  const Case cases[] = {
      {RawVariant::Monitor, "\r11388 bytes sent.\nERROR:  Unable to read file '%s' after 10000 bytes\n"},
      {RawVariant::Muraven, "\r11388 bytes sent.\nERROR:  Unable to read file %s after 10000 bytes\n"},
  };
  for (const Case& c : cases) {
    for (bool pipelined : {false, true}) {
      reset_link();
      g_fakeBoard.pipelined = pipelined;
      std::string p = file("cut.bin", data);
      std::vector<char> buf = name_buffer(p);
      g_fakeBoard.answer = [&, n = size_t(0)](uint8_t b) mutable -> uint8_t {
        size_t i = n++;
        if (i == 11) {  // at the first data byte
          EXPECT_EQ(truncate(p.c_str(), off_t(kept)), 0);
        }
        return i < 2 ? fake_echo_console(b) : b;
      };
      int result = -1;
      std::string out =
          capture_stdout([&] { result = load_raw_file(CMD_DOWNLOAD, 0x80010000, buf.data(), c.v); });
      Bytes expected(data.begin(), data.begin() + kept);
      append_n(expected, size - kept, 0x00);
      EXPECT_EQ(result, 1) << pipelined;
      EXPECT_TRUE(fake_board_sent() == load_frame(0x80010000, expected)) << pipelined;
      char tail[512];
      snprintf(tail, sizeof tail, c.tail, p.c_str());
      EXPECT_TRUE(out.ends_with(tail)) << pipelined << ": " << out;
    }
  }
}

TEST_F(Raw, MuravenPrintsUpperCase) {
  g_echoPolicy = EchoPolicy::Tool;
  std::string p = file("cube.tmd", pattern(0xABC));
  Run r = load(p, 0x8002abcd, RawVariant::Muraven);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.out, SPIN + "\nSending file    : " + p +
                       "\nAddress         : 8002ABCD\n"
                       "Length          : ABC\n\n\r0/ABC\rABC bytes sent.");
}

TEST_F(Raw, WrongEchoIsReportedBeforeTheNextProgressLine) {
  const Bytes data = pattern(5000);
  std::string p = file("img.bin", data);
  char wrong[3];
  snprintf(wrong, sizeof wrong, "%2.2x", data[3500]);
  for (int form = 0; form < 3; form++) {
    const bool pipelined = form > 0;
    fake_board_reset();
    g_fakeBoard.pipelined = pipelined;
    g_fakeBoard.lateAnswers = form == 2;        // the progress lines wait for the answers before them
    echo_console_with({{3 + 8 + 3500, 0x00}});  // data byte 3500
    std::vector<char> buf = name_buffer(p);
    int status = -1;
    std::string out = capture_stdout([&] {
      status = run_framed([&] { load_raw_file(CMD_DOWNLOAD, 0x80010000, buf.data(), RawVariant::Monitor); });
    });
    const char* name = form == 2 ? "pipelined, answers late" : pipelined ? "pipelined" : "byte by byte";
    EXPECT_EQ(status, 1) << name;
    const std::string tail =
        std::string("\r0/1388\nERROR:  Value output was ") + wrong + " - Value input was 00";
    ASSERT_GE(out.size(), tail.size()) << name << ": " << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << name << ": " << out;
  }
}

TEST_F(Raw, SaveCellsByLength) {
  struct Case {
    uint32_t length;
    size_t cells;
  };
  const Case cases[] = {
      {0, 0},   {5, 0},   {9, 0},    {10, 10},  {15, 15},      {19, 19},
      {25, 12}, {99, 11}, {100, 10}, {105, 10}, {0x80000, 10},
  };
  for (const Case& c : cases) {
    reset_link();
    Bytes memory = pattern(c.length, 3);
    std::string p = path("dump.bin");
    Run r = save(p, 0x80010000, memory, sum8(memory));
    EXPECT_EQ(r.result, 0) << c.length;
    const std::string head = "\nWaiting for target to respond..." + SPIN + EMPTY_BAR;
    ASSERT_TRUE(r.out.starts_with(head)) << c.length;
    EXPECT_EQ(r.out.substr(head.size()), std::string(c.cells, '\xDB')) << c.length;
    EXPECT_TRUE(read_file(p) == memory) << c.length;
    Bytes expected = {'M', 'T', 'S'};
    append(expected, be32(0x80010000));
    append(expected, be32(c.length));
    append_n(expected, c.length + 1, 0x00);
    EXPECT_TRUE(fake_board_sent() == expected) << c.length;
  }
}

TEST_F(Raw, SaveCellsFallAfterEveryTenth) {
  // HOLDRIK draws on the screen, so the cells can be watched as the bytes arrive.
  const uint32_t length = 0x80000, step = 0xCCCC;
  Bytes memory = pattern(length, 5);
  std::vector<size_t> cellsAt;  // cells drawn when data byte i is asked for
  Bytes answers = {'g', 't', 'S'};
  append(answers, be32(0));
  append(answers, be32(length));
  append(answers, memory);
  answers.push_back(sum8(memory));
  g_fakeBoard.answer = [&, n = size_t(0)](uint8_t) mutable -> uint8_t {
    size_t i = n++;
    if (i >= 11 && i < 11 + length) cellsAt.push_back(count_byte(g_fakeTerm.console, 0xDB));
    return answers[i];
  };
  FILE* f = fopen(path("dump.bin").c_str(), "wb");
  int result = -1;
  std::string out =
      capture_stdout([&] { result = upload_to_file(CMD_UPLOAD, 0, length, f, SaveVariant::Holdrik); });
  fclose(f);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(cellsAt.size(), length);
  for (uint32_t i : {0u, step - 1, step, step + 1, 2 * step, 9 * step, 10 * step - 1, 10 * step, length - 1})
    EXPECT_EQ(cellsAt[i], std::min<size_t>(10, i / step)) << "byte " << i;
  EXPECT_EQ(count_byte(g_fakeTerm.console, 0xDB), 10u);
  EXPECT_EQ(out, SPIN)
      << "HOLDRIK's bar stays out of standard output (the handshake's spinner is the link's)";
  EXPECT_EQ(g_fakeTerm.console, "\nWaiting for target to respond..." + EMPTY_BAR + std::string(10, '\xDB'));
}

TEST_F(Raw, SaveChecksum) {
  struct Case {
    const char* name;
    Bytes memory;
    uint8_t checksum;
    SaveVariant v;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"0xFF 0xFF 0x02 sum to 0x00", {0xFF, 0xFF, 0x02}, 0x00, SaveVariant::Monitor, 0, ""},
      {"length 0 needs 0x00", {}, 0x00, SaveVariant::Monitor, 0, ""},
      {"length 0 with 0x01",
       {},
       0x01,
       SaveVariant::Monitor,
       1,
       "\nERROR:  Checksum failed - Upload corrupt!\n"},
      {"monitor mismatch",
       {0x10, 0x20},
       0x31,
       SaveVariant::Monitor,
       1,
       "\nERROR:  Checksum failed - Upload corrupt!\n"},
      {"holdrik mismatch",
       {0x10, 0x20},
       0x31,
       SaveVariant::Holdrik,
       1,
       "\nERROR : Checksum failed - Upload corrupt!\n"},
      {"holdrik match", {0x10, 0x20}, 0x30, SaveVariant::Holdrik, 0, ""},
  };
  for (const Case& c : cases) {
    reset_link();
    std::string p = path("dump.bin");
    Run r = save(p, 0x80010000, c.memory, c.checksum, c.v);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_TRUE(r.out.ends_with(c.message)) << c.name << ": " << r.out;
    if (c.v == SaveVariant::Holdrik) {
      EXPECT_EQ(r.out, SPIN + c.message) << c.name << ": only the checksum message on standard output";
    }
    EXPECT_TRUE(read_file(p) == c.memory) << c.name << ": the file keeps what was received";
  }
}

TEST_F(Raw, SaveIntoAFullDiskFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Bytes memory = pattern(3000);
  Run r = save("/dev/full", 0x80010000, memory, sum8(memory));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(r.out.ends_with("\nERROR:  Unable to write file - Upload incomplete!\n")) << r.out;
  EXPECT_EQ(fake_board_sent().size(), 2 + 1 + 8 + memory.size() + 1u) << "every byte still taken";
}

}  // namespace
