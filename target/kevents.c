/* kevents: critical sections, events, the call tables in RAM, the table of tables, and the
   interrupt chains with the exit hook. The interrupts come from whoever runs the program: it
   writes READY_FIRST (then READY_SECOND) into the scratchpad word and waits for one each. */
#include "vek.h"

#define SIGNAL_WORD (*(volatile unsigned*)0x1F800000)
#define READY_FIRST 0x1A1A1A1A
#define READY_SECOND 0x2B2B2B2B

static unsigned sr(void) {
  unsigned v;
  __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(v));
  return v;
}

static volatile int calls;
static void on_event(void) { calls++; }

static int (*kernel_putchar)(int);
static int loud_putchar(int c) { return kernel_putchar(toupper(c)); }

static volatile int firsts, seconds, hooks;
static volatile int second_arg;
static int first(void) {
  firsts++;
  return 5;
}
static int second(int v) {
  seconds++;
  second_arg = v;
  return 0;
}
static struct HandlerInfo handler = {0, second, first, 0};

static unsigned isr_stack[256];
static jmp_buf hook;
static void on_hook(void) {
  hooks++;
  ReturnFromException();
}

static void wait_interrupt(unsigned signal, volatile int* counter) {
  int before = *counter;
  SIGNAL_WORD = signal;
  for (int n = 0; n < 1000000 && *counter == before; n++) {
  }
  SIGNAL_WORD = 0;
}

int main(void) {
  int was = EnterCriticalSection();
  ExitCriticalSection();
  unsigned on = sr() & 0x405;
  int again = EnterCriticalSection();
  unsigned off = sr() & 0x405;
  ExitCriticalSection();
  printf("critical %d %d sr %x %x\n", was, again, on, off);

  unsigned ev = OpenEvent(0xF3000001, 2, 0x2000, 0);
  int t0 = TestEvent(ev);
  EnableEvent(ev);
  int t1 = TestEvent(ev);
  DeliverEvent(0xF3000001, 2);
  int t2 = TestEvent(ev);
  int t3 = TestEvent(ev);
  DeliverEvent(0xF3000001, 3);
  int t4 = TestEvent(ev);
  DeliverEvent(0xF3000001, 2);
  int w1 = WaitEvent(ev);
  DeliverEvent(0xF3000001, 2);
  UnDeliverEvent(0xF3000001, 2);
  int t5 = TestEvent(ev);
  DisableEvent(ev);
  int w2 = WaitEvent(ev);
  printf("event %x test %d %d %d %d %d %d wait %d %d\n", ev, t0, t1, t2, t3, t4, t5, w1, w2);

  unsigned cb = OpenEvent(0xF3000002, 4, 0x1000, on_event);
  EnableEvent(cb);
  DeliverEvent(0xF3000002, 4);
  DeliverEvent(0xF3000002, 4);
  DeliverEvent(0xF3000002, 8);
  int tc = TestEvent(cb);
  printf("callback event %x calls %d test %d\n", cb, calls, tc);
  CloseEvent(cb);
  CloseEvent(ev);

  unsigned sys = OpenEvent(0xF0000010, 0x4000, 0x2000, 0);
  EnableEvent(sys);
  __asm__ volatile("li $a0, 9\n syscall" ::: "a0", "v0", "memory");
  printf("syscall 9 event %d\n", TestEvent(sys));
  CloseEvent(sys);

  int opened = 0;
  while (OpenEvent(0xF3000003, 1, 0x2000, 0) != 0xFFFFFFFF && opened < 100) opened++;
  printf("events %d\n", opened);

  volatile unsigned* tables = (volatile unsigned*)0x80000100;
  printf("tables exCB %x evCB %x %x tcb %x %x ram %d\n", tables[0], tables[8], tables[9], tables[4],
         tables[5], *(volatile unsigned*)0x80000060);
  printf("b0 %x c0 %x\n", (unsigned)GetB0Table(), (unsigned)GetC0Table());

  volatile unsigned* a0 = (volatile unsigned*)0x80000200;
  unsigned saved = a0[0x3C];
  kernel_putchar = (int (*)(int))saved;
  a0[0x3C] = (unsigned)loud_putchar;
  putchar('a');
  putchar('b');
  a0[0x3C] = saved;
  putchar('c');
  putchar('\n');

  hook->ra = (unsigned)on_hook;
  hook->sp = (unsigned)&isr_stack[255];
  __asm__ volatile("sw $gp, %0" : "=m"(hook->gp));
  EnterCriticalSection();
  SysEnqIntRP(0, &handler);
  HookEntryInt(hook);
  ChangeClearPAD(0);
  ChangeClearRCnt(3, 0);
  ExitCriticalSection();
  wait_interrupt(READY_FIRST, &hooks);
  printf("interrupt first %d second %d (%d) hook %d\n", firsts, seconds, second_arg, hooks);
  SysDeqIntRP(0, &handler);
  ResetEntryInt();
  wait_interrupt(READY_SECOND, &firsts);
  printf("after reset first %d hook %d\n", firsts, hooks);

  int rcnt3 = ChangeClearRCnt(3, 1), rcnt1 = ChangeClearRCnt(1, 0), rcnt1again = ChangeClearRCnt(1, 1);
  printf("rcnt old %d %d %d\n", rcnt3, rcnt1, rcnt1again);
  /* A vector the program wrecked: InstallExceptionHandlers puts the kernel's back. */
  volatile unsigned* vector = (volatile unsigned*)0x80000080;
  for (int i = 0; i < 4; i++) vector[i] = 0xFFFFFFFF;
  InstallExceptionHandlers();
  _96_remove();
  int entered = EnterCriticalSection();
  ExitCriticalSection();
  printf("handlers again %d %x\n", entered, vector[0] >> 16);
  return 0;
}
