/* hwcheck: drives the console's hardware registers as a program does: the GPU (reset, display
   mode, a fill through GP0 and one through a DMA linked list, a read back through GPUREAD), the
   pad in port 1 through SIO0, and the vertical blank timed with root counter 2. Prints what it
   found, one line each. */
#include "vek.h"

#define REG32(a) (*(volatile unsigned*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define GPUREAD REG32(0x1F801810)
#define GPUSTAT REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define D2_MADR REG32(0x1F8010A0)
#define D2_CHCR REG32(0x1F8010A8)
#define D6_MADR REG32(0x1F8010E0)
#define D6_BCR REG32(0x1F8010E4)
#define D6_CHCR REG32(0x1F8010E8)
#define T2_VALUE REG32(0x1F801120)
#define T2_MODE REG32(0x1F801124)
#define JOY_DATA REG8(0x1F801040)
#define JOY_STAT REG32(0x1F801044)
#define JOY_CTRL REG16(0x1F80104A)

/* The kernel's pad service (B0:12h-14h). */
int InitPad(void* buf1, int size1, void* buf2, int size2);
int StartPad(void);
int StopPad(void);
__asm__(
    ".set push\n.set noreorder\n.text\n"
    ".globl InitPad\nInitPad:\n li $t2, 0xB0\n jr $t2\n li $t1, 0x12\n"
    ".globl StartPad\nStartPad:\n li $t2, 0xB0\n jr $t2\n li $t1, 0x13\n"
    ".globl StopPad\nStopPad:\n li $t2, 0xB0\n jr $t2\n li $t1, 0x14\n"
    ".set pop\n");

static unsigned ot[4];
static volatile unsigned char padBuf[2][34];
static unsigned packet[4];

static void wait_gpu(unsigned bits) {
  while ((GPUSTAT & bits) != bits) {
  }
}

static unsigned pixel(unsigned x, unsigned y) {
  wait_gpu(1u << 26);
  GP0 = 0xC0000000;
  GP0 = (y << 16) | x;
  GP0 = 0x00010001;
  wait_gpu(1u << 27);
  return GPUREAD & 0xFFFF;
}

static unsigned char pad_byte(unsigned char out, int* acked) {
  I_STAT = ~(1u << 7);
  JOY_DATA = out;
  while (!(JOY_STAT & 2)) {
  }
  unsigned char in = JOY_DATA;
  int spin = 2000;
  while (!(I_STAT & (1u << 7)) && --spin) {
  }
  *acked = spin != 0;
  JOY_CTRL = 0x1013; /* acknowledge, keep the pad selected */
  return in;
}

int main(void) {
  /* GPU: reset, display on, 320x240, from the top left of VRAM. The reset leaves the console's
     video standard in GPUSTAT bit 20; the display mode keeps it. */
  GP1 = 0x00000000;
  GP1 = 0x03000000;
  GP1 = 0x08000001 | (((GPUSTAT >> 20) & 1) << 3); /* the console's own video standard */
  GP1 = 0x05000000;
  wait_gpu((1u << 26) | (1u << 28));
  GP0 = 0x020000FF; /* red */
  GP0 = (16 << 16) | 32;
  GP0 = (32 << 16) | 64;

  /* An ordering table cleared by DMA 6, one green fill packet sent along it by DMA 2. */
  DPCR |= 0x08000800;
  D6_MADR = (unsigned)&ot[3];
  D6_BCR = 4;
  D6_CHCR = 0x11000002;
  while (D6_CHCR & 0x01000000) {
  }
  packet[0] = (3u << 24) | (ot[3] & 0xFFFFFF);
  packet[1] = 0x0200FF00;
  packet[2] = (64 << 16) | 128;
  packet[3] = (16 << 16) | 32;
  ot[3] = (unsigned)packet & 0xFFFFFF; /* the table's head now leads through the packet */
  GP1 = 0x04000002;
  D2_MADR = (unsigned)&ot[3];
  D2_CHCR = 0x01000401;
  while (D2_CHCR & 0x01000000) {
  }
  printf("OT %x %x %x\n", ot[0], ot[1] == ((unsigned)&ot[0] & 0xFFFFFF),
         ot[2] == ((unsigned)&ot[1] & 0xFFFFFF));
  printf("PIXELS %x %x %x\n", pixel(32, 16), pixel(128, 64), pixel(0, 0));

  /* The pad in port 1, asked directly through SIO0. */
  JOY_CTRL = 0x40; /* reset */
  REG16(0x1F801048) = 0x000D;
  REG16(0x1F80104E) = 0x0088;
  I_MASK = 0;
  JOY_CTRL = 0x1003; /* transmit, select port 1, acknowledge interrupt */
  int a0, a1, a2, a3, a4;
  unsigned char r0 = pad_byte(0x01, &a0), id = pad_byte(0x42, &a1), ready = pad_byte(0, &a2);
  unsigned char lo = pad_byte(0, &a3), hi = pad_byte(0, &a4);
  JOY_CTRL = 0;
  printf("PAD %x %x %x %x %x ACK %d%d%d%d%d\n", r0, id, ready, lo, hi, a0, a1, a2, a3, a4);

  /* Sixty vertical blanks, timed by counter 2 at the CPU clock / 8 (its wraps interrupt). */
  T2_MODE = 0x0260; /* CPU clock / 8, interrupt at FFFFh, repeatedly */
  I_STAT = 0;
  unsigned frames = 0, wraps = 0;
  while (frames < 60) {
    unsigned s = I_STAT;
    if (s & (1u << 6)) {
      I_STAT = ~(1u << 6);
      wraps++;
    }
    if (s & 1) {
      I_STAT = ~1u;
      frames++;
    }
  }
  unsigned ticks = wraps * 0x10000 + (T2_VALUE & 0xFFFF);
  printf("FRAMES %d TICKS %d\n", frames, ticks);

  /* The same pad through the kernel's buffers, filled at each vertical blank. */
  padBuf[0][0] = padBuf[1][0] = 0x55;
  InitPad((void*)padBuf[0], 34, (void*)padBuf[1], 34);
  unsigned before = padBuf[0][0];
  StartPad();
  for (frames = 0; frames < 2;) {
    if (I_STAT & 1) {
      I_STAT = ~1u;
      frames++;
    }
  }
  StopPad();
  printf("KPAD %x %x %x %x %x %x\n", before, padBuf[0][0], padBuf[0][1], padBuf[0][2], padBuf[0][3],
         padBuf[1][0]);
  return 0;
}
