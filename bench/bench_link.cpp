// Link throughput through the simulated console: a 2 MiB download and upload, pipelined and
// byte by byte, and the peak memory of holdrik saving 2 MiB. Prints `name value unit` lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_veksim.h"
#include "image/image.h"
#include "link/link.h"

#ifndef VEK_BIN_DIR
#define VEK_BIN_DIR "build/bin"
#endif

namespace {

// Runs fn with standard output sent to /dev/null (progress lines) and returns its seconds.
template <class F>
double timed_quiet(F fn) {
  fflush(stdout);
  FILE* saved = stdout;
  stdout = fopen("/dev/null", "w");
  double t0 = bench_now();
  fn();
  fflush(stdout);
  double t = bench_now() - t0;
  fclose(stdout);
  stdout = saved;
  return t;
}

void report(const char* name, double value, const char* unit) {
  printf("%s %.2f %s\n", name, value, unit);
  fflush(stdout);
}

}  // namespace

int main() {
  char dir[] = "/tmp/vek-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string sock = std::string(dir) + "/board.sock";
  pid_t sim = bench_start_veksim(sock);
  setenv("VEK_BOARD", ("unix:" + sock).c_str(), 1);
  g_echoPolicy = EchoPolicy::Monitor;

  // The transfers run in a child: the simulator serves one client at a time, and the child's
  // connection closes when it ends, before holdrik connects.
  pid_t transfers = fork();
  if (transfers != 0) {
    waitpid(transfers, nullptr, 0);
  } else {
    const uint32_t big = 2u * 1024 * 1024, small = 128u * 1024;
    std::vector<uint8_t> data(big);
    for (uint32_t i = 0; i < big; i++) data[i] = uint8_t(i * 2654435761u >> 24);
    const uint32_t addr = 0x80000000;

    double sync = 1e9;  // the handshake alone, best of three: excluded from the figures
    for (int i = 0; i < 3; i++) sync = std::min(sync, timed_quiet([] { link_sync(); }));

    for (int bytewise = 0; bytewise < 2; bytewise++) {
      g_linkPipelineDisabled = bytewise;
      uint32_t n = bytewise ? small : big;
      double down = timed_quiet([&] { link_send_block(CMD_DOWNLOAD, addr, n, data.data()); }) - sync;
      FILE* sink = fopen("/dev/null", "wb");
      double up =
          timed_quiet([&] { upload_to_file(CMD_UPLOAD, addr, n, sink, SaveVariant::Monitor); }) - sync;
      fclose(sink);
      double mib = double(n) / (1024.0 * 1024.0);
      report(bytewise ? "download_bytewise" : "download", mib / down, "MiB/s");
      report(bytewise ? "upload_bytewise" : "upload", mib / up, "MiB/s");
    }
    g_linkPipelineDisabled = false;
    link_idle_write();
    fflush(stdout);
    _exit(0);
  }

  // holdrik saving 2 MiB: its peak resident memory.
  std::string out = std::string(dir) + "/dump.bin";
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setsid();  // no controlling terminal: its progress goes to standard error
    execl(VEK_BIN_DIR "/holdrik", "holdrik", out.c_str(), "80000000", "200000", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    report("holdrik_peak_rss", double(ru.ru_maxrss) / 1024.0, "MiB");
  else
    fprintf(stderr, "holdrik failed (status %d)\n", status);

  bench_stop_veksim(sim, dir);
  return 0;
}
