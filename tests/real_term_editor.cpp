// The line editor on a real pseudo-terminal, with a small terminal on the other side that
// answers the cursor queries: keys typed ahead of the editor's queries must all arrive.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/editor.h"
#include "platform/linux/term.h"
#include "platform/platform.h"

namespace {

// Just enough of a terminal: printable bytes, CR, LF, BS, cursor moves and the position report.
struct MiniTerminal {
  int fd = -1;
  int row = 0, col = 0;
  std::vector<std::string> screen = std::vector<std::string>(24, std::string(80, ' '));
  std::string pending;
  std::string all;

  void feed(const char* data, size_t n) {
    pending.append(data, n);
    all.append(data, n);
    size_t i = 0;
    while (i < pending.size()) {
      unsigned char c = static_cast<unsigned char>(pending[i]);
      if (c == 0x1B) {
        if (i + 1 >= pending.size()) break;
        size_t j = i + 2;
        while (j < pending.size() && !(pending[j] >= 0x40 && pending[j] <= 0x7E)) j++;
        if (j >= pending.size()) break;
        std::string params = pending.substr(i + 2, j - i - 2);
        char final = pending[j];
        if (final == 'n' && params == "6") {
          char reply[32];
          int len = snprintf(reply, sizeof reply, "\x1b[%d;%dR", row + 1, col + 1);
          EXPECT_EQ(write(fd, reply, size_t(len)), len);
        } else if (final == 'H') {
          int r = 1, k = 1;
          sscanf(params.c_str(), "%d;%d", &r, &k);
          row = r - 1;
          col = k - 1;
        }
        i = j + 1;
        continue;
      }
      if (c == '\r') {
        col = 0;
      } else if (c == '\n') {
        if (row < 23) row++;
      } else if (c == '\b') {
        if (col > 0) col--;
      } else if (c >= 0x20 && c < 0x7F) {
        screen[size_t(row)][size_t(col)] = char(c);
        if (++col >= 80) {
          col = 0;
          if (row < 23) row++;
        }
      }
      i++;
    }
    pending.erase(0, i);
  }
  bool run_until(const std::string& marker, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (all.find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[1024];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return all.find(marker) != std::string::npos;
      feed(buf, size_t(n));
    }
    return true;
  }
  std::string row_text(int r) const {
    std::string s = screen[size_t(r)];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

TEST(RealTerminalEditor, KeysTypedAheadOfTheCursorQueriesAllArrive) {
  int master = -1;
  winsize ws{24, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("VEK_HOME", "/nonexistent/vek-test-home", 1);
    term_setup();
    for (int i = 0; i < 3; i++) {
      fputs("> ", stdout);
      char buf[80];
      if (edit_line(buf) != 0) break;
      printf("LINE[%s]\n", buf);
    }
    fflush(stdout);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  MiniTerminal term;
  term.fd = master;
  // The editor's first question means raw mode is on (keys typed earlier meet the
  // terminal's own line editing). From here everything is typed at once, ahead of the
  // queries that the editor makes as it goes.
  ASSERT_TRUE(term.run_until("\x1b[6n", 5000));
  std::string keys = "M 8001000\x1b[D\x1b[D\x1b[Dxx\x1b[C\x7f\r";  // edits in the middle
  keys += "abc\x1b[A";                                             // Up recalls the last line
  for (int i = 0; i < 8; i++) keys += "\x1b[D";
  keys += "\x1b[3~\r";            // and Delete edits it
  keys += "fkey2 R\rq\x1bOQ!\r";  // a macro, defined and used
  ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
  ASSERT_TRUE(term.run_until("LINE[", 5000));
  ASSERT_TRUE(term.run_until("]\r\n> ", 5000));
  ASSERT_TRUE(term.run_until("LINE[", 5000));
  EXPECT_TRUE(term.run_until("LINE[!R]", 5000)) << term.all;
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  size_t first = term.all.find("LINE[");
  EXPECT_EQ(term.all.substr(first, term.all.find(']', first) - first + 1), "LINE[M 8001xx00]") << term.all;
  EXPECT_NE(term.all.find("LINE[M 001xx00]"), std::string::npos) << term.all;
  EXPECT_EQ(term.row_text(0), "> M 8001xx00");
  EXPECT_EQ(term.row_text(2), "> M 001xx00");
  EXPECT_EQ(term.row_text(4), "> !R");
}

}  // namespace
