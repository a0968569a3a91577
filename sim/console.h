// The simulated console's state that the firmware and the simulated kernel share: its memory,
// its CPU, and the terminal stream that carries a running program's output and host requests
// to the PC.
#pragma once
#include <cstdint>
#include <deque>

#include "sim/machine.h"

extern Memory g_mem;
extern Cpu g_cpu;

// What a started program sends to the PC, in order: the queued bytes, then a run of memory
// (the data of a write), then, while a host request waits for its reply, the reply phase in
// which the PC's bytes are taken and answered with 0x00.
struct LinkStream {
  bool toPc = false;  // the program was started with the stream; else output goes nowhere
  std::deque<uint8_t> out;
  uint32_t blockAddr = 0;
  uint64_t blockLeft = 0;

  // The host request the program waits on (its request bytes are the tail of the stream).
  bool hostPending = false;
  uint32_t hostCode = 0;
  uint32_t hostPc = 0;       // the address of its break
  uint64_t aheadOfHost = 0;  // stream bytes queued before the request's first byte
  bool hostStarted = false;  // the PC has taken a byte of the request
  uint64_t replyNeed = 0, replyGot = 0;
  uint32_t replyValue = 0;  // the last four reply bytes, most significant first
  uint32_t readBuffer = 0;  // a read's data land here
  uint32_t readLength = 0;
};
extern LinkStream g_stream;

// The stream's soft limit: the CPU runs only while fewer bytes than this wait for the PC.
constexpr size_t STREAM_ROOM = 4096;

// Work-area switches, kept in the board's memory where the PC writes them.
constexpr uint32_t WORK_TEXT_SWITCH = 0x1F008018;
constexpr uint32_t WORK_KIO_SWITCH = 0x1F00801A;
constexpr uint32_t WORK_REGISTER_IMAGE = 0x1F008000;
constexpr uint32_t WORK_PORT_BLOCK_ADDR = 0x1F0080F0;
constexpr uint32_t WORK_RESULT_ADDR = 0x1F00820C;
constexpr uint32_t WORK_KERNEL_CONFIG_ADDR = 0x1F008210;
constexpr uint32_t WORK_INTERFACE_ID_ADDR = 0x1F004020;

// Where a program started with ra = 0 returns to: a ROM stub that calls exit.
constexpr uint32_t ROM_EXIT_STUB = 0xBFC00200;
// The initial stack pointer where the register image holds 0.
constexpr uint32_t DEFAULT_SP = 0x801FFFF0;

bool text_redirect_on();
bool kio_redirect_on();
// Queues bytes for the PC when the stream goes there (dropped otherwise).
void stream_put(const void* data, size_t n);
void stream_put_byte(uint8_t b);
void stream_put_long(uint32_t v);  // most significant byte first
