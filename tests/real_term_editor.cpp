// The line editor on a real pseudo-terminal, with a small terminal on the other side: keys
// typed ahead of the editor's question must all arrive, the line must show right on screens
// narrower and wider than 80 columns, and a terminal that never answers the cursor question
// must get the same lines.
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
#include "tests/support/temp_dir.h"

namespace {

// Just enough of an xterm: printable bytes with the right margin's pending wrap, CR, LF, BS,
// scrolling, the cursor moves the editor uses (A B C D G H), erasing (K J) and, when
// `answers`, the position report.
struct MiniTerminal {
  int fd = -1;
  int width = 80, height = 24;
  bool answers = true;
  int row = 0, col = 0;
  bool pendingWrap = false;
  std::vector<std::string> screen;
  std::string pending;
  std::string all;
  int queries = 0;

  MiniTerminal(int w, bool answer) : width(w), answers(answer), screen(24, std::string(size_t(w), ' ')) {}

  void line_feed() {
    if (row < height - 1) {
      row++;
    } else {
      screen.erase(screen.begin());
      screen.push_back(std::string(size_t(width), ' '));
    }
  }
  void csi(const std::string& params, char final) {
    int p[2] = {0, 0};
    sscanf(params.c_str(), "%d;%d", &p[0], &p[1]);
    int n = p[0] > 0 ? p[0] : 1;
    pendingWrap = false;
    switch (final) {
      case 'n':
        if (params == "6") {
          queries++;
          if (answers) {
            char reply[32];
            int len = snprintf(reply, sizeof reply, "\x1b[%d;%dR", row + 1, col + 1);
            EXPECT_EQ(write(fd, reply, size_t(len)), len);
          }
        }
        break;
      case 'H':
        row = std::min(height - 1, std::max(0, (p[0] > 0 ? p[0] : 1) - 1));
        col = std::min(width - 1, std::max(0, (p[1] > 0 ? p[1] : 1) - 1));
        break;
      case 'A':
        row = std::max(0, row - n);
        break;
      case 'B':
        row = std::min(height - 1, row + n);
        break;
      case 'C':
        col = std::min(width - 1, col + n);
        break;
      case 'D':
        col = std::max(0, col - n);
        break;
      case 'G':
        col = std::min(width - 1, n - 1);
        break;
      case 'K':
        for (int i = col; i < width; i++) screen[size_t(row)][size_t(i)] = ' ';
        break;
      case 'J':
        for (int r = row; r < height; r++)
          for (int i = r == row ? col : 0; i < width; i++) screen[size_t(r)][size_t(i)] = ' ';
        break;
      default:
        break;
    }
  }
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
        csi(pending.substr(i + 2, j - i - 2), pending[j]);
        i = j + 1;
        continue;
      }
      if (c == '\r') {
        col = 0;
        pendingWrap = false;
      } else if (c == '\n') {
        line_feed();
        pendingWrap = false;
      } else if (c == '\b') {
        if (col > 0) col--;
        pendingWrap = false;
      } else if (c >= 0x20 && c < 0x7F) {
        if (pendingWrap) {
          col = 0;
          line_feed();
          pendingWrap = false;
        }
        screen[size_t(row)][size_t(col)] = char(c);
        if (col == width - 1)
          pendingWrap = true;
        else
          col++;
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
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) n++;
    return n;
  }
  std::string row_text(int r) const {
    std::string s = screen[size_t(r)];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string rows() const {
    std::string out;
    for (int r = 0; r < height; r++) out += "|" + row_text(r) + "\n";
    return out;
  }
};

// Runs `lines` edit_line calls in a child on a pseudo-terminal of the given width, each after
// the prompt "VEK> ". The results go down a pipe as LINE<code>[<text>], so that the screen
// holds only what the editor drew. The keys are typed all at once as soon as the editor has
// put the terminal in raw mode (its first question).
struct EditorChild {
  pid_t pid = -1;
  int results = -1;
  std::string lines;                 // what came down the pipe
  TempDir home{"vek-editor-home-"};  // the macro file that Ctrl-D (the line X) writes
  MiniTerminal term;
  EditorChild(int width, bool answers, int count, const char* before = "") : term(width, answers) {
    int master = -1;
    int fds[2];
    if (pipe(fds) != 0) abort();
    winsize ws{24, uint16_t(width), 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      close(fds[0]);
      setenv("VEK_HOME", home.path.c_str(), 1);
      platform_init(nullptr);
      fputs(before, stdout);
      for (int i = 0; i < count; i++) {
        fputs("VEK> ", stdout);
        char buf[80];
        int r = edit_line(buf);
        dprintf(fds[1], "LINE%d[%s]\n", r, buf);
        if (r == EDIT_END) break;
      }
      fflush(stdout);
      _exit(0);
    }
    close(fds[1]);
    results = fds[0];
    term.fd = master;
  }
  ~EditorChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(term.fd);
    close(results);
  }
  bool type(const std::string& keys) {
    if (!term.run_until("\x1b[6n")) return false;
    return write(term.fd, keys.data(), keys.size()) == ssize_t(keys.size());
  }
  // Reads the terminal and the results until the child has ended; true when it ended well.
  bool finish() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool pipeOpen = true;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{term.fd, POLLIN, 0}, {results, POLLIN, 0}};
      poll(p, 2, 20);
      char buf[1024];
      if (p[0].revents & POLLIN) {
        ssize_t n = read(term.fd, buf, sizeof buf);
        if (n > 0) term.feed(buf, size_t(n));
      }
      if (pipeOpen && (p[1].revents & (POLLIN | POLLHUP))) {
        ssize_t n = read(results, buf, sizeof buf);
        if (n > 0)
          lines.append(buf, size_t(n));
        else
          pipeOpen = false;
      }
      if (!pipeOpen && !(p[0].revents & POLLIN)) break;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    pid = -1;
    return !pipeOpen && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", DEL = "\x1b[3~", F1 = "\x1bOP";

TEST(RealTerminalEditor, KeysTypedAheadOfTheCursorQueriesAllArrive) {
  EditorChild c(80, true, 3);
  std::string keys = "M 8001000" + LEFT + LEFT + LEFT + "xx" + RIGHT + "\x7f\r";  // edits in the middle
  keys += "abc" + UP;                                                             // Up recalls the last line
  for (int i = 0; i < 8; i++) keys += LEFT;
  keys += DEL + "\r";             // and Delete edits it
  keys += "fkey2 R\rq\x1bOQ!\r";  // a macro, defined and used
  ASSERT_TRUE(c.type(keys));
  ASSERT_TRUE(c.finish()) << c.term.all;
  EXPECT_EQ(c.lines, "LINE0[M 8001xx00]\nLINE0[M 001xx00]\nLINE0[!R]\n");
  MiniTerminal& t = c.term;
  EXPECT_EQ(t.row_text(0), "VEK> M 8001xx00") << t.rows();
  EXPECT_EQ(t.row_text(1), "VEK> M 001xx00") << t.rows();
  EXPECT_EQ(t.row_text(2), "VEK> !R") << t.rows();
  EXPECT_EQ(t.queries, 3) << "one question for each line";
}

// The same keys on a narrow and a wide screen, on a terminal that answers and on one that
// never does: the lines returned and the rows shown must be the same.
TEST(RealTerminalEditor, LinesShowRightOnNarrowAndWideScreensWithOrWithoutAnswers) {
  const std::string digits70 =
      "0123456789abcdefghij0123456789ABCDEFGHIJ0123456789klmnopqrst0123456789";  // 70 characters
  struct Step {
    const char* what;
    std::string keys;
    std::string line;  // returned and left on the screen
  };
  const std::string tenLeft = LEFT + LEFT + LEFT + LEFT + LEFT + LEFT + LEFT + LEFT + LEFT + LEFT;
  const Step steps[] = {
      {"a full line wraps at 60", digits70 + "\r", digits70},
      {"recalled, then cleared by Esc", UP + "\x1b" + "M 80010000\r", "M 80010000"},
      {"left over the wrap, delete there", digits70.substr(0, 60) + tenLeft + DEL + "\r",
       digits70.substr(0, 50) + digits70.substr(51, 9)},
      {"a long line replaced by a macro", "fkey1 D 0\r" + digits70.substr(0, 66) + F1 + "\r", "D 0"},
      {"Up over a long line recalls a short one", digits70.substr(0, 64) + UP + "\r", "D 0"},
      {"Ctrl-W twice, Ctrl-A, Ctrl-E", "first second third\x17\x17\x01[\x05]\r", "[first ]"},
      {"Ctrl-K, Ctrl-A, Ctrl-U", "abcdef" + LEFT + LEFT + LEFT + "\x0b\x01" + RIGHT + "\x15Z\r", "Zbc"},
      {"Ctrl-D on an empty line", "\x04", "X"},
  };
  std::string keys, results;
  for (const Step& s : steps) {
    keys += s.keys;
    results += std::string(s.line == "X" ? "LINE2[" : "LINE0[") + s.line + "]\n";
  }
  const int count = int(std::size(steps));
  for (int width : {60, 132}) {
    for (bool answers : {true, false}) {
      SCOPED_TRACE(std::to_string(width) + " columns, " + (answers ? "answering" : "silent"));
      EditorChild c(width, answers, count, "the banner\nand a line\n");
      ASSERT_TRUE(c.type(keys));
      ASSERT_TRUE(c.finish()) << c.term.all;
      EXPECT_EQ(c.lines, results);
      MiniTerminal& t = c.term;
      EXPECT_EQ(t.queries, answers ? count : 1) << "one question a line, none after no answer";
      // Every line as it was entered, wrapped at the margin, and nothing left of what the
      // editing rubbed out.
      std::vector<std::string> want = {"the banner", "and a line"};
      for (const Step& s : steps) {
        std::string shown = "VEK> " + s.line;
        for (size_t at = 0; at < shown.size(); at += size_t(width))
          want.push_back(shown.substr(at, size_t(width)));
      }
      want.push_back("VEK>");  // the next prompt is not there, but the row after the last line is
      want.back() = "";
      std::vector<std::string> got;
      for (size_t r = 0; r < want.size(); r++) got.push_back(t.row_text(int(r)));
      EXPECT_EQ(got, want) << t.rows();
    }
  }
}

}  // namespace
