// The terminal layer on a real pseudo-terminal: raw mode set and put back, keys decoded from
// what a terminal sends, the cursor query, the screen sequences, Ctrl-Z and the shell.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/term.h"
#include "platform/platform.h"
#include "tests/support/capture.h"

namespace {

std::string stty_g() {
  FILE* p = popen("stty -g", "r");
  if (!p) return "";
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

void say_mode() {
  termios t;
  tcgetattr(0, &t);
  say("MODE icanon=%d echo=%d isig=%d opost=%d\n", (t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0,
      (t.c_lflag & ISIG) != 0, (t.c_oflag & OPOST) != 0);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A child process on a new pseudo-terminal; the test talks to it through the master side.
struct Pty {
  int master = -1;
  pid_t pid = -1;
  std::string output;

  explicit Pty(const std::function<void()>& child) {
    winsize ws{24, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      child();
      fflush(stdout);
      _exit(0);
    }
  }
  ~Pty() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // Reads until marker has been seen after position `from`; false on timeout.
  bool wait_for(const std::string& marker, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output.find(marker) == std::string::npos) {
      int left =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                  .count());
      if (left <= 0) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[1024];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return output.find(marker) != std::string::npos;
      output.append(buf, size_t(n));
    }
    return true;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  int finish() {
    wait_for("\x04never", 300);  // drain what is left
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The text between two markers of the output.
  std::string between(const std::string& a, const std::string& b) const {
    size_t i = output.find(a);
    if (i == std::string::npos) return "<no " + a + ">";
    i += a.size();
    size_t j = output.find(b, i);
    return j == std::string::npos ? "<no " + b + ">" : output.substr(i, j - i);
  }
};

TEST(RealTerminal, RawModeWhileReadingKeysAndTheSettingsPutBackAtExit) {
  Pty pty([] {
    std::string before = stty_g();
    pid_t run = fork();
    if (run == 0) {
      term_setup();
      say_mode();           // nothing changes before the first key function
      (void)key_waiting();  // raw mode from here on
      say_mode();
      say("READY\n");
      int k = key_read();
      say("KEY %02x\n", k);
      exit(0);  // the exit path puts the terminal back
    }
    int status = 0;
    waitpid(run, &status, 0);
    say("SAME %d\n", stty_g() == before);
  });
  ASSERT_TRUE(pty.wait_for("READY"));
  pty.send("q");
  ASSERT_TRUE(pty.wait_for("SAME"));
  EXPECT_EQ(pty.finish(), 0);
  size_t first = pty.output.find("MODE");
  ASSERT_NE(first, std::string::npos) << pty.output;
  EXPECT_EQ(pty.output.substr(first, 36), "MODE icanon=1 echo=1 isig=1 opost=1\r") << pty.output;
  EXPECT_EQ(pty.between("opost=1\r\n", "READY"), "MODE icanon=0 echo=0 isig=1 opost=1\r\n") << pty.output;
  EXPECT_EQ(pty.between("READY\r\n", "\r\n"), "KEY 71") << "no echo of the key: " << pty.output;
  EXPECT_EQ(pty.between("SAME ", "\r\n"), "1") << pty.output;
}

TEST(RealTerminal, KeysDecodedFromWhatTheTerminalSends) {
  Pty pty([] {
    term_setup();
    (void)key_waiting();
    say("READY\n");
    std::string got;
    for (int k; (k = key_read()) != 'z' && k >= 0;) {
      char hex[16];
      snprintf(hex, sizeof hex, "%02x ", k);
      got += hex;
    }
    say("KEYS %s\n", got.c_str());
  });
  ASSERT_TRUE(pty.wait_for("READY"));
  pty.send("\x1b[A\x1bOPab\x7f\r\x1b[15;2~\x1b[5~\x1b[[E");
  pause_ms(100);
  pty.send("\x1b");  // alone: the Escape key once nothing follows within 50 ms
  pause_ms(250);
  pty.send("\x1b[");  // a sequence in two pieces, close together
  pause_ms(5);
  pty.send("B\x1b[23~\x1b[3~z");
  ASSERT_TRUE(pty.wait_for("KEYS"));
  ASSERT_TRUE(pty.wait_for("\r\n", 1000));
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.between("KEYS ", "\r\n"), "00 48 00 3b 61 62 08 0d 00 3f 00 3f 1b 00 50 00 85 00 53 ")
      << pty.output;
}

TEST(RealTerminal, CursorQueryKeepsTypedAheadKeys) {
  Pty pty([] {
    term_setup();
    (void)key_waiting();
    say("READY\n");
    while (!key_waiting()) pause_ms(5);
    pause_ms(50);  // both typed-ahead keys are there
    int row = -1, col = -1;
    cursor_get(row, col);
    int a = key_read();
    int b = key_read();
    say("POS %d %d KEYS %02x %02x\n", row, col, a, b);
  });
  ASSERT_TRUE(pty.wait_for("READY"));
  pty.send("xy");
  ASSERT_TRUE(pty.wait_for("\x1b[6n"));
  pty.send("\x1b[5;10R");
  ASSERT_TRUE(pty.wait_for("POS"));
  ASSERT_TRUE(pty.wait_for("\r\n", 1000));
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.between("POS ", "\r\n"), "4 9 KEYS 78 79") << pty.output;
}

// Where the terminal does not answer the cursor question, the column is counted from what was
// printed: one a character (code page 437's upper half too), none for DEL and other control
// bytes, CR and LF back to 0, BS one back, tabs to the next multiple of 8, cursor moves obeyed.
TEST(RealTerminal, ColumnCountedFromTheOutputWhereTheTerminalIsSilent) {
  struct Case {
    const char* text;
    int col;
  };
  static const Case cases[] = {
      {"abcdefghijklmnopq", 17},
      {"12345678\n1234", 4},
      {"ab\tc", 9},
      {"abcdefg\x7fhijklmnop", 16},
      {"\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4", 9},
      {"abcdefgh\b\bij", 8},
      {"\b\bab", 2},
      {"xx\x1b[5Gabc", 7},
      {"abcdefghijkl\x1b[3Dz", 10},
      {"a\x01\x02\x03\x04\x05\x06\x07b", 2},
  };
  Pty pty([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    platform_init(nullptr);
    std::string cols;
    for (const Case& c : cases) {
      printf("\r%s", c.text);
      int row = -1, col = -1;
      cursor_get(row, col);
      cols += std::to_string(col) + " ";
    }
    say("\r\nCOLS %s\n", cols.c_str());
  });
  ASSERT_TRUE(pty.wait_for("COLS"));
  ASSERT_TRUE(pty.wait_for("\r\n", 1000));
  EXPECT_EQ(pty.finish(), 0);
  std::string want;
  for (const Case& c : cases) want += std::to_string(c.col) + " ";
  EXPECT_EQ(pty.between("COLS ", "\r\n"), want) << pty.output;
}

TEST(RealTerminal, ScreenSequencesAndTheShapePutBackAtExit) {
  Pty pty([] {
    term_setup();
    say("<");
    cursor_set(2, 4);
    cursor_shape(13, 14);
    cursor_shape(0, 14);
    screen_clear();
    beep(1000, 10);
    say(">");
    exit(0);
  });
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.between("<", ">"), "\x1b[3;5H\x1b[3 q\x1b[1 q\x1b[2J\x1b[H\a") << pty.output;
  EXPECT_EQ(pty.output.substr(pty.output.find('>') + 1), "\x1b[0 q") << pty.output;
}

TEST(RealTerminal, CtrlZRestoresTheTerminalAndContinuingSetsRawAgain) {
  Pty pty([] {
    std::string before = stty_g();
    pid_t run = fork();
    if (run == 0) {
      // A process group of its own in the foreground, as a shell with job control starts it.
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpgrp());
      signal(SIGTTOU, SIG_DFL);
      term_setup();
      cursor_shape(13, 14);
      (void)key_waiting();
      say("READY\n");
      int k = key_read();
      say("KEY %02x\n", k);
      exit(0);
    }
    int status = 0;
    waitpid(run, &status, WUNTRACED);
    std::string stopped = stty_g();
    say("STOPPED %d SAME %d\n", WIFSTOPPED(status), stopped == before);
    kill(run, SIGCONT);
    pause_ms(200);
    say_mode();
    say("GO\n");
    waitpid(run, &status, 0);
    say("END %d\n", stty_g() == before);
  });
  ASSERT_TRUE(pty.wait_for("READY"));
  pty.send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(pty.wait_for("GO"));
  pty.send("k");
  ASSERT_TRUE(pty.wait_for("END"));
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.between("STOPPED ", "\r\n"), "1 SAME 1") << pty.output;
  EXPECT_NE(pty.between("READY", "STOPPED").find("\x1b[0 q"), std::string::npos) << "shape put back";
  EXPECT_EQ(pty.between("SAME 1\r\n", "GO"), "\x1b[3 qMODE icanon=0 echo=0 isig=1 opost=1\r\n") << pty.output;
  EXPECT_EQ(pty.between("GO\r\n", "END"), "KEY 6b\r\n\x1b[0 q") << pty.output;
  EXPECT_EQ(pty.between("END ", "\r\n"), "1") << pty.output;
}

TEST(RealTerminal, ShellRunsWithTheTerminalInItsNormalMode) {
  Pty pty([] {
    std::string before = stty_g();
    say("BEFORE %s\n", before.c_str());
    setenv("SHELL", "/bin/sh", 1);
    setenv("PS1", "$ ", 1);
    term_setup();
    (void)key_waiting();
    say("READY\n");
    int r = run_shell();
    say("SHELL %d\n", r);
    say_mode();
    setenv("SHELL", "/nonexistent/shell", 1);
    say("MISSING %d\n", run_shell());
  });
  ASSERT_TRUE(pty.wait_for("READY"));
  pause_ms(200);
  pty.send("\x03");  // Ctrl-C is the shell's; the program waiting for it ignores it
  pause_ms(100);
  pty.send("stty -g; exit\n");
  ASSERT_TRUE(pty.wait_for("MISSING"));
  ASSERT_TRUE(pty.wait_for("\r\n", 1000));
  EXPECT_EQ(pty.finish(), 0);
  std::string before = pty.between("BEFORE ", "\r\n");
  ASSERT_FALSE(before.empty());
  std::string inShell = pty.between("READY", "SHELL");
  EXPECT_NE(inShell.find(before + "\r\n"), std::string::npos) << pty.output;
  EXPECT_EQ(pty.between("SHELL ", "\r\n"), "0") << pty.output;
  EXPECT_NE(pty.output.find("MODE icanon=0 echo=0 isig=1"), std::string::npos) << "raw again: " << pty.output;
  EXPECT_EQ(pty.between("MISSING ", "\r\n"), "-1") << pty.output;
}

TEST(RealTerminal, ConsoleWriteGoesToTheTerminalInUtf8WhereTheLocaleHasIt) {
  Pty pty([] {
    say("<");
    g_outputUtf8 = true;
    console_write("\xfe\xc4\xdb\xb0 ok\r", 8);
    g_outputUtf8 = false;
    console_write("\xfe.", 2);
    say(">");
  });
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.between("<", ">"), "\u25a0\u2500\u2588\u2591 ok\r\xfe.") << pty.output;
}

// Standard output in a UTF-8 locale: code page 437's upper half as Unicode, ASCII as it is,
// in writes longer than the conversion's 8 KiB, with the upper half at its edges.
TEST(RealTerminal, StandardOutputInUtf8KeepsEveryByteOfLongWrites) {
  const std::string cases[] = {
      std::string(20000, 'a'),                                       // ASCII only, written whole
      std::string(8190, 'b') + "\xc4\xdb" + std::string(9000, 'c'),  // at the buffer's end
      std::string(8189, 'd') + "\xb0",                               // the last byte converted
      [] {
        std::string m;
        for (int i = 0; i < 12000; i++) m += char(i % 3 ? 'x' : 0x80 + i % 128);
        return m;
      }(),
  };
  Pty pty([&cases] {
    setenv("LC_ALL", "C.UTF-8", 1);
    platform_init(nullptr);
    for (const std::string& c : cases) {
      say("<");
      fwrite(c.data(), 1, c.size(), stdout);
      say(">");
    }
    say("END");
  });
  ASSERT_TRUE(pty.wait_for("END", 20000));
  EXPECT_EQ(pty.finish(), 0);
  size_t at = 0;
  for (const std::string& c : cases) {
    std::string want;
    for (char b : c) want += uint8_t(b) < 0x80 ? std::string(1, b) : std::string(cp437_utf8(uint8_t(b)));
    const size_t open = pty.output.find('<', at), close = pty.output.find('>', open);
    ASSERT_NE(close, std::string::npos) << pty.output.substr(at, 200);
    EXPECT_TRUE(pty.output.compare(open + 1, close - open - 1, want) == 0) << c.size() << " bytes written";
    at = close + 1;
  }
}

TEST(RealTerminal, ConsoleWriteWithoutATerminalGoesToStandardError) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    console_write("\xb0\xdb", 2);
    _exit(0);
  }
  close(err[1]);
  char buf[64];
  ssize_t n = read(err[0], buf, sizeof buf);
  close(err[0]);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::string(buf, 2), "\xb0\xdb");
}

// A script on standard input: lines without their CR LF, no keys waiting, nothing flushed.
TEST(RealTerminal, ScriptInputIsReadAsLines) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int bad = 0;
    std::string line;
    if (input_is_terminal()) bad |= 1;
    if (key_waiting()) bad |= 2;
    keyboard_flush();
    if (!read_input_line(line) || line != "first") bad |= 4;
    if (!read_input_line(line) || line != "") bad |= 8;
    if (!read_input_line(line) || line != "last") bad |= 16;
    if (read_input_line(line)) bad |= 32;
    _exit(bad);
  }
  close(in[0]);
  const char script[] = "first\r\n\nlast";
  ASSERT_EQ(write(in[1], script, sizeof script - 1), ssize_t(sizeof script - 1));
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
