// The scripted board server: a thread serving the board socket protocol to one client at a time.
#include "tests/support/board_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "link/protocol.h"

uint8_t board_echo_console(uint8_t b) {
  if (b == SYNC_FIRST) return SYNC_FIRST_REPLY;
  if (b == SYNC_SECOND) return SYNC_SECOND_REPLY;
  return b;
}

void BoardServer::start() {
  char dir[] = "/tmp/vek-board-XXXXXX";
  if (!mkdtemp(dir)) abort();
  path = std::string(dir) + "/board.sock";
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd, 8) != 0) abort();
  if (!answer) answer = board_echo_console;
  thread = std::thread([this] {
    while (!stopping) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      connections++;
      size_t exchanges = 0;
      uint8_t buf[8192];
      size_t have = 0;
      bool open = true;
      while (open && !stopping) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        ssize_t k = read(fd, buf + have, sizeof buf - have);
        if (k <= 0) break;
        have += size_t(k);
        std::string out;
        size_t i = 0;
        for (; i + 1 < have; i += 2) {
          uint8_t kind = buf[i], b = buf[i + 1];
          if (kind != SOCKET_EXCHANGE && kind != SOCKET_WRITE) {
            open = false;
            break;
          }
          {
            std::lock_guard<std::mutex> g(mutex);
            log.push_back({kind == SOCKET_EXCHANGE, b});
          }
          if (kind == SOCKET_EXCHANGE) {
            out += char(answer(b));
            if (closeAfter && ++exchanges >= closeAfter) {
              open = false;
              break;
            }
          }
        }
        memmove(buf, buf + i, have - i);
        have -= i;
        // A client that has gone may have sent more before it went (its idle write last): read
        // on to the end of what it sent.
        if (!out.empty() && write(fd, out.data(), out.size()) < 0) continue;
      }
      close(fd);
      closed++;
    }
  });
}

void BoardServer::stop() {
  if (listenFd < 0) return;
  stopping = true;
  if (thread.joinable()) thread.join();
  close(listenFd);
  listenFd = -1;
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

std::vector<BoardMessage> BoardServer::messages() {
  std::lock_guard<std::mutex> g(mutex);
  return log;
}

std::vector<BoardMessage> BoardServer::messages_when_closed(int ms) {
  for (int waited = 0; waited < ms && closed < connections; waited += 10) usleep(10000);
  return messages();
}

std::vector<uint8_t> BoardServer::sent() {
  std::vector<uint8_t> out;
  for (const BoardMessage& m : messages())
    if (m.exchange) out.push_back(m.byte);
  return out;
}
