/* cycles: times instruction sequences with root counter 2 at the CPU clock, each run twice so
   that the second run finds its code in the instruction cache, and prints the cycles from the
   counter read before the sequence to the one after it: "NAME N" a line. Then runs of nops
   whose code starts cold (after FlushCache) or around the cache (through KSEG1), and loads from
   the ROM after the program rewrote its delay register. */
#include "vek.h"

#define T2_MODE (*(volatile unsigned*)0x1F801124)
#define ROM_DELAY (*(volatile unsigned*)0x1F801010)

/* One measured sequence: t9 points at the registers, t8 at the data, t1 = 0x123, t2 = 7. The
   first read of counter 2 (a 5-cycle load) starts the count, the second ends it. */
#define SEQUENCE(name, body)                                   \
  static unsigned name(unsigned data) {                        \
    unsigned a, b;                                             \
    __asm__ volatile(                                          \
        ".set push\n.set noreorder\n"                          \
        "lui $t9, 0x1F80\n"                                    \
        "move $t8, %2\n"                                       \
        "li $t1, 0x123\n"                                      \
        "li $t2, 7\n"                                          \
        "lw %0, 0x1120($t9)\n" body                            \
        "lw %1, 0x1120($t9)\n"                                 \
        "nop\n"                                                \
        ".set pop\n"                                           \
        : "=&r"(a), "=&r"(b)                                   \
        : "r"(data)                                            \
        : "t0", "t1", "t2", "t8", "t9", "hi", "lo", "memory"); \
    return (b - a) & 0xFFFF;                                   \
  }

SEQUENCE(nops, ".rept 32\n nop\n .endr\n")
SEQUENCE(loads, ".rept 32\n lw $t0, 0($t8)\n .endr\n")
SEQUENCE(lbus, ".rept 32\n lbu $t0, 0($t8)\n .endr\n")
SEQUENCE(registers, ".rept 32\n lw $t0, 0x1070($t9)\n .endr\n")
SEQUENCE(mults, ".rept 32\n multu $t1, $t2\n mflo $t0\n .endr\n")
SEQUENCE(divs, ".rept 16\n divu $zero, $t1, $t2\n mflo $t0\n .endr\n")
SEQUENCE(rtps, ".rept 16\n cop2 0x180001\n mfc2 $t0, $14\n .endr\n")

/* n nops on lines of their own: the first counter read starts a line that also holds the
   branch over the rest of it, the nops start the next line, and the second read starts the line
   after them, with the branch that ends the run. A cold run fills each line as it is reached. */
#define LINES(name, n)                  \
  static unsigned name(unsigned data) { \
    unsigned a, b;                      \
    __asm__ volatile(                   \
        ".set push\n.set noreorder\n"   \
        "lui $t9, 0x1F80\n"             \
        ".align 4\n"                    \
        "lw %0, 0x1120($t9)\n"          \
        "b 1f\n"                        \
        "nop\n"                         \
        ".align 4\n"                    \
        "1:\n"                          \
        ".rept " #n                     \
        "\n nop\n .endr\n"              \
        "lw %1, 0x1120($t9)\n"          \
        "b 2f\n"                        \
        "nop\n"                         \
        "2:\n"                          \
        ".set pop\n"                    \
        : "=&r"(a), "=&r"(b)            \
        : "r"(data)                     \
        : "t9", "memory");              \
    return (b - a) & 0xFFFF;            \
  }

LINES(lines4, 16)
LINES(lines12, 48)

static unsigned ram[4];

/* The run's cycles with its code cold: the cache emptied just before. */
static unsigned cold(unsigned (*f)(unsigned)) {
  FlushCache();
  return f(0);
}

/* The run's cycles with its code fetched around the cache, through KSEG1. */
static unsigned uncached(unsigned (*f)(unsigned)) {
  unsigned (*u)(unsigned) = (unsigned (*)(unsigned))(((unsigned)f & 0x1FFFFFFF) | 0xA0000000);
  return u(0);
}

static void show(const char* name, unsigned (*f)(unsigned), unsigned data) {
  f(data);
  printf("%s %u\n", name, f(data));
}

int main(void) {
  unsigned sr;
  __asm__ volatile("mfc0 %0, $12\nnop\n" : "=r"(sr));
  __asm__ volatile("mtc0 %0, $12\nnop\nnop\n" : : "r"(sr | 0x40000000)); /* the GTE usable */
  T2_MODE = 0;                                                           /* CPU clock, free */
  show("NOP", nops, (unsigned)ram);
  show("RAM", loads, (unsigned)ram);
  show("SCRATCHPAD", loads, 0x1F800000);
  show("IO", registers, (unsigned)ram);
  show("ROM_BYTE", lbus, 0xBFC00000);
  show("ROM_WORD", loads, 0xBFC00000);
  show("SPU_WORD", loads, 0x1F801C00);
  show("MULTU_MFLO", mults, (unsigned)ram);
  show("DIVU_MFLO", divs, (unsigned)ram);
  show("RTPS_MFC2", rtps, (unsigned)ram);
  /* 32 nops more, on 8 lines more: warm, cold, around the cache. */
  lines12(0);
  lines4(0);
  printf("LINES_WARM %u\n", lines12(0) - lines4(0));
  {
    unsigned c12 = cold(lines12), c4 = cold(lines4);
    printf("LINES_COLD %u\n", c12 - c4);
  }
  printf("LINES_UNCACHED %u\n", uncached(lines12) - uncached(lines4));
  /* The ROM's read delay rewritten to 15 (and nothing else): a byte in 1 + 15 + 2 cycles. */
  {
    unsigned before = ROM_DELAY;
    ROM_DELAY = 0x001300F0;
    show("ROM_BYTE_SLOW", lbus, 0xBFC00000);
    ROM_DELAY = before;
  }
  return 0;
}
