// Running code that ends the program in a child process, with its output and status.
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

ChildResult run_child(const std::function<void()>& fn) {
  fflush(stdout);
  fflush(stderr);
  char path[] = "/tmp/vek-child-XXXXXX";
  int fd = mkstemp(path);
  ChildResult r;
  if (fd < 0) return r;
  unlink(path);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    stdout = fdopen(1, "w");
    fn();
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(fd);
  return r;
}
