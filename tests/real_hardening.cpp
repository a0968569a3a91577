// The programs end to end when things go wrong around them: the link dying at any point of any
// frame and of terminal mode (the simulator killed, or the cable pulled between program and
// simulator), and Ctrl-C, SIGTERM and SIGHUP at a terminal. Every run happens on a
// pseudo-terminal, whose settings (`stty -g`) must be the same after the program as before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_server.h"
#include "tests/support/sim_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string BIN = VEK_BIN_DIR;
const std::string TARGET = VEK_TARGET_DIR;
// The terminal shows "\n" as CR LF.
const char* const BREAK_TEXT = "Control-Break detected.  Program aborted.\r\n";

std::string shell_out(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  pclose(p);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// A program on a pseudo-terminal of its own. The test plays the terminal: it answers the cursor
// position queries and types what the case says.
struct PtyRun {
  int master = -1;
  pid_t pid = -1;
  std::string slave;
  std::string before;  // `stty -g` before the program started
  std::string output;
  size_t queriesAnswered = 0;
  int status = -1;
  bool timedOut = false;

  PtyRun(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir) {
    winsize ws{25, 80, 0, 0};
    int go[2];
    if (pipe(go) != 0) abort();
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      // The program starts once the test has read the terminal's settings.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(125);
      close(go[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      sim_exec(argv);
    }
    slave = ptsname(master);
    close(go[0]);
    before = stty();
    if (write(go[1], "g", 1) != 1) ADD_FAILURE() << "cannot start the program";
    close(go[1]);
  }
  ~PtyRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // The terminal's settings as `stty -g` shows them.
  std::string stty() const { return shell_out("stty -g < " + slave); }

  // Reads what the program writes, answering cursor queries, until marker appears (or for
  // the whole wait when marker is empty); false when it did not.
  bool pump(const std::string& marker, std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (!marker.empty() && output.find(marker) != std::string::npos) return true;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, int(std::min<long>(left.count(), 50))) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return !marker.empty() && output.find(marker) != std::string::npos;
      output.append(buf, size_t(n));
      while (count_of(output, "\x1b[6n") > queriesAnswered) {
        queriesAnswered++;
        type("\x1b[1;1R");
      }
    }
  }
  void type(const std::string& s) {
    if (write(master, s.data(), s.size()) != ssize_t(s.size())) ADD_FAILURE() << "cannot type";
  }
  // Waits for the program to end, reading its output; kills it after the wait.
  int finish(std::chrono::milliseconds wait = 20s) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (pid > 0) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        timedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        break;
      }
      pump("", 20ms);
    }
    pump("", 50ms);
    return status;
  }
};

// veksim on a socket in a folder of its own.
struct Sim {
  pid_t pid = -1;
  fs::path dir;
  std::string socket;

  bool start() {
    char tmpl[] = "/tmp/vek-hard-sim-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    socket = (dir / "board.sock").string();
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl((BIN + "/veksim").c_str(), "veksim", "--socket", socket.c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500; i++) {
      if (connectable()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool connectable() const {
    int fd = connect_to(socket);
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  static int connect_to(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
    return fd;
  }
  void kill_now() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Sim() {
    kill_now();
    if (!dir.empty()) fs::remove_all(dir);
  }
  // A fresh client's handshake: 'M' and 'T' answered 'g' and 't' within a second.
  bool handshake_works() const {
    int fd = connect_to(socket);
    if (fd < 0) return false;
    const uint8_t msg[] = {'X', 'M', 'X', 'T'};
    bool ok = write(fd, msg, sizeof msg) == ssize_t(sizeof msg);
    uint8_t got[2] = {};
    size_t have = 0;
    while (ok && have < 2) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      ssize_t n = read(fd, got + have, 2 - have);
      if (n <= 0) break;
      have += size_t(n);
    }
    close(fd);
    return have == 2 && got[0] == 'g' && got[1] == 't';
  }
};

// Stands between a program and the simulator and pulls the cable after the program's first
// `cut` messages have gone through: both connections are closed, so the program loses its link
// and the simulator loses its client in the middle of whatever was going on.
struct CablePuller {
  std::string path;
  std::string simSocket;
  size_t cut = 0;
  std::atomic<size_t> passed{0};
  std::atomic<bool> pulled{false};
  std::atomic<bool> stopping{false};
  int listenFd = -1;
  std::thread thread;
  fs::path dir;

  void start() {
    char tmpl[] = "/tmp/vek-hard-cut-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    path = (dir / "board.sock").string();
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd, 4) != 0) abort();
    thread = std::thread([this] { serve(); });
  }
  void serve() {
    while (!stopping) {
      pollfd l{listenFd, POLLIN, 0};
      if (poll(&l, 1, 50) <= 0) continue;
      int client = accept(listenFd, nullptr, nullptr);
      if (client < 0) continue;
      int sim = Sim::connect_to(simSocket);
      size_t bytesIn = 0;
      while (sim >= 0 && !stopping) {
        pollfd p[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        uint8_t buf[8192];
        if (p[0].revents) {
          ssize_t n = read(client, buf, sizeof buf);
          if (n <= 0) break;
          size_t room = cut * 2 - bytesIn;
          size_t take = std::min(size_t(n), room);
          if (take && write(sim, buf, take) != ssize_t(take)) break;
          bytesIn += take;
          passed = bytesIn / 2;
          if (bytesIn == cut * 2) {
            pulled = true;
            break;
          }
        }
        if (p[1].revents) {
          ssize_t n = read(sim, buf, sizeof buf);
          if (n <= 0 || write(client, buf, size_t(n)) != n) break;
        }
      }
      if (sim >= 0) close(sim);
      close(client);
    }
  }
  ~CablePuller() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) close(listenFd);
    fs::remove_all(dir);
  }
};

class Hardening : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // a program that ends leaves the board servers writing to nobody
    for (const char* p :
         {"tolvan", "veksim", "muraven", "holdrik", "quentor", "zimbel", "vantosh", "festram"})
      if (access((BIN + "/" + p).c_str(), X_OK) != 0) GTEST_SKIP() << p << " is not built";
    char tmpl[] = "/tmp/vek-hard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "home");
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::vector<std::string> env(const std::string& socket) const {
    return {"VEK_BOARD=unix:" + socket, "VEK_HOME=" + (dir / "home").string(), "LC_ALL=C", "TERM=xterm"};
  }
  void write_file(const std::string& name, size_t n) const {
    std::ofstream out(dir / name, std::ios::binary);
    // No 'M' or 'T': the scripted console takes those for the handshake wherever they come.
    for (size_t i = 0; i < n; i++) {
      char c = char(i * 13 + 5);
      out.put(c == 'M' || c == 'T' ? '.' : c);
    }
  }
};

struct Job {
  const char* name;
  std::vector<std::string> argv;  // program name first, without its folder
  const char* typed;              // typed at the monitor's prompt ("" for a tool)
  bool runsAProgram;              // it starts a console program (its stream may be cut)
};

// The link dies at many points of every kind of frame and of terminal mode. Each time the
// program prints one "ERROR:  ..." line, leaves the terminal as it found it and ends with
// status 1 at once; and the simulator takes the next client's handshake at once.
TEST_F(Hardening, CablePulledAnywhereIsOneErrorAndStatus1) {
  const bool havePrograms = fs::exists(TARGET + "/hello.cpe") && fs::exists(TARGET + "/pollwait.cpe");
  write_file("image.bin", 20000);
  const std::vector<Job> jobs = [&] {
    std::vector<Job> j = {
        {"download frame", {"muraven", "image.bin", "80010000"}, "", false},
        {"upload frame", {"holdrik", "dump.bin", "80010000", "6000"}, "", false},
        {"execute frame and terminal mode", {"festram", "bfc00200"}, "", true},
        {"monitor memory commands",
         {"tolvan"},
         "M 80010000 100\rL image.bin 80010000\rS out.bin 80010000 4000\rX\r",
         false},
        {"monitor fill and search results",
         {"tolvan"},
         "F 80010000 100 1234\r& 80010000 100 1234\rK\r~\rX\r",
         false},
    };
    if (havePrograms) {
      for (const char* f : {"hello.cpe", "pollwait.cpe", "hello.exe"})
        fs::copy_file(TARGET + "/" + f, dir / f);
      j.push_back({"CPE frame and terminal mode", {"quentor", "pollwait.cpe"}, "", true});
      j.push_back({"CPE frame and start", {"zimbel", "hello.cpe"}, "", true});
      j.push_back({"EXE download and terminal mode", {"vantosh", "hello.exe"}, "", true});
      j.push_back({"monitor CPE load and go", {"tolvan"}, "^ pollwait\rG\r", true});
    }
    return j;
  }();
  Sim sim;
  ASSERT_TRUE(sim.start()) << "veksim does not listen";
  const size_t cuts[] = {1, 2, 3, 5, 9, 12, 40, 300, 3000, 12000};
  for (const Job& job : jobs) {
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::string(job.name) + ", cable pulled after " + std::to_string(cut) + " messages");
      CablePuller cable;
      cable.simSocket = sim.socket;
      cable.cut = cut;
      cable.start();
      std::vector<std::string> argv = job.argv;
      argv[0] = BIN + "/" + argv[0];
      PtyRun run(argv, env(cable.path), dir);
      const std::string& before = run.before;
      if (*job.typed) {
        run.pump("", 300ms);
        run.type(job.typed);
      }
      run.finish(20s);
      ASSERT_FALSE(run.timedOut) << "the program hung:\n" << run.output;
      EXPECT_EQ(run.stty(), before) << "the terminal's settings changed";
      if (!cable.pulled) {
        // The job ended before the cut: a run that went well.
        EXPECT_EQ(run.status, 0) << run.output;
        continue;
      }
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_EQ(count_of(run.output, "ERROR:  "), 1u) << run.output;
      EXPECT_NE(run.output.find("ERROR:  Lost the connection to the board"), std::string::npos) << run.output;
      if (!job.runsAProgram) {
        EXPECT_TRUE(sim.handshake_works()) << "the simulator dropped the half frame and waits for a command";
      }
    }
  }
}

// The simulator killed outright in the middle of a long transfer and of terminal mode.
TEST_F(Hardening, SimulatorKilledInTheMiddle) {
  write_file("big.bin", 0x180000);
  const std::vector<Job> jobs = {
      {"long download", {"muraven", "big.bin", "80010000"}, "", false},
      {"long upload", {"holdrik", "dump.bin", "80000000", "1F0000"}, "", false},
      {"monitor waiting in terminal mode", {"tolvan"}, "A 80010000\rj 80010000\rnop\r\rG 80010000\r", true},
  };
  for (const Job& job : jobs) {
    for (auto delay : {30ms, 150ms, 400ms}) {
      SCOPED_TRACE(std::string(job.name) + ", killed after " + std::to_string(delay.count()) + " ms");
      Sim sim;
      ASSERT_TRUE(sim.start());
      std::vector<std::string> argv = job.argv;
      argv[0] = BIN + "/" + argv[0];
      PtyRun run(argv, env(sim.socket), dir);
      const std::string& before = run.before;
      if (*job.typed) {
        run.pump("", 300ms);
        run.type(job.typed);
        ASSERT_TRUE(run.pump("Terminal mode started.", 10s)) << run.output;
      }
      run.pump("", delay);
      sim.kill_now();
      run.finish(20s);
      ASSERT_FALSE(run.timedOut) << run.output;
      EXPECT_EQ(run.stty(), before);
      if (run.status == 0 && !job.runsAProgram) continue;  // it was done before the kill
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_EQ(count_of(run.output, "ERROR:  "), 1u) << run.output;
    }
  }
}

// Ctrl-C typed, and SIGTERM and SIGHUP sent, in the line editor, during a transfer and in
// terminal mode: the terminal's settings and cursor shape come back, the board gets the idle
// write, the message is printed and the status is 130.
TEST_F(Hardening, BreakSignalsRestoreTheTerminalAndQuietTheBoard) {
  write_file("big.bin", 0x100000);
  struct Place {
    const char* name;
    const char* typed;  // brings the monitor there
    const char* waitFor;
  };
  // Each place is reached with Insert typed first, so that the cursor shape has been changed.
  const Place places[] = {
      {"line editor", "M 80010000 10\r\x1b[2~", nullptr},  // Insert: the editor changes the shape
      {"transfer", "\x1b[2~L big.bin 80010000\r", "/100000"},
      {"terminal mode", "\x1b[2~G 80010000\r", "Terminal mode started."},
  };
  struct Way {
    const char* name;
    int signal;  // 0: Ctrl-C typed
  };
  const Way ways[] = {{"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Place& place : places) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) + " in the " + place.name);
      BoardServer board;
      // A console that echoes, slowly enough for a transfer to be still going when the signal
      // comes; asked for bytes, it sends 0x00, so a started program never ends.
      board.answer = [n = 0](uint8_t b) mutable {
        if (++n % 1000 == 0) std::this_thread::sleep_for(1ms);
        return board_echo_console(b);
      };
      board.start();
      PtyRun run({BIN + "/tolvan"}, env(board.path), dir);
      const std::string& before = run.before;
      run.pump("", 300ms);
      run.type(place.typed);
      if (place.waitFor) {
        ASSERT_TRUE(run.pump(place.waitFor, 10s)) << run.output;
      }
      run.pump("", 300ms);
      ASSERT_GT(run.pid, 0);
      if (way.signal)
        kill(run.pid, way.signal);
      else
        run.type("\x03");
      run.finish(10s);
      ASSERT_FALSE(run.timedOut) << run.output;
      EXPECT_EQ(run.status, 130) << run.output;
      EXPECT_NE(run.output.find(BREAK_TEXT), std::string::npos) << run.output;
      EXPECT_EQ(run.stty(), before) << "the terminal's settings";
      size_t lastShape = run.output.rfind(" q");
      ASSERT_NE(lastShape, std::string::npos) << "the editor set a cursor shape";
      EXPECT_EQ(run.output.substr(lastShape - 3, 5), "\x1b[0 q") << "the terminal's own shape is back last";
      // The server may still be reading what the program sent before it ended.
      std::vector<BoardMessage> log = board.messages();
      for (int i = 0; i < 100 && (log.empty() || log.back() != BoardMessage{false, 0x00}); i++) {
        std::this_thread::sleep_for(10ms);
        log = board.messages();
      }
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), (BoardMessage{false, 0x00})) << "the idle write is the last message";
    }
  }
}

}  // namespace
