// The console firmware: a byte-driven state machine that answers every byte the PC sends
// with one byte (the handshake, the command frames, the terminal stream of a running
// program), and the run control that starts and stops programs between those bytes.
#pragma once
#include <cstdint>
#include <string>

#include "sim/console.h"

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
};
extern Firmware g_fw;

// Power-on: memory cleared, the ROM's and the board's identification texts, the work area's
// defaults (text redirection on, kernel I/O redirection off), no program.
void fw_power_on();
// Fills the ROM texts and the work area's fixed contents again (after a saved state is loaded).
void fw_install_rom();

// One exchange. False when the answer is not ready yet (a running program has to produce the
// next stream byte first): the byte is not taken and must be offered again.
bool fw_exchange(uint8_t in, uint8_t& out);
// A client connected / went away.
void fw_client_attached();
void fw_client_detached();

// True when the CPU has work it can do now.
bool fw_cpu_runnable();
// Runs the program for about budget instructions (less when it stops or has to wait).
void fw_run(uint64_t budget);
// Stops a running program as a breakpoint does (registers into the image).
void fw_stop_program(uint32_t pc);

// Register image transfer, as the execute commands and the stops do it.
void fw_load_registers(uint32_t pc);
void fw_save_registers(uint32_t epc);

// "idle", "running a program at pc 80010000", "stopped at pc 80010010"
std::string fw_status_text();

// The kernel configuration the K command reports.
constexpr uint32_t KERNEL_EVCB = 0x80008000;
constexpr uint32_t KERNEL_TCB = 0x80008800;
constexpr uint32_t KERNEL_SP = 0x8000DFF0;
