// What the link benchmarks share: a clock in seconds, and a veksim of their own started on a
// socket, waited for until it listens, and ended with its folder.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/fd_io.h"

#ifndef VEK_BIN_DIR
#define VEK_BIN_DIR "build/bin"
#endif

inline double bench_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts the built veksim on socketPath, its output to /dev/null; returns once it listens (or
// after five seconds). The child's pid.
inline pid_t bench_start_veksim(const std::string& socketPath) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(VEK_BIN_DIR "/veksim", "veksim", "--socket", socketPath.c_str(), (char*)nullptr);
    _exit(127);
  }
  for (int i = 0; i < 500 && !fd_can_connect(socketPath); i++) usleep(10000);
  return pid;
}

// Ends the veksim of bench_start_veksim and removes its folder with all it holds (the socket,
// veksim's lock files, the benchmark's own output).
inline void bench_stop_veksim(pid_t sim, const char* dir) {
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
