/* vsyncirq: counts vertical blanks in an interrupt handler queued in the kernel's interrupt chain
   (SysEnqIntRP) and waits for sixty of them in its main loop, timed by root counter 2; prints
   "VSYNC frames ticks". */
#include "vek.h"

#define REG32(a) (*(volatile unsigned*)(a))
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define T2_VALUE REG32(0x1F801120)
#define T2_MODE REG32(0x1F801124)

static volatile unsigned vsyncs, wraps;

/* Runs on the kernel's exception stack for every interrupt: takes the vertical blank and
   counter 2's wraps, acknowledging them. */
static int on_interrupt(void) {
  unsigned s = I_STAT;
  if (s & 1) {
    I_STAT = ~1u;
    vsyncs++;
  }
  if (s & (1u << 6)) {
    I_STAT = ~(1u << 6);
    wraps++;
  }
  return 0;
}

static struct HandlerInfo element = {0, 0, on_interrupt, 0};

int main(void) {
  EnterCriticalSection();
  SysEnqIntRP(0, &element);
  T2_MODE = 0x0260; /* CPU clock / 8, interrupt at FFFFh, repeatedly */
  I_STAT = 0;
  I_MASK = 1u | (1u << 6);
  ExitCriticalSection();
  while (vsyncs < 60) {
  }
  unsigned ticks = wraps * 0x10000 + (T2_VALUE & 0xFFFF);
  I_MASK = 0;
  printf("VSYNC %d %d\n", vsyncs, ticks);
  return 0;
}
