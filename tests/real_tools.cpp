// The six batch tools end to end: the built programs run as a shell script runs them, against
// the simulated console on a socket of its own (or a scripted board server).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_server.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

const fs::path BIN = VEK_BIN_DIR;
const fs::path TARGET = VEK_TARGET_DIR;

struct Done {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  bool timedOut = false;
};

// A program started with its output in pipes, in its own session (no controlling terminal,
// so what a tool writes "to the screen" lands on standard error).
struct Proc {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err;

  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& cwd) {
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) abort();
    pid = fork();
    if (pid == 0) {
      setsid();
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]);
      close(e[0]);
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      unsetenv("VEK");
      for (const std::string& kv : env) putenv(strdup(kv.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    outFd = o[0];
    errFd = e[0];
  }

  // Reads both pipes for up to `wait`; true when the output ended (the program closed them).
  bool pump(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (outFd >= 0 || errFd >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
      if (poll(p, 2, int(left.count())) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        int& fd = i ? errFd : outFd;
        if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
          close(fd);
          fd = -1;
        } else {
          (i ? err : out).append(buf, size_t(n));
        }
      }
    }
    return true;
  }

  Done finish(std::chrono::milliseconds wait) {
    Done d;
    if (!pump(wait)) {
      d.timedOut = true;
      kill(pid, SIGKILL);
      pump(2000ms);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    d.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    d.out = out;
    d.err = err;
    return d;
  }
};

Done run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const fs::path& cwd = {}, std::chrono::milliseconds wait = 120s) {
  Proc p;
  p.start(argv, env, cwd);
  return p.finish(wait);
}

bool can_connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string tool(const char* name) { return (BIN / name).string(); }

// A folder of its own for each test: the simulator's socket and the files the tools use.
class ToolsEnd : public ::testing::Test {
 protected:
  fs::path dir;
  std::string sock;
  pid_t sim = -1;

  void SetUp() override {
    char tmpl[] = "/tmp/vek-tools-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sock = (dir / "board.sock").string();
  }
  void TearDown() override {
    if (sim > 0) {
      kill(sim, SIGTERM);
      int st;
      for (int i = 0; i < 100 && waitpid(sim, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(20ms);
      if (waitpid(sim, &st, WNOHANG) == 0) {
        kill(sim, SIGKILL);
        waitpid(sim, &st, 0);
      }
    }
    fs::remove_all(dir);
  }

  // Starts veksim on the test's socket; skips the test when it has not been built.
  void start_sim() {
    const fs::path veksim = BIN / "veksim";
    if (!fs::exists(veksim)) GTEST_SKIP() << "veksim is not built";
    sim = fork();
    if (sim == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(veksim.c_str(), veksim.c_str(), "--socket", sock.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && !can_connect(sock); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(can_connect(sock)) << "veksim did not listen on " << sock;
  }
  std::vector<std::string> env() const { return {"VEK_BOARD=unix:" + sock}; }
};

// ---- The frame as a script sees it ----------------------------------------------------------

TEST_F(ToolsEnd, StatusesOfTheFrameWithoutTouchingTheBoard) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  const std::string missing = (dir / "missing.bin").string();
  const Case cases[] = {
      {"muraven one argument", {tool("muraven"), "a"}, 1, "Usage   :     MURAVEN"},
      {"muraven four arguments", {tool("muraven"), "a", "b", "320", "d"}, 1, "Usage   :     MURAVEN"},
      {"port 280 refused", {tool("muraven"), missing, "80010000", "280"}, 3,
       "ERROR:  Invalid PC board port address.\n"},
      {"port 0x320 refused", {tool("festram"), "80010000", "0x320"}, 3,
       "ERROR:  Invalid PC board port address.\n"},
      {"missing raw file", {tool("muraven"), missing, "80010000", "2F0"}, 2,
       "\nVEK: Using Port Address 2f0h\n"},
      {"missing CPE", {tool("quentor"), missing}, 2, "ERROR:  Unable to open file"},
      {"missing EXE", {tool("vantosh"), missing}, 2, "ERROR:  Unable to open file"},
      {"holdrik cannot create", {tool("holdrik"), (dir / "no/such/x.bin").string(), "0", "10"}, 1,
       "ERROR:  Unable to create file"},
  };
  for (const Case& c : cases) {
    if (!fs::exists(c.args[0])) {
      ADD_FAILURE() << c.name << ": " << c.args[0] << " is not built";
      continue;
    }
    // No board answers at this socket: a tool that reached for it would fail differently.
    Done d = run(c.args, {"VEK_BOARD=unix:" + (dir / "nobody.sock").string()}, dir, 20s);
    EXPECT_FALSE(d.timedOut) << c.name;
    EXPECT_EQ(d.status, c.status) << c.name << "\n" << d.out << d.err;
    EXPECT_NE(d.out.find(c.text), std::string::npos) << c.name << "\n" << d.out;
  }
}

// VEK is read when the port argument is absent, and not checked.
TEST_F(ToolsEnd, PortFromTheEnvironment) {
  Done d = run({tool("muraven"), (dir / "missing").string(), "0"},
               {"VEK=280", "VEK_BOARD=unix:" + (dir / "nobody.sock").string()}, dir, 20s);
  EXPECT_EQ(d.status, 2) << d.out << d.err;
  EXPECT_NE(d.out.find("\nVEK: Using Port Address 280h\n"), std::string::npos) << d.out;
}

// ---- Raw images there and back ----------------------------------------------------------------

TEST_F(ToolsEnd, MuravenThenHoldrikGivesTheSameBytes) {
  start_sim();
  if (HasFatalFailure() || IsSkipped()) return;
  struct Case {
    const char* name;
    size_t size;
    const char* address;
  };
  const Case cases[] = {
      {"empty file", 0, "80100000"},
      {"odd length", 4097, "80100003"},
      {"2 MiB: the whole RAM", 2 * 1024 * 1024, "80000000"},
  };
  std::mt19937 rng(1234);
  for (const Case& c : cases) {
    Bytes data(c.size);
    for (uint8_t& b : data) b = uint8_t(rng());
    const fs::path in = dir / "image.bin", out = dir / "back.bin";
    write_bytes(in, data);
    fs::remove(out);
    char len[16];
    snprintf(len, sizeof len, "%zx", c.size);

    Done load = run({tool("muraven"), in.string(), c.address}, env(), dir);
    ASSERT_FALSE(load.timedOut) << c.name;
    EXPECT_EQ(load.status, 0) << c.name << "\n" << load.out << load.err;
    char count[64];
    snprintf(count, sizeof count, "\r%zX bytes sent.\n\nDownload of ", c.size);
    EXPECT_NE(load.out.find(count), std::string::npos) << c.name << "\n" << load.out;

    Done save = run({tool("holdrik"), out.string(), c.address, len}, env(), dir);
    ASSERT_FALSE(save.timedOut) << c.name;
    EXPECT_EQ(save.status, 0) << c.name << "\n" << save.out << save.err;
    EXPECT_NE(save.out.find("\n\nUpload completed succesfully.\n"), std::string::npos)
        << c.name << "\n" << save.out;
    // Without a terminal the progress goes to standard error, never to standard output.
    EXPECT_EQ(save.out.find("Uploading ["), std::string::npos) << c.name;
    EXPECT_NE(save.err.find("Uploading ["), std::string::npos) << c.name << "\n" << save.err;
    EXPECT_TRUE(read_bytes(out) == data) << c.name << ": the bytes came back different";
  }
}

// ---- Ctrl-C ---------------------------------------------------------------------------------

// A console that never completes the handshake keeps the spinner turning; Ctrl-C leaves the
// link idle and ends the tool with 130, so that a script sees the abort.
TEST_F(ToolsEnd, CtrlCDuringTheHandshakeEndsWith130) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  write_bytes(dir / "some.bin", {1, 2, 3});
  const Case cases[] = {
      {"muraven", {tool("muraven"), (dir / "some.bin").string(), "80010000"}},
      {"holdrik", {tool("holdrik"), (dir / "dump.bin").string(), "80010000", "10"}},
      {"festram", {tool("festram"), "80010000"}},
  };
  for (const Case& c : cases) {
    if (!fs::exists(c.args[0])) {
      ADD_FAILURE() << c.name << " is not built";
      continue;
    }
    BoardServer board;
    board.answer = [](uint8_t b) -> uint8_t { return b == 'M' ? 'x' : b; };
    board.start();
    Proc p;
    p.start(c.args, {"VEK_BOARD=unix:" + board.path}, dir);
    // Wait until the handshake has been tried a few times.
    for (int i = 0; i < 200 && board.sent().size() < 3; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GE(board.sent().size(), 3u) << c.name;
    kill(p.pid, SIGINT);
    Done d = p.finish(20s);
    EXPECT_FALSE(d.timedOut) << c.name;
    EXPECT_EQ(d.status, 130) << c.name << "\n" << d.out << d.err;
    EXPECT_NE(d.out.find("Control-Break detected.  Program aborted.\n"), std::string::npos)
        << c.name << "\n" << d.out;
    const std::vector<BoardMessage> log = board.messages();
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log.back(), (BoardMessage{false, 0x00})) << c.name << ": the idle write last";
    for (uint8_t b : board.sent()) EXPECT_EQ(b, 'M') << c.name << ": nothing past the handshake";
    board.stop();
  }
  EXPECT_TRUE(fs::exists(dir / "dump.bin")) << "holdrik creates its file before the handshake";
}

}  // namespace
