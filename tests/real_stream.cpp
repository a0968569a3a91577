// Terminal mode in runs, end to end: the streamed and the byte-by-byte form against a scripted
// board server (every escape, every host request), a server that does not know runs, and a
// console program's 8 MiB of printf through veksim and vantosh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/protocol.h"
#include "link/terminal.h"
#include "tests/support/board_server.h"
#include "tests/support/capture.h"
#include "tests/support/child.h"
#include "tests/support/sim_client.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void put_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void put_name(Bytes& b, const std::string& s) {
  put_text(b, s);
  b.push_back(0x00);
}
void put_u32(Bytes& b, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) b.push_back(uint8_t(v >> sh));
}
void put_zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0x00); }

const std::string FILE_TEXT = "twelve bytes";

// What a console sends in terminal mode, answer by answer: text between every escape, a trace
// record, each host request with the 0x00 answers of its reply, and the end.
Bytes console_stream() {
  Bytes s;
  put_text(s, "Hello from the script\n");
  s.push_back(STREAM_TRACE);
  s.push_back(TRACE_CLOSE);
  put_text(s, "1   ");
  put_text(s, "text after a record\n");
  s.push_back(STREAM_HOST);
  s.push_back(HOST_INIT);
  put_zeros(s, 4);
  s.push_back(STREAM_HOST);
  s.push_back(HOST_CREATE);
  put_name(s, "T.TXT");
  put_u32(s, 0);
  put_zeros(s, 5);  // handle 1
  s.push_back(STREAM_HOST);
  s.push_back(HOST_WRITE);
  put_u32(s, 1);
  put_u32(s, uint32_t(FILE_TEXT.size()));
  put_text(s, FILE_TEXT);
  put_zeros(s, 5);
  s.push_back(STREAM_HOST);
  s.push_back(HOST_SEEK);
  put_u32(s, 1);
  put_u32(s, 0);
  put_u32(s, 0);
  put_zeros(s, 5);
  s.push_back(STREAM_HOST);
  s.push_back(HOST_READ);
  put_u32(s, 1);
  put_u32(s, uint32_t(FILE_TEXT.size()));
  put_zeros(s, FILE_TEXT.size() + 5);
  s.push_back(STREAM_HOST);
  s.push_back(HOST_CLOSE);
  put_u32(s, 1);
  put_zeros(s, 5);
  s.push_back(STREAM_HOST);
  s.push_back(HOST_OPEN);
  put_name(s, "T.TXT");
  put_u32(s, 0);
  put_zeros(s, 5);
  s.push_back(STREAM_HOST);
  s.push_back(HOST_POLL);
  put_zeros(s, 4);
  put_text(s, std::string(100000, 'x') + "\nthe end\n");  // longer than a run
  s.push_back(STREAM_END);
  return s;
}

struct Recorded {
  ChildResult run;
  std::vector<BoardMessage> log;
  int runs = 0;
  int connections = 0;
  std::string file;  // what the host file server wrote
};

// Terminal mode (the monitor's form) against a board server that answers with the script.
Recorded record(bool bytewise, bool refuseRuns) {
  const Bytes script = console_stream();
  BoardServer board;
  board.refuseRuns = refuseRuns;
  auto next = std::make_shared<std::atomic<size_t>>(0);
  board.answer = [script, next](uint8_t) -> uint8_t {
    size_t k = (*next)++;
    return k < script.size() ? script[k] : STREAM_END;
  };
  board.start();
  char dir[] = "/tmp/vek-stream-XXXXXX";
  EXPECT_TRUE(mkdtemp(dir));
  setenv("VEK_BOARD", ("unix:" + board.path).c_str(), 1);
  Recorded r;
  r.run = run_child([&] {
    if (chdir(dir) != 0) _exit(99);
    g_linkPipelineDisabled = bytewise;
    g_echoPolicy = EchoPolicy::Monitor;
    terminal_mode(TermVariant::Monitor);
    host_files_close_all();
  });
  r.log = board.messages_when_closed();
  r.runs = board.runs;
  r.connections = board.connections;
  std::ifstream in(std::string(dir) + "/T.TXT", std::ios::binary);
  r.file.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove_all(dir);
  return r;
}

TEST(TerminalRuns, StreamedAndBytewiseMakeTheSameExchangesAndOutput) {
  const Recorded single = record(true, false);
  EXPECT_EQ(single.run.status, 0) << single.run.out;
  EXPECT_EQ(single.runs, 0);
  EXPECT_EQ(single.file, FILE_TEXT) << "the script's requests were served as meant";
  for (const char* line : {"VEKinit() called.", "the end\n"})
    EXPECT_NE(single.run.out.find(line), std::string::npos) << line << "\n" << single.run.out.substr(0, 3000);

  struct Case {
    const char* name;
    bool refuseRuns;
    int connections;
  };
  const Case cases[] = {
      {"a server with runs", false, 1},
      {"a server without runs: one close, then single exchanges", true, 2},
  };
  for (const Case& c : cases) {
    const Recorded streamed = record(false, c.refuseRuns);
    EXPECT_EQ(streamed.run.status, 0) << c.name << ": " << streamed.run.out.substr(0, 3000);
    EXPECT_EQ(streamed.log, single.log) << c.name;
    EXPECT_EQ(streamed.run.out, single.run.out) << c.name;
    EXPECT_EQ(streamed.file, FILE_TEXT) << c.name;
    EXPECT_EQ(streamed.connections, c.connections) << c.name;
    if (c.refuseRuns)
      EXPECT_EQ(streamed.runs, 0) << c.name;
    else
      EXPECT_GT(streamed.runs, 10) << c.name << ": an escape ends every run, the long text takes two";
  }
}

// veksim's side of a run: the whole output of a program up to its end in one reply, the same
// bytes single exchanges take; a zero count is a malformed message.
TEST(TerminalRuns, SimulatorAnswersARunAsSingleExchangesWould) {
  const std::string program = std::string(VEK_TARGET_DIR) + "/hello.cpe";
  if (access(program.c_str(), R_OK) != 0) GTEST_SKIP() << "needs the console programs (mipsel-linux-gnu-gcc)";
  SimProcess sim;
  ASSERT_TRUE(sim_start(sim, std::string(VEK_BIN_DIR) + "/veksim")) << sim.log;
  const Bytes file = sim_read_file(program);
  Bytes outputs[2];
  for (int streamed = 0; streamed < 2; streamed++) {
    SimClient c(sim_connect_unix(sim.socket));
    ASSERT_TRUE(c.ok());
    uint32_t pc = 0;
    ASSERT_EQ(c.cpe(file, &pc), CPE_GOOD);
    c.execute(CMD_EXECUTE, pc);
    Bytes& out = outputs[streamed];
    if (!streamed) {
      while (out.empty() || out.back() != STREAM_END) out.push_back(c.xfer1(0x00));
      continue;
    }
    ASSERT_TRUE(c.send_raw({SOCKET_RUN, 0x00, 0x10, 0x00}));
    Bytes head = c.recv_exact(SOCKET_RUN_REPLY_HEAD);
    ASSERT_EQ(head.size(), SOCKET_RUN_REPLY_HEAD);
    size_t n = size_t(head[0]) << 16 | size_t(head[1]) << 8 | head[2];
    out = c.recv_exact(n);
    EXPECT_EQ(out.size(), n);
    ASSERT_TRUE(c.send_raw({SOCKET_RUN, 0, 0, 0}));
    EXPECT_TRUE(c.closed_by_server(2000)) << "a run of none is no message";
  }
  sim_stop(sim);
  fs::remove_all(sim.dir);
  ASSERT_FALSE(outputs[0].empty());
  EXPECT_EQ(outputs[1], outputs[0]);
  const std::string text(outputs[0].begin(), outputs[0].end());
  EXPECT_NE(text.find("Hello from the console!\n"), std::string::npos) << text;
}

// A console program that prints 8 MiB through printf arrives whole, in order, through the
// simulator and vantosh into a file.
TEST(TerminalRuns, EightMegabytesOfPrintfArriveWhole) {
  const std::string program = std::string(VEK_TARGET_DIR) + "/printmuch.exe";
  if (access(program.c_str(), R_OK) != 0) GTEST_SKIP() << "needs the console programs (mipsel-linux-gnu-gcc)";
  SimProcess sim;
  ASSERT_TRUE(sim_start(sim, std::string(VEK_BIN_DIR) + "/veksim")) << sim.log;
  const std::string out = sim.dir + "/out.txt";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = freopen(out.c_str(), "w", stdout);
    if (!f) _exit(98);
    setenv("VEK_BOARD", ("unix:" + sim.socket).c_str(), 1);
    execl((std::string(VEK_BIN_DIR) + "/vantosh").c_str(), "vantosh", program.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  sim_stop(sim);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  fs::remove_all(sim.dir);
  ASSERT_NE(text.find("Terminal mode started.  Exit controlled by target.\n"), std::string::npos)
      << text.substr(0, 2000);
  const size_t at = text.find("00000000 the quick");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
  constexpr size_t LINES = 8 * 1024 * 1024 / 64;
  ASSERT_GE(text.size(), at + LINES * 64) << "only " << text.size() - at << " bytes arrived";
  char expected[80];
  for (size_t i = 0; i < LINES; i++) {
    snprintf(expected, sizeof expected, "%08zx the quick brown fox jumps over the lazy dog once more.\n", i);
    if (text.compare(at + 64 * i, 64, expected) != 0) {
      ADD_FAILURE() << "line " << i << " is " << text.substr(at + 64 * i, 64);
      break;
    }
  }
  // The stream's end follows the last line (as its code page 437 byte or that byte in UTF-8).
  const size_t end = at + LINES * 64;
  EXPECT_TRUE(text.compare(end, 1, "\xFF") == 0 || text.compare(end, 2, "\xC2\xA0") == 0)
      << hex_bytes(text.data() + end, text.size() - end < 8 ? text.size() - end : 8);
}

}  // namespace
