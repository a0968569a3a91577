// The console kernel's file-call trace: one record after the 0xAF byte, printed as one line.
#include <cstdio>

#include "link/link.h"
#include "link/terminal.h"

namespace {

constexpr size_t FIELD_SIZE = 32;  // a field keeps at most 31 characters

// Takes one field from the link up to its blank; characters beyond the buffer are taken and
// dropped.
void read_field(char (&field)[FIELD_SIZE]) {
  size_t n = 0;
  for (;;) {
    uint8_t b = link_xfer(0x00);
    if (b == TRACE_FIELD_END) break;
    if (n < FIELD_SIZE - 1) field[n++] = char(b);
  }
  field[n] = '\0';
}

}  // namespace

void kernel_trace_record() {
  const uint8_t function = link_xfer(0x00);
  if (function < TRACE_OPEN || function > TRACE_CLOSE) return;
  char f1[FIELD_SIZE], f2[FIELD_SIZE], f3[FIELD_SIZE];
  read_field(f1);
  read_field(f2);
  read_field(f3);
  switch (function) {
    case TRACE_OPEN:
      printf("[b0,32] Open()  - Filename: '%s'  Mode: %s\n", f1, f2);
      break;
    case TRACE_LSEEK:
      printf("[b0,33] Lseek() - Handle: %s  Offset: %s  Flag: %s\n", f1, f2, f3);
      break;
    case TRACE_READ:
      printf("[b0,34] Read()  - Handle: %s  Address: %s  Length: %s\n", f1, f2, f3);
      break;
    case TRACE_WRITE:
      printf("[b0,35] Write() - Handle: %s  Address: %s  Length: %s\n", f1, f2, f3);
      break;
    default:
      printf("[b0,36] Close() - Handle: %s\n", f1);
      break;
  }
}
