// veksim's board server: the board and control sockets, the clients, and the console run
// between their messages.
#include "sim/board/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "platform/board_path.h"
#include "platform/fd_io.h"
#include "platform/peer.h"
#include "sim/board/firmware.h"
#include "sim/board/history.h"
#include "sim/board/messages.h"
#include "sim/board/png.h"
#include "sim/board/state_file.h"
#include "sim/board/wav.h"
#include "sim/hw/cdrom/disc.h"

namespace {

// Instructions the CPU runs between two looks at the sockets.
constexpr uint64_t SLICE = 2000000;
constexpr size_t READ_CHUNK = 65536;
// How long the console and a run message take turns before the sockets are looked at again.
constexpr long RUN_TURNS_MS = 2;
constexpr size_t MAX_PENDING_OUT = 1 << 20;  // stop reading a client that does not read
constexpr size_t MAX_PENDING_IN = 1 << 20;   // nor one whose messages wait for the console

struct Client {
  int fd = -1;
  bool unixSocket = true;
  pid_t pid = 0;        // the program at the other end (Unix sockets: its credentials)
  std::string program;  // its name, /proc/PID/comm
  std::vector<uint8_t> in;
  size_t inPos = 0;
  std::vector<uint8_t> out;
  size_t outPos = 0;
  BoardServing serving;
};

// A client of the control socket: one request line in, its reply out, then closed. Served
// between the console's slices like the board clients, never waited for.
struct Control {
  int fd = -1;
  std::string in;
  std::string out;
  size_t outPos = 0;
  bool answering = false;  // the line is in; the reply is on its way
  long deadline = 0;       // monotonic ms: a client still here then is given up on
};
constexpr long CONTROL_LINE_MS = 2000;    // for the request line, however slowly it comes
constexpr long CONTROL_REPLY_MS = 10000;  // for the reply (an image, say) to be taken
constexpr size_t CONTROL_LINE_MAX = 4096;
constexpr size_t MAX_CONTROLS = 64;  // more at once are refused

struct Listener {
  int fd = -1;
  bool unixSocket = true;
  std::string path;  // Unix sockets: removed at exit when it is still ours
  ino_t inode = 0;
};

struct Server {
  ServerConfig cfg;
  std::vector<Listener> boards;
  Listener control;
  std::vector<Control> controls;
  std::deque<std::unique_ptr<Client>> clients;  // the first is served, the others wait
  std::unique_ptr<Console> console = console_make();
  int signalFd = -1;  // SIGTERM, SIGINT and SIGHUP, read as the end of the service
  bool quit = false;
  std::string stopStatePath;
  int stopFd = -1;
  FILE* log = nullptr;  // --log FILE
  WavOut audio;         // --audio FILE.wav: the host's file, not console state
  ProgramState loggedProgram = ProgramState::None;
  History history;  // the recent past, for a debugger that goes back (off unless asked for)
};

// One time-stamped line in the log file, where there is one.
void log_event(Server& srv, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_event(Server& srv, const char* fmt, ...) {
  if (!srv.log) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  char stamp[40];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
  fprintf(srv.log, "%s.%03ld ", stamp, ts.tv_nsec / 1000000);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(srv.log, fmt, ap);
  va_end(ap);
  fputc('\n', srv.log);
  fflush(srv.log);
}

std::string client_name(const Client& c) {
  if (!c.unixSocket) return "a TCP client";
  if (c.pid <= 0) return "a client";
  return (c.program.empty() ? std::string("a program") : c.program) + " (pid " + std::to_string(c.pid) + ")";
}

// Logs a program that started or stopped since the last look.
void log_program_change(Server& srv) {
  const Console& con = *srv.console;
  if (con.fw.program == srv.loggedProgram) return;
  srv.loggedProgram = con.fw.program;
  log_event(srv, "console: %s", fw_status_text(con).c_str());
}
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool fill_unix_addr(const std::string& path, sockaddr_un& a, std::string& err) {
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    err = "socket path too long: " + path;
    return false;
  }
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool listen_unix(const std::string& path, Listener& l, std::string& err) {
  if (!board_socket_folder_ready(path, err)) return false;
  sockaddr_un a;
  if (!fill_unix_addr(path, a, err)) return false;
  // Under a lock beside the socket, so that two servers started together do not both decide
  // that the socket is stale.
  int lock = fd_lock_take(path + ".lock");
  auto fail = [&](const std::string& why) {
    err = why;
    if (lock >= 0) close(lock);
    return false;
  };
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
    int fd = fd_connect_unix(path);
    if (fd >= 0) {
      close(fd);
      return fail("another veksim is already running at " + path);
    }
    if (errno != ECONNREFUSED) return fail("cannot examine " + path + ": " + strerror(errno));
    unlink(path.c_str());  // stale: nobody listens there
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + strerror(errno));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    std::string why = "cannot listen at " + path + ": " + strerror(errno);
    close(fd);
    return fail(why);
  }
  chmod(path.c_str(), 0600);
  if (stat(path.c_str(), &st) == 0) l.inode = st.st_ino;
  if (lock >= 0) close(lock);
  set_nonblocking(fd);
  l.fd = fd;
  l.unixSocket = true;
  l.path = path;
  return true;
}

bool split_listen(const std::string& spec, std::string& host, std::string& port) {
  size_t colon = spec.rfind(':');
  if (colon == std::string::npos) {
    host = "";
    port = spec;
  } else {
    host = spec.substr(0, colon);
    port = spec.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  return !port.empty();
}

bool listen_tcp(const std::string& spec, Listener& l, std::string& err) {
  std::string host, port;
  if (!split_listen(spec, host, port)) {
    err = "bad --listen address '" + spec + "' (HOST:PORT)";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    err = "cannot resolve " + spec + ": " + gai_strerror(rc);
    return false;
  }
  err = "cannot listen at " + spec;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 16) == 0) {
      set_nonblocking(fd);
      l.fd = fd;
      l.unixSocket = false;
      freeaddrinfo(res);
      return true;
    }
    err = "cannot listen at " + spec + ": " + strerror(errno);
    close(fd);
  }
  freeaddrinfo(res);
  return false;
}

// Unix-socket peers must be this user.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Who is at the other end of a Unix socket: its pid and program name.
void peer_program(int fd, pid_t& pid, std::string& program) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return;
  pid = cred.pid;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/comm", int(cred.pid));
  if (FILE* f = fopen(path, "r")) {
    char name[64] = {};
    if (fgets(name, sizeof name, f)) {
      program = name;
      while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
    }
    fclose(f);
  }
}

// Closes a listening socket. A Unix socket goes, with its lock file, under that lock: a server
// starting at the same path meanwhile finds either both or neither.
void close_listener(Listener& l) {
  if (l.fd < 0) return;
  const int lock = l.path.empty() ? -1 : fd_lock_take(l.path + ".lock");
  close(l.fd);
  l.fd = -1;
  struct stat st;
  if (!l.path.empty() && stat(l.path.c_str(), &st) == 0 && st.st_ino == l.inode) unlink(l.path.c_str());
  fd_lock_remove(lock, l.path + ".lock");
}

void drop_client(Server& srv, size_t index, const char* why = "left") {
  log_event(srv, "client %s %s", client_name(*srv.clients[index]).c_str(), why);
  close(srv.clients[index]->fd);
  srv.clients.erase(srv.clients.begin() + long(index));
  if (index == 0) {
    fw_client_detached(*srv.console);
    if (!srv.clients.empty()) fw_client_attached(*srv.console);
  }
}

bool process(Console& con, Client& c) { return board_messages(con, c.in, c.inPos, c.out, c.serving); }

// How long the poll may sleep: not past the short wait of a run that has answers.
int poll_timeout(const Console& con, const Server& srv) {
  if (fw_cpu_runnable(con)) return 0;
  if (srv.clients.empty()) return -1;
  return board_run_wait_ms(srv.clients[0]->serving);
}

// Writes what is pending. False when the client is gone.
bool flush(Client& c) {
  while (c.outPos < c.out.size()) {
    ssize_t w = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    c.outPos += size_t(w);
  }
  if (c.outPos == c.out.size()) {
    c.out.clear();
    c.outPos = 0;
  }
  return true;
}

// Reads what the client sent. Returns false at its end or on an error.
bool receive(Client& c) {
  // Read into a buffer of its own: growing the client's by a whole chunk would clear 64 KiB
  // for every few bytes of a run message.
  static uint8_t chunk[READ_CHUNK];
  for (int rounds = 0; rounds < 16; rounds++) {
    ssize_t r = recv(c.fd, chunk, READ_CHUNK, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c.in.insert(c.in.end(), chunk, chunk + r);
    if (size_t(r) < READ_CHUNK) break;
  }
  return true;
}

void accept_board(Server& srv, Listener& l) {
  for (;;) {
    int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (l.unixSocket && !peer_is_us(fd)) {
      close(fd);  // another user's program: refused
      continue;
    }
    std::string why;
    if (!l.unixSocket && !tcp_peer_admitted(fd, srv.cfg.allowRemote, why)) {
      log_event(srv, "refused %s", why.c_str());
      close(fd);
      continue;
    }
    if (!l.unixSocket) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->unixSocket = l.unixSocket;
    if (l.unixSocket) peer_program(fd, c->pid, c->program);
    log_event(srv, "client %s connected%s", client_name(*c).c_str(), srv.clients.empty() ? "" : ", waiting");
    srv.clients.push_back(std::move(c));
    if (srv.clients.size() == 1) fw_client_attached(*srv.console);
  }
}

std::string where(const Server& srv) {
  if (!srv.cfg.socketPath.empty()) return srv.cfg.socketPath;
  return srv.cfg.listenSpec;
}

std::string status_line(const Server& srv) {
  std::string s = "veksim runs at " + where(srv) + " (pid " + std::to_string(getpid()) +
                  "): " + fw_status_text(*srv.console);
  if (srv.clients.empty())
    s += "; no client";
  else
    s += "; a client is connected: " + client_name(*srv.clients[0]);
  if (srv.clients.size() > 1) s += ", " + std::to_string(srv.clients.size() - 1) + " waiting";
  return s + "\n";
}

// The display area as a PNG file's bytes, or a line saying why there is none.
std::string screenshot_reply(const Console& con) {
  DisplayArea a;
  std::vector<uint8_t> rgb = gpu_display_rgb(con.mem.dev.gpu, &a);
  std::vector<uint8_t> png;
  std::string err;
  if (!png_encode_rgb(rgb.data(), a.width, a.height, png, err)) return "no image: " + err + "\n";
  return std::string(png.begin(), png.end());
}

// The whole VRAM as a PNG file's bytes.
std::string vram_reply(const Console& con) {
  std::vector<uint8_t> rgb = gpu_vram_rgb(con.mem.dev.gpu);
  std::vector<uint8_t> png;
  std::string err;
  if (!png_encode_rgb(rgb.data(), VRAM_WIDTH, VRAM_HEIGHT, png, err)) return "no image: " + err + "\n";
  return std::string(png.begin(), png.end());
}

// "frames N" sets the vertical blanks after which each program started from now on is stopped
// (0: none); "frames" tells whether the last program was stopped so.
std::string frames_reply(Console& con, const std::string& line) {
  if (line == "frames") return con.fw.frameStopped ? "frames reached\n" : "frames not reached\n";
  const std::string n = line.substr(7);
  char* end = nullptr;
  unsigned long long v = strtoull(n.c_str(), &end, 10);
  if (n.empty() || !end || *end || n[0] == '-' || v > 1000000000ull) return "bad frame count '" + n + "'\n";
  con.fw.frameLimit = v;
  return "frames " + std::to_string(v) + "\n";
}

std::string pad_reply(Console& con, History& hist, const std::string& names) {
  uint16_t buttons;
  if (!pad_parse_buttons(names.c_str(), &buttons)) {
    std::string all;
    for (const char* n : PAD_BUTTON_NAMES) all += std::string(all.empty() ? "" : ", ") + n;
    return "unknown button in '" + names + "'; the buttons are none or any of " + all + "\n";
  }
  con.mem.dev.sio.buttons = buttons;
  history_pad(hist, con, buttons);
  return "pad holds " + (buttons ? names : std::string("no button")) + "\n";
}

// The console as after power-on (a program, its memory and the history are gone).
std::string reset_reply(Server& srv) {
  fw_power_on(*srv.console);
  history_clear(srv.history);
  log_event(srv, "control: reset");
  return "reset: the console is as after power-on\n";
}

std::string cycles_reply(const Console& con) {
  char buf[96];
  snprintf(buf, sizeof buf, "cycles %llu instructions %llu\n",
           static_cast<unsigned long long>(con.mem.dev.cycles),
           static_cast<unsigned long long>(con.cpu.instructions));
  return buf;
}

// `veksim disc IMAGE|none`: the lid opens on the disc there is, and closes on the new one.
std::string disc_reply(Server& srv, const std::string& path) {
  Console& con = *srv.console;
  std::shared_ptr<const Disc> disc;
  if (path != "none") {
    std::string err;
    disc = disc_open(path, &err);
    if (!disc) {
      log_event(srv, "control: disc refused: %s", err.c_str());
      return "cannot use the disc " + err + "\n";
    }
  }
  con.mem.disc = disc;
  cdrom_swap_disc(con.mem.dev.cdrom, con.mem.dev.irq, disc_id(disc));
  con.cpu.cop0[COP0_CAUSE] = irq_cause(con.cpu.cop0[COP0_CAUSE], con.mem.dev.irq);
  log_event(srv, "control: disc %s", path.c_str());
  return disc ? "disc " + path + " in the drive\n" : std::string("no disc in the drive\n");
}

long monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The reply to one control request; stop is set for the request that ends the service, which
// is answered once the state is saved and the sockets are gone.
std::string control_reply(Server& srv, const std::string& line, bool& stop) {
  stop = false;
  if (line == "status") return status_line(srv);
  if (line == "stop" || line.rfind("stop ", 0) == 0) {
    srv.quit = true;
    srv.stopStatePath = line.size() > 5 ? line.substr(5) : "";
    log_event(srv, "control: stop requested");
    stop = true;
    return "";
  }
  if (line == "screenshot") return screenshot_reply(*srv.console);
  if (line == "vram") return vram_reply(*srv.console);
  if (line == "frames" || line.rfind("frames ", 0) == 0) return frames_reply(*srv.console, line);
  if (line.rfind("pad ", 0) == 0) return pad_reply(*srv.console, srv.history, line.substr(4));
  if (line == "history" || line.rfind("history ", 0) == 0)
    return history_request(srv.history, *srv.console, line);
  if (line == "reset") return reset_reply(srv);
  if (line == "cycles") return cycles_reply(*srv.console);
  if (line == "run-cycles")  // the console cycles of the last program started, for vekrun --cycles
    return "cycles " + std::to_string(fw_program_cycles(*srv.console)) + "\n";
  if (line.rfind("disc ", 0) == 0) return disc_reply(srv, line.substr(5));
  log_event(srv, "control: unknown request '%s'", line.c_str());
  return "unknown request '" + line + "'\n";
}

// Takes the control socket's waiting connections: this user's only, and a bounded number.
void accept_controls(Server& srv) {
  for (;;) {
    int fd = accept4(srv.control.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!peer_is_us(fd) || srv.controls.size() >= MAX_CONTROLS) {
      close(fd);
      continue;
    }
    Control c;
    c.fd = fd;
    c.deadline = monotonic_ms() + CONTROL_LINE_MS;
    srv.controls.push_back(std::move(c));
  }
}

// Moves one control client on by what it has sent or can take now. False when it is done with
// (answered, gone, or handed over as the stop request's).
bool control_step(Server& srv, Control& c) {
  if (!c.answering) {
    char buf[512];
    bool ended = false;
    for (;;) {
      ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (r <= 0) {
        ended = true;  // what came is the request
        break;
      }
      c.in.append(buf, size_t(r));
      if (c.in.find('\n') != std::string::npos || c.in.size() >= CONTROL_LINE_MAX) break;
    }
    if (!ended && c.in.find('\n') == std::string::npos && c.in.size() < CONTROL_LINE_MAX) return true;
    bool stop = false;
    c.out = control_reply(srv, c.in.substr(0, c.in.find('\n')), stop);
    if (stop) {
      srv.stopFd = c.fd;
      c.fd = -1;
      return false;
    }
    c.answering = true;
    c.deadline = monotonic_ms() + CONTROL_REPLY_MS;
  }
  while (c.outPos < c.out.size()) {
    ssize_t w = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (w <= 0) return false;
    c.outPos += size_t(w);
  }
  return false;
}

// Serves the control clients that poll found ready and gives up on those past their time.
void serve_controls(Server& srv, const pollfd* ready) {
  const long now = monotonic_ms();
  size_t kept = 0;
  for (size_t i = 0; i < srv.controls.size(); i++) {
    Control& c = srv.controls[i];
    bool keep = c.deadline > now;
    if (keep && ready[i].revents) keep = control_step(srv, c);
    if (!keep) {
      if (c.fd >= 0) close(c.fd);
      continue;
    }
    if (kept != i) srv.controls[kept] = std::move(c);
    kept++;
  }
  srv.controls.resize(kept);
}

// How long poll may wait before a control client's time runs out (-1: none waits).
int control_wait_ms(const Server& srv) {
  if (srv.controls.empty()) return -1;
  long first = srv.controls[0].deadline;
  for (const Control& c : srv.controls) first = std::min(first, c.deadline);
  const long left = first - monotonic_ms();
  return left > 0 ? int(std::min(left, 60000L)) : 0;
}

}  // namespace

std::string control_path_for(const std::string& socketPath, const std::string& listenSpec) {
  if (!socketPath.empty()) return board_control_path(socketPath);
  std::string def = board_socket_default();
  std::string dir = def.substr(0, def.rfind('/'));
  std::string host, port;
  split_listen(listenSpec, host, port);
  return dir + "/tcp-" + port + ".ctl";
}

bool control_request(const std::string& controlPath, const std::string& line, std::string& reply) {
  int fd = fd_connect_unix(controlPath);
  if (fd < 0) return false;
  std::string msg = line + "\n";
  if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size())) {
    close(fd);
    return false;
  }
  char buf[512];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    reply.append(buf, size_t(r));
  }
  close(fd);
  return true;
}

namespace {

// The end of the service: a running program is stopped as a breakpoint stops it, so the saved
// state holds its registers; then the state is saved and the sockets go. Returns the exit status.
int server_leave(Server& srv) {
  Console& con = *srv.console;
  const ServerConfig& cfg = srv.cfg;
  if (con.fw.program == ProgramState::Running) fw_stop_program(con, cpu_restart_pc(con.cpu));
  std::string saveErr;
  bool saved = true;
  if (!cfg.statePath.empty()) saved = state_save(con, cfg.statePath, saveErr);
  if (!srv.stopStatePath.empty() && srv.stopStatePath != cfg.statePath)
    saved = state_save(con, srv.stopStatePath, saveErr) && saved;
  if (!saved) {
    fprintf(stderr, "veksim: %s\n", saveErr.c_str());
    log_event(srv, "error: %s", saveErr.c_str());
  } else if (!cfg.statePath.empty()) {
    log_event(srv, "state saved to %s", cfg.statePath.c_str());
  }
  const bool audioOk = wav_close(srv.audio, con.mem.dev.spu);  // a failed write was reported
  log_event(srv, "stopped");
  while (!srv.clients.empty()) {
    close(srv.clients.back()->fd);
    srv.clients.pop_back();
  }
  for (Listener& l : srv.boards) close_listener(l);
  close_listener(srv.control);
  for (Control& c : srv.controls) close(c.fd);
  if (srv.stopFd >= 0) {
    std::string reply = saved ? "stopped\n" : "stopped; " + saveErr + "\n";
    ssize_t w = write(srv.stopFd, reply.data(), reply.size());
    (void)w;
    close(srv.stopFd);
  }
  close(srv.signalFd);
  if (cfg.ownFolder && !cfg.socketPath.empty())
    rmdir(cfg.socketPath.substr(0, cfg.socketPath.rfind('/')).c_str());  // fails where anything is left
  return saved && audioOk ? 0 : 1;
}

}  // namespace

namespace {

// The console runs and the served client's run message takes its output. While the program
// fills the stream faster than the run ends, they take turns here without a poll between
// them, for up to RUN_TURNS_MS: nothing the other sockets bring is waited on for longer.
void run_console(Server& srv) {
  Console& con = *srv.console;
  const long start = monotonic_ms();
  for (;;) {
    const bool runWaits = !srv.clients.empty() && srv.clients[0]->serving.runActive;
    bool filled = false;  // the program stopped for the stream to be taken
    if (fw_cpu_runnable(con) || runWaits) {
      if (fw_cpu_runnable(con)) {
        history_run(srv.history, con, SLICE);
        filled = con.fw.program == ProgramState::Running && !fw_cpu_runnable(con);
      }
      wav_take(srv.audio, con.mem.dev.spu);
      if (!srv.clients.empty()) {
        Client& c = *srv.clients[0];
        if (!process(con, c))
          drop_client(srv, 0, "sent a malformed message; dropped");
        else if (!flush(c))
          drop_client(srv, 0);
      }
    }
    log_program_change(srv);
    history_note(srv.history, con);
    if (!filled || srv.clients.empty() || !srv.clients[0]->serving.runActive || !fw_cpu_runnable(con) ||
        monotonic_ms() - start >= RUN_TURNS_MS)
      return;
  }
}

}  // namespace

int server_run(ServerConfig cfg) {
  // The ending signals are taken through a descriptor that the loop polls, so that they end
  // the service between two messages; veksim has no other thread to take them. They are held
  // from the start: one that comes while the sockets are being made ends the service once
  // they are, and it leaves nothing behind.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) {
    fprintf(stderr, "veksim: cannot block the ending signals\n");
    return 1;
  }
  Server srv;
  srv.cfg = cfg;
  Console& con = *srv.console;
  std::string err;
  if (!cfg.discPath.empty()) {
    con.mem.disc = disc_open(cfg.discPath, &err);
    if (!con.mem.disc) {
      fprintf(stderr, "veksim: cannot use the disc %s\n", err.c_str());
      return 1;
    }
  }
  dev_reset(con.mem.dev, cfg.pal, disc_id(con.mem.disc));
  if (!cfg.logPath.empty()) {
    srv.log = fopen(cfg.logPath.c_str(), "a");
    if (!srv.log) {
      fprintf(stderr, "veksim: cannot write the log file %s: %s\n", cfg.logPath.c_str(), strerror(errno));
      return 1;
    }
    setvbuf(srv.log, nullptr, _IOLBF, 0);
  }
  struct LogCloser {
    Server& srv;
    ~LogCloser() {
      if (srv.log) fclose(srv.log);
    }
  } logCloser{srv};

  if (!cfg.statePath.empty() && access(cfg.statePath.c_str(), F_OK) == 0 &&
      !state_load(con, cfg.statePath, err)) {
    fprintf(stderr, "veksim: %s\n", err.c_str());
    log_event(srv, "error: %s", err.c_str());
    return 1;
  }
  srv.loggedProgram = con.fw.program;

  auto give_up = [&](const std::string& why) {
    fprintf(stderr, "veksim: %s\n", why.c_str());
    log_event(srv, "error: %s", why.c_str());
    for (Listener& l : srv.boards) close_listener(l);
    close_listener(srv.control);
    return 1;
  };
  if (!cfg.socketPath.empty()) {
    Listener l;
    if (!listen_unix(cfg.socketPath, l, err)) return give_up(err);
    srv.boards.push_back(l);
  }
  if (!cfg.listenSpec.empty()) {
    Listener l;
    if (!listen_tcp(cfg.listenSpec, l, err)) return give_up(err);
    srv.boards.push_back(l);
  }
  if (!listen_unix(cfg.controlPath, srv.control, err)) return give_up(err);
  if (!cfg.audioPath.empty() && !wav_open(srv.audio, cfg.audioPath, err)) return give_up(err);

  srv.signalFd = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  if (srv.signalFd < 0) return give_up("signalfd failed");
  signal(SIGPIPE, SIG_IGN);

  if (cfg.background) {
    // The sockets listen already: the caller may connect as soon as this process returns.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return give_up(std::string("cannot detach: ") + strerror(errno));
    if (pid > 0) _exit(0);
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (devnull > 2) close(devnull);
    }
    if (chdir("/") != 0) {
    }
  } else {
    printf("veksim: serving %s\n", where(srv).c_str());
    fflush(stdout);
  }
  log_event(srv, "serving %s (pid %d)", where(srv).c_str(), int(getpid()));
  if (cfg.readyFd >= 0) {
    // Whoever started us may connect now: no need to try until it works.
    fd_write_all(cfg.readyFd, "\n", 1);
    close(cfg.readyFd);
  }

  std::vector<pollfd> fds;
  while (!srv.quit) {
    fds.clear();
    fds.push_back({srv.signalFd, POLLIN, 0});
    fds.push_back({srv.control.fd, POLLIN, 0});
    for (const Listener& l : srv.boards) fds.push_back({l.fd, POLLIN, 0});
    size_t clientBase = fds.size();
    for (size_t i = 0; i < srv.clients.size(); i++) {
      const Client& c = *srv.clients[i];
      short ev = 0;
      if (i == 0) {
        if (c.out.size() - c.outPos < MAX_PENDING_OUT && c.in.size() - c.inPos < MAX_PENDING_IN) ev |= POLLIN;
        if (c.outPos < c.out.size()) ev |= POLLOUT;
      }
      fds.push_back({c.fd, ev, 0});
    }
    const size_t controlBase = fds.size();
    for (const Control& c : srv.controls) fds.push_back({c.fd, short(c.answering ? POLLOUT : POLLIN), 0});
    int timeout = poll_timeout(con, srv);
    const int controlWait = control_wait_ms(srv);
    if (controlWait >= 0 && (timeout < 0 || controlWait < timeout)) timeout = controlWait;
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n < 0)
      for (pollfd& f : fds) f.revents = 0;
    // Control clients move on by what they sent, and those past their time go, also when
    // nothing else is ready.
    serve_controls(srv, fds.data() + controlBase);
    if (srv.quit) break;
    if (n > 0) {
      if (fds[0].revents) {
        signalfd_siginfo info;
        while (read(srv.signalFd, &info, sizeof info) > 0) {
        }
        srv.quit = true;
        break;
      }
      if (fds[1].revents & POLLIN) accept_controls(srv);
      // Waiting clients that hung up leave the queue (from the back, indexes stay valid).
      for (size_t i = srv.clients.size(); i-- > 1;) {
        if (fds[clientBase + i].revents & (POLLHUP | POLLERR)) drop_client(srv, i);
      }
      if (!srv.clients.empty()) {
        Client& c = *srv.clients[0];
        short rev = fds[clientBase].revents;
        bool alive = true;
        if (rev & (POLLIN | POLLHUP | POLLERR)) alive = receive(c);
        if (!process(con, c)) {
          drop_client(srv, 0, "sent a malformed message; dropped");  // its connection ends
        } else if (!flush(c) || !alive) {
          drop_client(srv, 0);
        }
      }
      log_program_change(srv);  // a start command has just been taken
      for (size_t i = 0; i < srv.boards.size(); i++)
        if (fds[2 + i].revents & POLLIN) accept_board(srv, srv.boards[i]);
    }
    run_console(srv);
  }

  return server_leave(srv);
}
