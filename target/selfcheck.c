/* selfcheck: checks the CPU it runs on (arithmetic, delay slots, unaligned loads, division by
   zero) and prints "SELFCHECK PASS" or "SELFCHECK FAIL n" with the first failing check. */
#include "vek.h"

static int failed;
static int checkNo;

static void check(int ok) {
  checkNo++;
  if (!ok && !failed) failed = checkNo;
}

static volatile int vi[4] = {7, -3, 0, 100000};
static volatile unsigned char bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

static unsigned load_delay_old(volatile int* p) {
  unsigned r;
  /* On the R3000A the instruction after a load still sees the register's old value. */
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "li %0, 5\n"
      "lw %0, 0(%1)\n"
      "addu %0, %0, 1\n" /* uses the old 5 ... */
      ".set pop\n"
      : "=&r"(r)
      : "r"(p)
      : "memory");
  return r; /* ... and its result (6) is what stays: the ALU write wins over the load */
}

static unsigned branch_delay(void) {
  unsigned r;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "li %0, 1\n"
      "b 1f\n"
      "addiu %0, %0, 2\n"   /* the delay slot runs */
      "addiu %0, %0, 100\n" /* skipped */
      "1:\n"
      ".set pop\n"
      : "=&r"(r));
  return r;
}

static unsigned unaligned_word(volatile unsigned char* p) {
  unsigned r;
  __asm__ volatile(
      "lwr %0, 1(%1)\n"
      "lwl %0, 4(%1)\n"
      "nop\n"
      : "=&r"(r)
      : "r"(p)
      : "memory");
  return r;
}

static void divide(int n, int d, unsigned* lo, unsigned* hi) {
  unsigned l, h;
  __asm__ volatile(
      "div $zero, %2, %3\n"
      "mflo %0\n"
      "mfhi %1\n"
      : "=r"(l), "=r"(h)
      : "r"(n), "r"(d));
  *lo = l;
  *hi = h;
}

static void divide_u(unsigned n, unsigned d, unsigned* lo, unsigned* hi) {
  unsigned l, h;
  __asm__ volatile(
      "divu $zero, %2, %3\n"
      "mflo %0\n"
      "mfhi %1\n"
      : "=r"(l), "=r"(h)
      : "r"(n), "r"(d));
  *lo = l;
  *hi = h;
}

int main(void) {
  int a = vi[0], b = vi[1], z = vi[2], big = vi[3];
  check(a + b == 4);                                /* 1 */
  check(a * b == -21);                              /* 2 */
  check(a / b == -2 && a % b == 1);                 /* 3 */
  check((unsigned)b >> 28 == 0xF && b >> 28 == -1); /* 4 */
  check((long long)big * big == 10000000000ll);     /* 5 */
  check((b < a) && !((unsigned)b < (unsigned)a));   /* 6 */
  check(load_delay_old(&vi[0]) == 6);               /* 7 */
  check(branch_delay() == 3);                       /* 8 */
  check(unaligned_word(bytes) == 0x55443322u);      /* 9 */
  unsigned lo, hi;
  divide(a, z, &lo, &hi);
  check(lo == 0xFFFFFFFFu && hi == 7); /* 10: positive / 0 */
  divide(b, z, &lo, &hi);
  check(lo == 1 && hi == (unsigned)-3); /* 11: negative / 0 */
  divide_u(a, z, &lo, &hi);
  check(lo == 0xFFFFFFFFu && hi == 7); /* 12: unsigned / 0 */
  divide((int)0x80000000u, -1, &lo, &hi);
  check(lo == 0x80000000u && hi == 0); /* 13 */
  signed char sc = (signed char)bytes[7];
  check(sc == -120); /* 14: lb sign-extends */
  char text[16];
  strcpy(text, "console");
  check(strlen(text) == 7 && strcmp(text, "console") == 0); /* 15: BIOS string calls */
  if (failed)
    printf("SELFCHECK FAIL %d\n", failed);
  else
    printf("SELFCHECK PASS\n");
  return failed;
}
