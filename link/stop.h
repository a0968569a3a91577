// Why a console program stopped, read from the register image the firmware saved: through the
// kernel's exit call (with its status), by an exception (with the signal a Linux host gives a
// MIPS process for it), or at an unsimulated kernel call.
#pragma once
#include <cstddef>
#include <cstdint>

enum class StopCause : uint8_t {
  Exit,        // the kernel's exit call: status holds its argument
  Signal,      // an exception, a break or a hardware breakpoint: signal holds the number
  KernelCall,  // a kernel call the simulated kernel does not serve
  Unknown,     // an image too short to tell
};

struct ProgramStop {
  StopCause cause = StopCause::Unknown;
  int status = 0;        // Exit: the program's exit status (the low byte, as a shell sees it)
  int signal = 0;        // Signal: SIGBUS, SIGILL, ...; KernelCall: SIGSYS
  uint32_t pc = 0;       // the stopping instruction (EPC)
  uint32_t excCode = 0;  // CAUSE bits 2-6
};

// The register image is at least 0xD4 bytes (the firmware's layout: r1..r31 from 0x20, SR at
// 0xC8, CAUSE at 0xCC, EPC at 0xD0).
constexpr size_t STOP_IMAGE_MIN = 0xD4;
ProgramStop classify_stop(const uint8_t* image, size_t n);

// The signal Linux raises for a MIPS exception code (CAUSE bits 2-6); 0 for an interrupt.
int stop_signal_for(uint32_t excCode);
// "Bus error", "Illegal instruction", ...: the host's name of the signal.
const char* stop_signal_name(int signal);
