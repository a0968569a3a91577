// The terminal: keys in raw mode decoded into PC key codes, the cursor by escape sequences,
// the bell, the console, and the shell with the terminal in its normal mode.
#include "platform/linux/term.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/fd_io.h"
#include "platform/keys.h"
#include "platform/platform.h"

namespace {

constexpr int ESC_WAIT_MS = 50;  // a lone ESC: nothing more within this time
// How long the terminal may take to report the cursor. A terminal that does not answer
// (expect, an editor's shell buffer, a serial line) costs this once, and is not asked again.
constexpr int CURSOR_REPLY_MS = 100;

struct TermState {
  int inTty = -1;   // standard input is a terminal (-1: not asked yet)
  int outTty = -1;  // standard output is a terminal
  bool haveOriginal = false;
  termios original{};
  termios raw{};
  bool rawWanted = false;  // raw mode entered once; kept until exit
  volatile sig_atomic_t rawActive = 0;
  volatile sig_atomic_t shapeChanged = 0;
  volatile sig_atomic_t shapeCode = 0;  // '1' block, '3' underline, 0 none set
  std::deque<uint8_t> pending;          // bytes read from the terminal, not yet decoded
  int pendingScan = -1;                 // the second half of an extended key
  bool eof = false;
  bool cursorSilent = false;  // the terminal did not answer a cursor query
  int ttyFd = -2;             // /dev/tty for console_write (-1: none)
  // The column that what standard output has written leaves the cursor in, counted without
  // wrapping (screen width applied when it is read), and the state of an escape sequence
  // that a write left half done.
  int outCol = 0;
  int escState = 0;  // 0 text, 1 after ESC, 2 inside CSI
  std::string csi;   // the parameter bytes of the CSI being read
};
TermState s;

bool in_tty() {
  if (s.inTty < 0) s.inTty = isatty(0) ? 1 : 0;
  return s.inTty == 1;
}

bool out_tty() {
  if (s.outTty < 0) s.outTty = isatty(1) ? 1 : 0;
  return s.outTty == 1;
}

void write_raw(int fd, const char* p, size_t n) { fd_write_all(fd, p, n); }

// Async-signal-safe: the terminal as it was found.
void restore_now() {
  if (s.rawActive && s.haveOriginal) {
    tcsetattr(0, TCSADRAIN, &s.original);
    s.rawActive = 0;
  }
  if (s.shapeChanged) write_raw(1, "\x1b[0 q", 5);
}

// Async-signal-safe: raw mode and the last cursor shape again, after a stop or the shell.
void reapply_now() {
  if (s.rawWanted && !s.rawActive) {
    if (tcsetattr(0, TCSADRAIN, &s.raw) == 0) s.rawActive = 1;
  }
  if (s.shapeChanged && s.shapeCode) {
    char seq[] = "\x1b[1 q";
    seq[2] = char(s.shapeCode);
    write_raw(1, seq, 5);
  }
}

void record_original() {
  if (!s.haveOriginal && in_tty() && tcgetattr(0, &s.original) == 0) s.haveOriginal = true;
}

void enter_raw() {
  if (!in_tty() || s.rawActive) return;
  record_original();
  if (!s.haveOriginal) return;
  s.raw = s.original;
  // No echo, no line editing; ISIG stays so Ctrl-C still signals, output processing stays.
  s.raw.c_lflag &= tcflag_t(~(ICANON | ECHO | ECHONL | IEXTEN));
  s.raw.c_cc[VMIN] = 1;
  s.raw.c_cc[VTIME] = 0;
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead are kept.
  if (tcsetattr(0, TCSADRAIN, &s.raw) == 0) {
    s.rawActive = 1;
    s.rawWanted = true;
  }
}

void on_stop(int) {
  int savedErrno = errno;
  restore_now();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction me {};
  me.sa_handler = on_stop;
  sigemptyset(&me.sa_mask);
  me.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &me, nullptr);
  errno = savedErrno;
}

void on_continue(int) {
  int savedErrno = errno;
  // Only a foreground process may set the terminal; in the background it waits for fg.
  if (tcgetpgrp(0) == getpgrp()) reapply_now();
  errno = savedErrno;
}

void restore_at_exit() {
  fflush(stdout);
  restore_now();
}

// Reads what the terminal has within timeoutMs (-1: wait for it). False when nothing came.
bool fill(int timeoutMs) {
  if (s.eof) return false;
  pollfd p{0, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  if (r < 0 && errno == EINTR) return false;
  if (r <= 0) {
    if (r < 0) s.eof = true;
    return false;
  }
  uint8_t buf[256];
  ssize_t n = read(0, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {
    s.eof = true;
    return false;
  }
  s.pending.insert(s.pending.end(), buf, buf + n);
  return true;
}

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Finds and removes a cursor report ESC [ row ; col R among the queued bytes.
bool take_cursor_reply(int& row, int& col) {
  size_t n = s.pending.size();
  for (size_t i = 0; i + 5 < n + 1; i++) {
    if (s.pending[i] != 0x1B || i + 1 >= n || s.pending[i + 1] != '[') continue;
    size_t j = i + 2;
    int v[2] = {0, 0};
    bool ok = true;
    for (int part = 0; part < 2 && ok; part++) {
      size_t digits = 0;
      while (j < n && s.pending[j] >= '0' && s.pending[j] <= '9' && digits < 5) {
        v[part] = v[part] * 10 + (s.pending[j] - '0');
        j++;
        digits++;
      }
      char want = part == 0 ? ';' : 'R';
      ok = digits > 0 && j < n && s.pending[j] == want;
      j++;
    }
    if (!ok) continue;
    s.pending.erase(s.pending.begin() + long(i), s.pending.begin() + long(j));
    row = v[0] - 1;
    col = v[1] - 1;
    return true;
  }
  return false;
}

int read_script_key() {
  int c = getc(stdin);
  if (c == EOF) return -1;
  if (c == '\r') {
    int next = getc(stdin);
    if (next != '\n' && next != EOF) ungetc(next, stdin);
    return 0x0D;
  }
  if (c == '\n') return 0x0D;
  if (c == 0x7F) return 0x08;
  return c;
}

// The column a CSI sequence leaves the cursor in.
void apply_csi(char final) {
  int p[2] = {0, 0};
  int k = 0;
  for (char c : s.csi) {
    if (c == ';') {
      if (++k > 1) break;
    } else if (c >= '0' && c <= '9') {
      p[k] = p[k] * 10 + (c - '0');
    }
  }
  int n = p[0] > 0 ? p[0] : 1;
  switch (final) {
    case 'H':
    case 'f':
      s.outCol = p[1] > 0 ? p[1] - 1 : 0;
      break;
    case 'G':
      s.outCol = n - 1;
      break;
    case 'C':
      s.outCol += n;
      break;
    case 'D':
      s.outCol = s.outCol > n ? s.outCol - n : 0;
      break;
    default:
      break;  // erasing, rows, shapes, queries: the column stays
  }
}

// True when the eight bytes at p are all printable ASCII (0x20-0x7E): one column each.
bool printable8(const char* p) {
  constexpr uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  uint64_t w;
  memcpy(&w, p, 8);
  const uint64_t below = (w - 0x20 * ONES) & ~w & HIGH;  // a byte under 0x20 (with no high bytes)
  const uint64_t del = w ^ (0x7F * ONES);
  const uint64_t isDel = (del - ONES) & ~del & HIGH;
  return !(w & HIGH) && !below && !isDel;
}

}  // namespace

void term_track_output(const char* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (s.escState == 0) {
      // Text up to the next escape, the column kept in a register (data may alias s).
      int col = s.outCol;
      for (; i < n; i++) {
        if (i + 8 <= n && printable8(data + i)) {
          col += 8;
          i += 7;
          continue;
        }
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != 0x7F) {
          col++;  // code page 437 bytes are one column each, however they are encoded
        } else if (c == '\r' || c == '\n') {
          col = 0;
        } else if (c == '\b') {
          col = col > 0 ? col - 1 : 0;
        } else if (c == '\t') {
          col = (col / 8 + 1) * 8;
        } else if (c == 0x1B) {
          break;
        }
      }
      s.outCol = col;
      if (i == n) return;
      s.escState = 1;
      i++;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(data[i++]);
    if (s.escState == 1) {
      s.escState = c == '[' ? 2 : 0;
      s.csi.clear();
    } else if (c >= 0x40 && c <= 0x7E) {
      apply_csi(char(c));
      s.escState = 0;
    } else if (s.csi.size() < 32) {
      s.csi += char(c);
    }
  }
}

void term_setup() {
  record_original();
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (in_tty()) {
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, nullptr);
  }
  static bool registered = false;
  if (!registered) {
    atexit(restore_at_exit);
    registered = true;
  }
}

void platform_restore_terminal() { restore_now(); }

bool input_is_terminal() { return in_tty(); }

bool key_waiting() {
  if (!in_tty()) return false;
  if (s.pendingScan >= 0 || !s.pending.empty()) return true;
  enter_raw();
  pollfd p{0, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int key_read() {
  if (s.pendingScan >= 0) {
    int k = s.pendingScan;
    s.pendingScan = -1;
    return k;
  }
  fflush(stdout);
  if (!in_tty()) return read_script_key();
  enter_raw();
  for (;;) {
    if (!s.pending.empty()) {
      std::vector<uint8_t> bytes(s.pending.begin(), s.pending.end());
      std::array<uint8_t, 2> out;
      int len = 0;
      size_t used = decode_key(bytes.data(), bytes.size(), !s.eof, out, len);
      if (used == 0) {
        // The start of a sequence: wait briefly for the rest.
        if (fill(ESC_WAIT_MS)) continue;
        used = decode_key(bytes.data(), bytes.size(), false, out, len);
      }
      s.pending.erase(s.pending.begin(), s.pending.begin() + long(used));
      if (len == 0) continue;
      if (len == 2) s.pendingScan = out[1];
      return out[0];
    }
    if (s.eof) return -1;
    fill(-1);
  }
}

void keyboard_flush() {
  if (!in_tty()) return;
  tcflush(0, TCIFLUSH);
  s.pending.clear();
  s.pendingScan = -1;
}

bool read_input_line(std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += char(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void cursor_get(int& row, int& col) {
  row = 0;
  col = 0;
  if (!in_tty() || !out_tty()) return;
  fflush(stdout);
  if (!s.cursorSilent) {
    enter_raw();  // the reply must be neither echoed nor held for a line
    write_raw(1, "\x1b[6n", 4);
    long deadline = now_ms() + CURSOR_REPLY_MS;
    for (;;) {
      if (take_cursor_reply(row, col)) {
        s.outCol = col;  // the terminal knows best
        return;
      }
      long left = deadline - now_ms();
      if (left <= 0 || s.eof) break;
      fill(int(left));
    }
    // Not asked again: a late answer arrives as an unknown key sequence and is swallowed.
    s.cursorSilent = true;
  }
  int width = screen_columns();
  row = 0;
  col = width > 0 ? s.outCol % width : s.outCol;
}

void cursor_set(int row, int col) {
  if (!out_tty()) return;
  printf("\x1b[%d;%dH", row + 1, col + 1);
}

void cursor_move(int rows, int col) {
  if (!out_tty()) return;
  if (rows < 0) printf("\x1b[%dA", -rows);
  if (rows > 0) printf("\x1b[%dB", rows);
  fputc('\r', stdout);
  if (col > 0) printf("\x1b[%dC", col);
}

void screen_erase_to_eol() {
  if (!out_tty()) return;
  fputs("\x1b[K", stdout);
}

void cursor_shape(int startLine, int endLine) {
  (void)endLine;
  if (!out_tty()) return;
  // Scan lines 13-14 are the underline of overwrite mode; a shape from the top is a block.
  s.shapeCode = startLine >= 13 ? '3' : '1';
  s.shapeChanged = 1;
  printf("\x1b[%c q", char(s.shapeCode));
  fflush(stdout);
}

int screen_columns() {
  winsize ws{};
  if (!isatty(1) || ioctl(1, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void screen_clear() {
  if (!out_tty()) return;
  fputs("\x1b[2J\x1b[H", stdout);
  fflush(stdout);
}

void beep(unsigned hz, unsigned ms) {
  (void)hz;  // the terminal's bell has its own pitch
  if (!out_tty()) return;
  fputc('\a', stdout);
  fflush(stdout);
  // The speaker's pause, kept short so that typing never lags.
  unsigned pause = ms > 100 ? 100 : ms;
  timespec t{0, long(pause) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void console_write(const char* data, size_t n) {
  fflush(stdout);  // keep the order with what standard output already holds
  if (s.ttyFd == -2) s.ttyFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int fd = s.ttyFd >= 0 ? s.ttyFd : 2;
  if (!g_outputUtf8) {
    write_raw(fd, data, n);
    return;
  }
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80)
      out += char(c);
    else
      out += cp437_utf8(c);
  }
  write_raw(fd, out.data(), out.size());
}

int run_shell() {
  fflush(stdout);
  const char* shell = getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  restore_now();  // the shell gets the terminal in its normal mode
  struct sigaction ignore {
  }, oldInt{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);

  // A pipe closed by exec tells whether the shell could be started.
  int status = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      for (int sig : {SIGINT, SIGTSTP, SIGCONT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
      close(fds[0]);
      execl(shell, shell, static_cast<char*>(nullptr));
      int err = errno;
      write_raw(fds[1], reinterpret_cast<const char*>(&err), sizeof err);
      _exit(127);
    }
    close(fds[1]);
    if (pid > 0) {
      int err = 0;
      ssize_t got;
      while ((got = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
      }
      int wstatus = 0;
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      status = got > 0 ? -1 : 0;
    }
    close(fds[0]);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  reapply_now();
  return status;
}
