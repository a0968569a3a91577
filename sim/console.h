// One simulated console: its memory, its CPU, the terminal stream that carries a running
// program's output and host requests to the PC, and the firmware's and the kernel's state.
// Every part of the simulator takes the console it works on (Console&), so that several
// consoles can live in one process. A Console holds megabytes: keep it on the heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "sim/byte_queue.h"
#include "sim/kernel/pad.h"
#include "sim/kernel/state.h"
#include "sim/machine.h"

// What a started program sends to the PC, in order: the queued bytes, then a run of memory
// (the data of a write), then, while a host request waits for its reply, the reply phase in
// which the PC's bytes are taken and answered with 0x00.
struct LinkStream {
  bool toPc = false;  // the program was started with the stream; else output goes nowhere
  ByteQueue out;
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

enum class FwPhase : uint8_t {
  Idle,        // waiting for a command: only 'M' is answered with other than 0xFF
  SyncM,       // 'M' answered 'g'; 'T' completes the handshake
  Ready,       // handshake done: the next byte is a command
  Args,        // the 32-bit arguments of a frame, each byte echoed
  Download,    // data bytes written to memory
  Upload,      // memory bytes sent for exchanges of 0x00
  UploadSum,   // the sum byte of an upload
  ExecTail,    // the six trailing bytes of an execute frame
  CpeData,     // a CPE load chunk's data
  CpeSum,      // the two checksum bytes after the end marker
  CpeVerdict,  // 'G' or 'B'
  Stream,      // a started program's terminal stream
};

enum class ProgramState : uint8_t { None, Running, Stopped };

// The firmware's byte-driven state machine and its record of the program it runs.
struct Firmware {
  FwPhase phase = FwPhase::Idle;
  uint8_t cmd = 0;
  uint32_t args[3]{};
  unsigned argBytes = 0, argsWanted = 0;
  uint32_t pos = 0;  // bytes done in a data phase
  uint32_t sum = 0;  // upload sum, CPE 12-bit sum
  uint32_t cpeSumSent = 0;
  unsigned tail = 0;

  ProgramState program = ProgramState::None;
  bool streamEnding = false;  // the stop byte is queued: the stream ends once it is taken
  uint32_t stopPc = 0;
  uint32_t savedS8 = 0;      // the s8 word as last saved into the register image
  bool freshClient = false;  // no byte of the connected client handled yet
  uint32_t stops = 0;
  // A run that ends at a vertical blank (`vekrun --frames`): the blanks each program started
  // from now on runs for (0: no limit), the frame count its run ends at, and whether the last
  // program ended so.
  uint64_t frameLimit = 0, frameStopAt = 0;
  bool frameStopped = false;
  // The console's clock at the program's start, and the cycles it ran (from its start to its
  // stop, the fixed costs of its host requests included): what `vekrun --cycles` prints.
  uint64_t programStart = 0, programCycles = 0;
  // For the debugger's history (sim/board/history.cpp): the text the programs have written so
  // far, how much of the text that comes next was shown once already (after going back: it is
  // not sent again), and the host requests made so far.
  uint64_t textBytes = 0, textSkip = 0;
  uint64_t hostCalls = 0;
  bool stopCounted = false;  // the instruction the program stopped at was counted (break, a fault)
};

// The simulated kernel's own state.
struct Kernel {
  PadService pad;  // InitPad/StartPad's buffers
  uint32_t randSeed = 1;
  KernelState st;  // heap, hooks and callbacks of the calls in sim/kernel/
};

struct Console {
  Memory mem;
  Cpu cpu;
  LinkStream stream;
  Firmware fw;
  Kernel kernel;
  // A console lives on pages of its own, which come zero from the system: made with `new
  // Console` (console_make) its memories are zero and untouched until used.
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n);
};

// The stream's soft limit: the CPU runs only while fewer bytes than this wait for the PC.
constexpr size_t STREAM_ROOM = 4096;

// Where a program started with ra = 0 returns to: a ROM stub that calls exit.
constexpr uint32_t ROM_EXIT_STUB = 0xBFC00200;
// The initial stack pointer where the register image holds 0.
constexpr uint32_t DEFAULT_SP = 0x801FFFF0;

// The work area's switches as the PC set them.
bool text_redirect_on(const Console& con);
bool kio_redirect_on(const Console& con);
// Queues bytes for the PC when the stream goes there (dropped otherwise).
void stream_put(Console& con, const void* data, size_t n);
void stream_put_byte(Console& con, uint8_t b);
void stream_put_long(Console& con, uint32_t v);  // most significant byte first
// The program's text output: counted, and queued unless it was shown before (Firmware::textSkip).
void stream_put_text(Console& con, const void* data, size_t n);

// ---- The whole console in one snapshot (sim/snapshot.cpp) ----------------------------------
// Every byte the console is: memory (RAM, scratchpad, ROM, the board's memory, the hardware
// registers), the CPU with COP0 and the GTE, every device behind the registers, the clock, the
// firmware (running or stopped, the terminal stream's queued bytes) and the kernel's state. The
// decoded code is not part of it: a restore forgets it. Two snapshots of one console at one
// moment are byte for byte the same, and a console restored from one runs on exactly as the
// console it was taken from.
struct ConsoleSnapshot {
  std::vector<uint8_t> bytes;
};
// Takes the console into out, reusing out's buffer (a few MiB: keep one and take into it).
void console_snapshot(const Console& con, ConsoleSnapshot& out);
// Makes con the console the snapshot was taken of. False (con unchanged, the reason in *why)
// for bytes that are no snapshot of this build's console: damaged, or of another version or
// layout (a veksim whose console holds other state).
bool console_restore(Console& con, const ConsoleSnapshot& snap, std::string* why = nullptr);
// The snapshot format's version, in every snapshot's header beside a hash of its layout.
constexpr uint32_t SNAPSHOT_VERSION = 2;
