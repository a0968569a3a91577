// Test helpers for the simulated console: start veksim on a socket in a temporary folder, and
// a board client that sends pipelined exchanges and reads their answers.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct SimProcess {
  pid_t pid = -1;
  std::string dir;     // a fresh temporary folder (mode 0700)
  std::string socket;  // dir + "/board.sock"
  std::string log;     // veksim's standard output and error
};

// Starts `veksim --socket <dir>/board.sock <extra...>` in the foreground of a child process and
// waits until the socket accepts connections. dir empty: a new temporary folder.
bool sim_start(SimProcess& p, const std::string& veksim, const std::vector<std::string>& extra = {},
               const std::string& dir = "");
// SIGTERM and wait; returns the exit status (or -1).
int sim_stop(SimProcess& p);
// True when the child has ended (status stored).
bool sim_wait_exit(SimProcess& p, int& status, int timeoutMs);

// Runs a program to its end: its standard output and error, and its exit status.
int sim_run_command(const std::vector<std::string>& argv, std::string& output);

int sim_connect_unix(const std::string& path);
int sim_connect_tcp(int port);

struct SimClient {
  int fd = -1;
  explicit SimClient(int f = -1) : fd(f) {}
  ~SimClient();
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;
  bool ok() const { return fd >= 0; }
  void close_now();
  // Sends an exchange for every byte in one write and returns the answers (fewer when the
  // connection ends first).
  std::vector<uint8_t> xfer(const std::vector<uint8_t>& bytes);
  uint8_t xfer1(uint8_t b);
  // Sends raw protocol bytes.
  bool send_raw(const std::vector<uint8_t>& raw);
  // Reads n bytes (fewer when the connection ends first).
  std::vector<uint8_t> recv_exact(size_t n);
  // True when something (or the end) arrives within ms.
  bool readable(int ms);
  // True when the server closed the connection (reads until end or timeout).
  bool closed_by_server(int ms);

  // Frames of the link, with their echoes checked by the caller through the return values.
  std::vector<uint8_t> sync();
  std::vector<uint8_t> download(uint32_t addr, const std::vector<uint8_t>& data);
  std::vector<uint8_t> upload(uint32_t addr, uint32_t len, uint8_t* sum = nullptr);
  void execute(uint8_t cmd, uint32_t pc);
  uint8_t cpe(const std::vector<uint8_t>& file, uint32_t* pc = nullptr);
};

void sim_put32(std::vector<uint8_t>& v, uint32_t x);  // most significant byte first
std::vector<uint8_t> sim_read_file(const std::string& path);
