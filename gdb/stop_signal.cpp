// The stop of a program as GDB sees it, from EPC, CAUSE and the call registers of the image.
#include "gdb/stop_signal.h"

#include "gdb/regs.h"

GdbStop gdb_stop_from_image(const uint8_t* image) {
  GdbStop s;
  const uint32_t epc = image_word(image, REG_EPC);
  const uint32_t fn = image_word(image, REG_T1);  // t1: the kernel function number
  const uint32_t entry = epc & 0x1FFFFFFF;
  // The kernel stops a program at its call entry for exit (A0:06, A0:3A, B0:38).
  if ((entry == 0xA0 && (fn == 0x06 || fn == 0x3A)) || (entry == 0xB0 && fn == 0x38)) {
    s.exited = true;
    s.value = int(image_word(image, REG_A0) & 0xFF);  // a0: the status
    return s;
  }
  switch ((image_word(image, REG_CAUSE) >> 2) & 31) {
    case 1:  // TLB modification, load, store: no mapping for the address
    case 2:
    case 3:
    case 6:  // bus error on fetch or data: nothing answers at the address
    case 7:
      s.value = GDB_SIGSEGV;
      break;
    case 4:  // address error: misaligned, or kernel space from user mode
    case 5:
      s.value = GDB_SIGBUS;
      break;
    case 10:  // reserved instruction, coprocessor unusable
    case 11:
      s.value = GDB_SIGILL;
      break;
    case 12:  // arithmetic overflow
      s.value = GDB_SIGFPE;
      break;
    default:  // break (software and debug breakpoints), syscall, interrupt
      s.value = GDB_SIGTRAP;
      break;
  }
  return s;
}
