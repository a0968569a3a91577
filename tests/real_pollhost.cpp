// ESC typed at the PC reaches a running console program through pollhost, in the monitor and
// in quentor, each running in a pseudo-terminal on the simulated console.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sim_client.h"
#include "tests/support/temp_dir.h"

namespace {

// A program in a pseudo-terminal: what it shows, what is typed to it. Cursor queries are
// answered so that the line editor can run.
struct PtyProgram {
  pid_t pid = -1;
  int fd = -1;
  std::string screen;

  void start(const std::vector<std::string>& argv, const std::string& cwd) {
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 80;
    pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      sim_exec(argv);
    }
  }
  void pump(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    size_t before = screen.size();
    screen.append(buf, size_t(n));
    for (size_t at = screen.find("\x1b[6n", before > 3 ? before - 3 : 0); at != std::string::npos;
         at = screen.find("\x1b[6n", at + 1))
      type("\x1b[1;1R");
  }
  bool expect(const std::string& text, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (screen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(50);
    }
    return true;
  }
  void type(const std::string& keys) {
    if (write(fd, keys.data(), keys.size()) < 0) return;
  }
  int wait_exit(int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      pump(50);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~PtyProgram() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
};

class PollHost : public testing::Test {
 protected:
  std::string bin = VEK_BIN_DIR, program = std::string(VEK_TARGET_DIR) + "/pollwait.cpe";
  SimProcess sim;
  std::string dir;
  void SetUp() override {
    if (access((bin + "/veksim").c_str(), X_OK) != 0 || access(program.c_str(), R_OK) != 0)
      GTEST_SKIP() << "needs veksim and the cross-compiled console programs";
    ASSERT_TRUE(sim_start(sim, bin + "/veksim")) << sim.log;
    dir = sim.dir;
    setenv("VEK_BOARD", ("unix:" + sim.socket).c_str(), 1);
    setenv("VEK_HOME", dir.c_str(), 1);
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    sim_stop(sim);
    if (!dir.empty()) {
      EXPECT_TRUE(remove_tree(dir));
    }
  }
};

TEST_F(PollHost, EscStopsTheProgramInQuentor) {
  PtyProgram p;
  p.start({bin + "/quentor", program}, dir);
  ASSERT_TRUE(p.expect("Press ESC to stop")) << p.screen;
  p.type("\x1b");
  ASSERT_TRUE(p.expect("Break forced on pollhost()...")) << p.screen;
  ASSERT_TRUE(p.expect("STOPPED after")) << p.screen;
  EXPECT_EQ(p.wait_exit(), 0) << p.screen;
}

TEST_F(PollHost, OtherKeysDoNotStopItEscDoesInTheMonitor) {
  PtyProgram p;
  p.start({bin + "/tolvan"}, dir);
  ASSERT_TRUE(p.expect("VEK> ")) << p.screen;
  p.type("^ " + program + "\r");
  ASSERT_TRUE(p.expect(" - Transfer OK.")) << p.screen;
  ASSERT_TRUE(p.expect("VEK> ", 5)) << p.screen;
  p.screen.clear();
  p.type("G\r");
  ASSERT_TRUE(p.expect("Press ESC to stop")) << p.screen;
  p.type("a");  // read by pollhost and dropped: the program goes on
  usleep(200000);
  p.pump(50);
  EXPECT_EQ(p.screen.find("STOPPED"), std::string::npos) << p.screen;
  p.type("\x1b");
  ASSERT_TRUE(p.expect("Break forced on pollhost()...")) << p.screen;
  ASSERT_TRUE(p.expect("STOPPED after polling")) << p.screen;
  ASSERT_TRUE(p.expect("EPC= $")) << p.screen;  // the registers of the stopped program
  ASSERT_TRUE(p.expect("VEK> ")) << p.screen;
  p.type("X\r");
  EXPECT_EQ(p.wait_exit(), 0) << p.screen;
}

}  // namespace
