/* gtecheck: drives the geometry transformation engine through cop2 instructions (register moves,
   lwc2/swc2, commands) and prints "GTECHECK PASS" or "GTECHECK FAIL n" with the first failing
   check. */
#include "vek.h"

static int failed;
static int checkNo;

static void check(int ok) {
  checkNo++;
  if (!ok && !failed) failed = checkNo;
}

#define STR(x) #x
#define XSTR(x) STR(x)
/* Register moves with the two instructions the hardware wants before a value is used. */
#define MTC2(v, reg) __asm__ volatile("mtc2 %0, $" XSTR(reg) "\nnop\nnop\n" : : "r"(v))
#define CTC2(v, reg) __asm__ volatile("ctc2 %0, $" XSTR(reg) "\nnop\nnop\n" : : "r"(v))
#define CMD(c) __asm__ volatile("nop\nnop\ncop2 " XSTR(c) "\n")

#define MFC2(reg)                                                               \
  ({                                                                            \
    unsigned v_;                                                                \
    __asm__ volatile("mfc2 %0, $" XSTR(reg) "\nnop\n" : "=r"(v_) : : "memory"); \
    v_;                                                                         \
  })
#define CFC2(reg)                                                               \
  ({                                                                            \
    unsigned v_;                                                                \
    __asm__ volatile("cfc2 %0, $" XSTR(reg) "\nnop\n" : "=r"(v_) : : "memory"); \
    v_;                                                                         \
  })

static void enable_gte(void) {
  unsigned sr;
  __asm__ volatile("mfc0 %0, $12\nnop\n" : "=r"(sr));
  sr |= 0x40000000;
  __asm__ volatile("mtc0 %0, $12\nnop\n" : : "r"(sr));
}

static volatile unsigned words[4] = {0x00800100, 0x00000200, 0, 0};

int main(void) {
  enable_gte();

  /* Identity rotation, no translation, screen centre (160,120), H = 200h. */
  CTC2(0x00001000, 0);
  CTC2(0, 1);
  CTC2(0x00001000, 2);
  CTC2(0, 3);
  CTC2(0x1000, 4);
  CTC2(0, 5);
  CTC2(0, 6);
  CTC2(0, 7);
  CTC2(0xA00000, 24);
  CTC2(0x780000, 25);
  CTC2(0x200, 26);
  CTC2(0x10, 27);
  CTC2(0x100000, 28);

  /* The vertex (100h, 80h, 200h) comes in by lwc2. */
  __asm__ volatile("lwc2 $0, 0(%0)\nlwc2 $1, 4(%0)\n" : : "r"(words) : "memory");
  CMD(0x0180001);                /* RTPS sf=1 */
  check(MFC2(14) == 0x00F801A0); /* 1: SXY2 = (416, 248) */
  check(MFC2(19) == 0x200);      /* 2: SZ3 */
  check(MFC2(8) == 0x200);       /* 3: IR0 from the depth cue */
  check(CFC2(31) == 0);          /* 4: FLAG */
  __asm__ volatile("swc2 $14, 8(%0)\n" : : "r"(words) : "memory");
  check(words[2] == 0x00F801A0); /* 5: swc2 */

  /* Behind the camera: the division overflows and FLAG says so. */
  MTC2(0xFFF00000, 0);
  MTC2(0xFFF0, 1);
  CMD(0x0180001);
  check(CFC2(31) == 0x80060000); /* 6: SZ3 clipped, divide overflow */

  /* NCLIP of a triangle through the screen FIFO. */
  MTC2(0, 15);
  MTC2(10, 15);
  MTC2(0x000A0000, 15);
  CMD(0x1400006);
  check(MFC2(24) == 100); /* 7: MAC0 */

  /* AVSZ3 into OTZ. */
  MTC2(0x100, 17);
  MTC2(0x200, 18);
  MTC2(0x300, 19);
  CTC2(0x555, 29);
  CMD(0x158002D);
  check(MFC2(7) == 0x1FF); /* 8: OTZ */

  /* The read-back rules: sign extension, H read back sign-extended, LZCR, ORGB. */
  MTC2(0x12348000, 9);
  check(MFC2(9) == 0xFFFF8000); /* 9 */
  CTC2(0x8000, 26);
  check(CFC2(26) == 0xFFFF8000); /* 10 */
  MTC2(0x00FF0000, 30);
  check(MFC2(31) == 8); /* 11 */
  MTC2(0x1234, 28);
  check(MFC2(29) == 0x1234); /* 12 */

  /* SQR sf=0 saturates IR. */
  MTC2(0x100, 9);
  MTC2(3, 10);
  MTC2(0, 11);
  CMD(0x0A00028);
  check(MFC2(25) == 0x10000 && MFC2(9) == 0x7FFF && MFC2(10) == 9); /* 13 */
  check(CFC2(31) == 0x81000000);                                    /* 14 */

  if (failed)
    printf("GTECHECK FAIL %d\n", failed);
  else
    printf("GTECHECK PASS\n");
  return failed;
}
