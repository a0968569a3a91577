// Descriptor helpers shared by the programs, their platform and veksim: writing a whole
// buffer, and connecting to a Unix-domain stream socket (or seeing whether one listens). Inline, so that
// every library that needs them has them without depending on another.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

// Writes n bytes, retrying interrupted writes. Returns how many were written: fewer than n
// only when a write failed (errno tells why). Async-signal-safe.
inline size_t fd_write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += size_t(w);
  }
  return done;
}

// Connects a new close-on-exec stream socket to the Unix-domain socket at path. Returns the
// descriptor, or -1 with errno set (ENAMETOOLONG for a path longer than a socket address
// holds).
inline int fd_connect_unix(const std::string& path) {
  sockaddr_un a{};
  if (path.size() >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Whether something listens on the Unix-domain socket at path (a connection made and closed).
inline bool fd_can_connect(const std::string& path) {
  int fd = fd_connect_unix(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
