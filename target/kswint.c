/* kswint: a software interrupt (CAUSE bit 8) through the kernel: held off inside a critical
   section, taken when it ends, served by the program's handler in the priority chain (which
   clears the bit) and then by its exit hook, which returns with ReturnFromException. */
#include "vek.h"

static unsigned cop0_sr(void) {
  unsigned v;
  __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(v));
  return v;
}
static void set_sr(unsigned v) { __asm__ volatile("mtc0 %0, $12\n nop" ::"r"(v)); }
static unsigned cop0_cause(void) {
  unsigned v;
  __asm__ volatile("mfc0 %0, $13\n nop" : "=r"(v));
  return v;
}
static void set_cause(unsigned v) { __asm__ volatile("mtc0 %0, $13\n nop" ::"r"(v)); }

static volatile int served, hooked;
static volatile unsigned seen_cause;

static int on_interrupt(void) {
  seen_cause = cop0_cause();
  set_cause(cop0_cause() & ~0x100u); /* the source is acknowledged here */
  served++;
  return 0;
}
static struct HandlerInfo handler = {0, 0, on_interrupt, 0};

static unsigned hook_stack[256];
static jmp_buf hook;
static void on_hook(void) {
  hooked++;
  ReturnFromException();
}

static void spin(void) {
  for (volatile int i = 0; i < 1000; i++) {
  }
}

int main(void) {
  hook->ra = (unsigned)on_hook;
  hook->sp = (unsigned)&hook_stack[255];
  __asm__ volatile("sw $gp, %0" : "=m"(hook->gp));
  EnterCriticalSection();
  SysEnqIntRP(0, &handler);
  HookEntryInt(hook);
  set_sr(cop0_sr() | 0x100); /* IM0: the first software interrupt */
  set_cause(cop0_cause() | 0x100);
  spin();
  int during = served;
  ExitCriticalSection();
  spin();
  printf("held %d served %d hooked %d code %u ip %x\n", during, served, hooked, (seen_cause >> 2) & 0x1F,
         (seen_cause >> 8) & 3);
  set_cause(cop0_cause() | 0x100);
  spin();
  printf("again served %d hooked %d cause now %x\n", served, hooked, (cop0_cause() >> 8) & 3);
  return 0;
}
