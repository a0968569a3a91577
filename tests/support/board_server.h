// A scripted board server for end-to-end tests: listens on a Unix socket in a thread, speaks
// the board socket protocol, records every message and answers exchanges by a callback. The
// exchanges of terminal mode's run message are recorded one by one, as single exchanges of
// 0x00, so that a recording does not depend on the form the client used.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake/fake_board.h"

struct BoardServer {
  std::string path;                        // the socket
  std::function<uint8_t(uint8_t)> answer;  // answers an exchange (default: echo console)
  std::mutex mutex;
  std::vector<BoardMessage> log;
  std::atomic<int> connections{0};
  std::atomic<int> closed{0};  // connections read to their end
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};  // the thread has begun serving
  int listenFd = -1;
  std::thread thread;
  size_t closeAfter = 0;     // when non-zero, close the connection after this many exchanges
  bool refuseRuns = false;   // close on terminal mode's run message, as a server without it does
  std::atomic<int> runs{0};  // run messages served

  // Starts listening on a fresh socket in a temporary folder; returns once the thread serves,
  // so that a test may fork at once (a thread still starting may hold the allocator's lock).
  void start();
  void stop();
  ~BoardServer() { stop(); }
  std::vector<BoardMessage> messages();
  // The messages once every client so far has been read to the end of its connection (a
  // program's last messages may still be in flight when it has ended); waits at most ms.
  std::vector<BoardMessage> messages_when_closed(int ms = 5000);
  std::vector<uint8_t> sent();  // the bytes of the exchanges only
};

// A console that echoes, answers the handshake and serves uploads of zero bytes: the default.
uint8_t board_echo_console(uint8_t b);
