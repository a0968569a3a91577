// Terminal mode's throughput: a console program printing 8 MiB through printf, started by
// vantosh on the simulated console with its output going to a file. The figure includes the
// simulated kernel's printf, the stream, the board socket and the PC's writes; the start-up
// (handshakes with their spinner frames, the download, the start) is measured on hello and
// taken off. Prints `terminal <MiB/s> MiB/s`, from the best of three runs of each.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_veksim.h"

#ifndef VEK_BIN_DIR
#define VEK_BIN_DIR "build/bin"
#endif
#ifndef VEK_TARGET_DIR
#define VEK_TARGET_DIR "build/target"
#endif

namespace {

constexpr double PRINTED_MIB = 8.0;  // what printmuch prints

// Runs vantosh on the program with standard output into the file; its exit status.
int vantosh(const std::string& socketPath, const std::string& program, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(fd, 1);
    dup2(devnull, 2);
    setenv("VEK_BOARD", ("unix:" + socketPath).c_str(), 1);
    execl(VEK_BIN_DIR "/vantosh", "vantosh", program.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
  const std::string program = VEK_TARGET_DIR "/printmuch.exe";
  if (access(program.c_str(), R_OK) != 0) {
    fprintf(stderr, "bench_terminal: %s is missing (it needs mipsel-linux-gnu-gcc)\n", program.c_str());
    return 0;
  }
  char dir[] = "/tmp/vek-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string sock = std::string(dir) + "/board.sock", out = std::string(dir) + "/out.txt";
  pid_t sim = bench_start_veksim(sock);

  int status = 0;
  auto best_of_three = [&](const std::string& prog) {
    double best = 1e9;
    for (int i = 0; i < 3 && status == 0; i++) {
      double t0 = bench_now();
      status = vantosh(sock, prog, out);
      best = std::min(best, bench_now() - t0);
    }
    return best;
  };
  const double startup = best_of_three(VEK_TARGET_DIR "/hello.exe");
  const double whole_run = best_of_three(program);
  struct stat st {};
  bool whole = stat(out.c_str(), &st) == 0 && double(st.st_size) >= PRINTED_MIB * 1024 * 1024;
  if (status == 0 && whole)
    printf("terminal %.2f MiB/s\n", PRINTED_MIB / (whole_run - startup));
  else
    fprintf(stderr, "bench_terminal: vantosh failed (status %d, %lld bytes)\n", status,
            (long long)st.st_size);

  bench_stop_veksim(sim, dir);
  return 0;
}
