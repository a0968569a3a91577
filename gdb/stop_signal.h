// How a stopped program is reported to GDB: the signal for the stop read from the register
// image, or the exit status when the program ended through the kernel's exit call.
#pragma once
#include <cstdint>

// GDB's own signal numbers (the remote protocol's).
constexpr int GDB_SIGINT = 2;
constexpr int GDB_SIGILL = 4;
constexpr int GDB_SIGTRAP = 5;
constexpr int GDB_SIGFPE = 8;
constexpr int GDB_SIGBUS = 10;
constexpr int GDB_SIGSEGV = 11;

struct GdbStop {
  bool exited = false;
  int value = GDB_SIGTRAP;  // the exit status (low 8 bits) or the signal
};
// image: the 256-byte saved-register image of the stopped program. The one place that reads a
// stop from the image: signals are GDB's numbers, not the host's.
GdbStop gdb_stop_from_image(const uint8_t* image);
