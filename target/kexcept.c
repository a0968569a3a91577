/* kexcept: a program's own exception handler at 0x80000080 gets an overflow, an address error,
   a break and a syscall and resumes after each with rfe; host calls still reach the PC; a debug
   handler at 0x80000040 gets a hardware breakpoint; with the kernel's handler back, the next
   overflow stops the program. */
#include "vek.h"

volatile unsigned seen[8];
volatile unsigned nseen;
volatile unsigned debug_hits;

/* The handler: records CAUSE's code, returns after the instruction (k0 = EPC + 4). */
extern char own_handler[], own_handler_end[], debug_handler[], debug_handler_end[];
__asm__(
    ".set push\n.set noreorder\n"
    ".globl own_handler\nown_handler:\n"
    "  la $k0, own_body\n"
    "  jr $k0\n"
    "  nop\n"
    ".globl own_handler_end\nown_handler_end:\n"
    "own_body:\n"
    "  la $k0, nseen\n"
    "  lw $k1, 0($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw $k1, 0($k0)\n"
    "  sll $k1, $k1, 2\n"
    "  la $k0, seen - 4\n"
    "  addu $k0, $k0, $k1\n"
    "  mfc0 $k1, $13\n"
    "  nop\n"
    "  srl $k1, $k1, 2\n"
    "  andi $k1, $k1, 0x1F\n"
    "  sw $k1, 0($k0)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  addiu $k0, $k0, 4\n"
    "  jr $k0\n"
    "  rfe\n"
    /* The debug handler: disarms the breakpoints and runs the instruction it stopped. */
    ".globl debug_handler\ndebug_handler:\n"
    "  la $k0, debug_body\n"
    "  jr $k0\n"
    "  nop\n"
    ".globl debug_handler_end\ndebug_handler_end:\n"
    "debug_body:\n"
    "  mtc0 $zero, $7\n"
    "  la $k0, debug_hits\n"
    "  lw $k1, 0($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw $k1, 0($k0)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set pop\n");

static void install(unsigned at, const char* from, const char* to, unsigned* save) {
  volatile unsigned* v = (volatile unsigned*)at;
  for (int i = 0; i < 4; i++) save[i] = v[i];
  for (int i = 0; from + 4 * i < to; i++) v[i] = ((const unsigned*)from)[i];
  FlushCache();
}

static void restore(unsigned at, const unsigned* save) {
  volatile unsigned* v = (volatile unsigned*)at;
  for (int i = 0; i < 4; i++) v[i] = save[i];
  FlushCache();
}

__attribute__((noinline)) int watched(int x) { return x * 3; }

int main(void) {
  unsigned kernels[4], kernels_debug[4];
  install(0x80000080, own_handler, own_handler_end, kernels);
  int big = 0x7FFFFFFF, r = 0;
  __asm__ volatile("add %0, %1, %1" : "=r"(r) : "r"(big));
  __asm__ volatile("lw $t0, 2(%0)" ::"r"(0x80020000) : "t0"); /* an odd address: AdEL */
  __asm__ volatile("break 0, 7");
  __asm__ volatile("li $a0, 1\n syscall" ::: "a0", "v0");
  int poll = pollhost();
  printf("own handler %u:", nseen);
  for (unsigned i = 0; i < nseen && i < 8; i++) printf(" %u", seen[i]);
  printf(" poll %d\n", poll);

  install(0x80000040, debug_handler, debug_handler_end, kernels_debug);
  __asm__ volatile(
      "mtc0 %0, $3\n"
      "mtc0 %1, $11\n"
      "mtc0 %2, $7\n" ::"r"(watched),
      "r"(0xFFFFFFFF), "r"(0xE1800000));
  int t = watched(14);
  printf("debug handler %u result %d\n", debug_hits, t);
  restore(0x80000040, kernels_debug);

  restore(0x80000080, kernels);
  printf("kernel handler again\n");
  __asm__ volatile("add %0, %1, %1" : "=r"(r) : "r"(big));
  printf("not reached %d\n", r);
  return 0;
}
