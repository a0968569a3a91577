/* breakdemo: stops at a software breakpoint, then, started again after it, runs a loop whose
   tick function a hardware breakpoint (the monitor's H) or a B can stop. */
#include "vek.h"

volatile int ticks;

__attribute__((noinline)) void breakdemo_tick(void) { ticks++; }

int main(void) {
  printf("breakdemo: before the breakpoint\n");
  __asm__ volatile(".globl breakdemo_break\nbreakdemo_break: break 0, 1");
  printf("breakdemo: after the breakpoint\n");
  for (int i = 0; i < 100000; i++) breakdemo_tick();
  printf("breakdemo: %d ticks\n", ticks);
  return 0;
}
