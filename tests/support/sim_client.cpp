// Starting veksim for a test and talking to it as a board client.
#include "tests/support/sim_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/protocol.h"
#include "platform/board_path.h"
#include "platform/fd_io.h"

namespace {

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

}  // namespace

void sim_exec(const std::vector<std::string>& argv) {
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  execv(av[0], av.data());
  _exit(127);
}

void sim_put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int sh = 24; sh >= 0; sh -= 8) v.push_back(uint8_t(x >> sh));
}

std::vector<uint8_t> sim_read_file(const std::string& path) {
  std::vector<uint8_t> d;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  return d;
}

int sim_connect_unix(const std::string& path) { return fd_connect_unix(path); }

int sim_free_port() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(probe);
  return ok ? ntohs(a.sin_port) : -1;
}

int sim_connect_tcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool sim_start(SimProcess& p, const std::string& veksim, const std::vector<std::string>& extra,
               const std::string& dir) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/veksim-test-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    p.dir = tmpl;
  } else {
    p.dir = dir;
  }
  p.socket = p.dir + "/board.sock";
  p.log = p.dir + "/veksim.log";
  std::vector<std::string> args = {veksim, "--socket", p.socket};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int log = open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    sim_exec(args);
  }
  p.pid = pid;
  // Both sockets must answer: the server listens at the board socket before its control socket,
  // and a test may send a control request first. A probe is closed at once, before any byte.
  bool boardAnswered = false;
  for (int i = 0; i < 500; i++) {
    if (!boardAnswered) {
      int fd = sim_connect_unix(p.socket);
      if (fd >= 0) close(fd);
      boardAnswered = fd >= 0;
    }
    int ctl = boardAnswered ? sim_connect_unix(board_control_path(p.socket)) : -1;
    if (ctl >= 0) {
      close(ctl);
      return true;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      p.pid = -1;
      return false;
    }
    usleep(10000);
  }
  return false;
}

bool sim_wait_exit(SimProcess& p, int& status, int timeoutMs) {
  if (p.pid < 0) return true;
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    int st;
    if (waitpid(p.pid, &st, WNOHANG) == p.pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      p.pid = -1;
      return true;
    }
    usleep(10000);
  }
  return false;
}

int sim_stop(SimProcess& p) {
  if (p.pid < 0) return -1;
  kill(p.pid, SIGTERM);
  int status = -1;
  if (!sim_wait_exit(p, status, 10000)) {
    kill(p.pid, SIGKILL);
    sim_wait_exit(p, status, 10000);
    return -1;
  }
  return status;
}

int sim_run_command(const std::vector<std::string>& argv, std::string& output) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    sim_exec(argv);
  }
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) output.append(buf, size_t(n));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

SimClient::~SimClient() { close_now(); }

void SimClient::close_now() {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool SimClient::send_raw(const std::vector<uint8_t>& raw) {
  size_t done = 0;
  while (done < raw.size()) {
    ssize_t w = send(fd, raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

std::vector<uint8_t> SimClient::xfer(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> raw;
  raw.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    raw.push_back(SOCKET_EXCHANGE);
    raw.push_back(b);
  }
  std::vector<uint8_t> out;
  // Send and read in turns so that neither side's buffers fill up.
  size_t sent = 0;
  while (out.size() < bytes.size()) {
    if (sent < raw.size()) {
      size_t chunk = std::min<size_t>(raw.size() - sent, 1 << 16);
      ssize_t w = send(fd, raw.data() + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0)
        sent += size_t(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR)
        break;
    }
    if (!wait_readable(fd, sent < raw.size() ? 1 : 20000)) {
      if (sent < raw.size()) continue;
      break;  // no answer for 20 s: the caller sees the short result
    }
    uint8_t buf[65536];
    ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0) break;
    if (r > 0) out.insert(out.end(), buf, buf + r);
  }
  return out;
}

uint8_t SimClient::xfer1(uint8_t b) {
  std::vector<uint8_t> r = xfer({b});
  return r.empty() ? 0 : r[0];
}

std::vector<uint8_t> SimClient::recv_exact(size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

bool SimClient::readable(int ms) { return wait_readable(fd, ms); }

bool SimClient::closed_by_server(int ms) {
  while (wait_readable(fd, ms)) {
    uint8_t buf[256];
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return true;
  }
  return false;
}

std::vector<uint8_t> SimClient::sync() { return xfer({SYNC_FIRST, SYNC_SECOND}); }

std::vector<uint8_t> SimClient::download(uint32_t addr, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {SYNC_FIRST, SYNC_SECOND, CMD_DOWNLOAD};
  sim_put32(f, addr);
  sim_put32(f, uint32_t(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  return xfer(f);
}

std::vector<uint8_t> SimClient::upload(uint32_t addr, uint32_t len, uint8_t* sum) {
  std::vector<uint8_t> f = {SYNC_FIRST, SYNC_SECOND, CMD_UPLOAD};
  sim_put32(f, addr);
  sim_put32(f, len);
  f.insert(f.end(), size_t(len) + 1, 0);
  std::vector<uint8_t> r = xfer(f);
  if (r.size() != f.size()) return {};
  if (sum) *sum = r.back();
  return std::vector<uint8_t>(r.begin() + 11, r.end() - 1);
}

void SimClient::execute(uint8_t cmd, uint32_t pc) {
  std::vector<uint8_t> f = {SYNC_FIRST, SYNC_SECOND, cmd};
  sim_put32(f, pc);
  sim_put32(f, 0);
  f.insert(f.end(), EXECUTE_TAIL, 0);
  xfer(f);
}

uint8_t SimClient::cpe(const std::vector<uint8_t>& file, uint32_t* pc) {
  std::vector<uint8_t> f = {SYNC_FIRST, SYNC_SECOND, CMD_CPE};
  unsigned sum = 0;
  size_t i = 6;
  auto le = [&](size_t at) {
    return at + 4 <= file.size() ? uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 |
                                       uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24
                                 : 0u;
  };
  while (i < file.size()) {
    uint8_t t = file[i++];
    if (t == 0x03) {
      if (pc) *pc = le(i + 2);
      i += 6;
    } else if (t == 0x01) {
      uint32_t a = le(i), n = le(i + 4);
      i += 8;
      sim_put32(f, a);
      sim_put32(f, n);
      for (uint32_t k = 0; k < n && i < file.size(); k++, i++) {
        f.push_back(file[i]);
        sum = (sum + file[i]) & CPE_SUM_MASK;
      }
    } else {
      break;
    }
  }
  sim_put32(f, CPE_END_ADDRESS);
  sim_put32(f, 0);
  f.push_back(uint8_t(sum >> 8));
  f.push_back(uint8_t(sum));
  f.push_back(0);
  std::vector<uint8_t> r = xfer(f);
  return r.size() == f.size() ? r.back() : 0;
}
