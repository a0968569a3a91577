// The debugger's single step: where a program goes next from the instruction at pc, so that a
// temporary breakpoint can stop it there. The delay slot of a branch runs with its branch.
#pragma once
#include <cstdint>

// Kernel call entries (0xA0, 0xB0, 0xC0 in any segment): a jump there comes back at ra.
bool is_kernel_call_entry(uint32_t pc);

struct NextPcs {
  uint32_t pc[2]{};
  int count = 0;  // 2 only for a coprocessor branch, whose condition the registers do not show
};
// From the instruction word at pc and the registers before it runs.
NextPcs step_next_pcs(uint32_t pc, uint32_t word, const uint32_t (&regs)[32]);

// True when the instruction at pc jumps to a kernel call entry: entry is that entry, returnsTo
// where the call comes back.
bool step_enters_kernel_call(uint32_t pc, uint32_t word, const uint32_t (&regs)[32], uint32_t& entry,
                             uint32_t& returnsTo);
