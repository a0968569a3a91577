/* dmatime: times DMA transfers with root counter 2 at the CPU clock. Each line is "NAME N": the
   cycles from the counter read before the write that starts a transfer to the one after the
   program saw its busy bit clear, less the same sequence's cycles with a write that starts
   nothing. The WORK and LOOPING_LIST lines give a loop's time alone and while a transfer ran. */
#include "vek.h"

#define REG(a) (*(volatile unsigned*)(a))
#define T2_COUNT REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define DPCR REG(0x1F8010F0)
#define MADR(n) REG(0x1F801080 + 0x10 * (n))
#define BCR(n) REG(0x1F801084 + 0x10 * (n))
#define CHCR(n) REG(0x1F801088 + 0x10 * (n))
#define SPU_CNT (*(volatile unsigned short*)0x1F801DAA)
#define SPU_TSA (*(volatile unsigned short*)0x1F801DA6)

enum { MDEC_IN, MDEC_OUT, GPU, CDROM, SPU, PIO, OTC };

static unsigned table[4096];
static unsigned list[64];

/* The write of v to CHCR of channel n between two reads of the counter, then the wait for the
   busy bit. With v's busy bit clear it starts nothing: the sequence's own time. */
static unsigned timed(int n, unsigned v) {
  unsigned a, b;
  volatile unsigned* chcr = &CHCR(n);
  a = T2_COUNT;
  *chcr = v;
  while (*chcr & 0x01000000) {
  }
  b = T2_COUNT;
  return (b - a) & 0xFFFF;
}

/* The cycles channel n's transfer took beyond the sequence's own. */
static unsigned transfer(int n, unsigned v) {
  unsigned base;
  timed(n, v & ~0x01000000u); /* the code in the cache */
  base = timed(n, v & ~0x01000000u);
  return timed(n, v) - base;
}

/* A VRAM upload of 64x32 pixels: 1024 words, the GPU ready for them. */
static void gpu_upload(void) {
  GP1 = 0x04000002; /* DMA towards the GPU */
  GP0 = 0xA0000000;
  GP0 = 0x00000000;
  GP0 = 0x00200040;
}

/* A loop of 200 iterations, each one load from RAM and a few instructions. */
static unsigned work(void) {
  unsigned a, b, i, sum = 0;
  a = T2_COUNT;
  for (i = 0; i < 200; i++) sum += ((volatile unsigned*)table)[i & 7];
  b = T2_COUNT;
  table[8] = sum;
  return (b - a) & 0xFFFF;
}

int main(void) {
  unsigned i, quiet, busy;
  T2_MODE = 0; /* CPU clock, free */
  DPCR = 0x0FFFFFFF;

  /* The ordering table: 1024 words in one burst. */
  MADR(OTC) = (unsigned)&table[1023];
  BCR(OTC) = 1024;
  printf("OTC_1024 %u\n", transfer(OTC, 0x11000002));

  /* The same channel into a table of 16 words, the smallest row. */
  MADR(OTC) = (unsigned)&table[15];
  BCR(OTC) = 16;
  printf("OTC_16 %u\n", transfer(OTC, 0x11000002));

  /* A linked list of 64 entries without words: each one its header. */
  for (i = 0; i < 64; i++) list[i] = i == 63 ? 0x00FFFFFF : ((unsigned)&list[i + 1] & 0xFFFFFF);
  MADR(GPU) = (unsigned)list & 0xFFFFFF;
  BCR(GPU) = 0;
  printf("LIST_64 %u\n", transfer(GPU, 0x01000401));

  /* Blocks on request: sound RAM takes 64 blocks of 16 words. */
  SPU_CNT = 0xC000;
  SPU_TSA = 0x1000 / 8;
  SPU_CNT = 0xC020; /* DMA write */
  MADR(SPU) = (unsigned)table;
  BCR(SPU) = 64 << 16 | 16;
  printf("SPU_64x16 %u\n", transfer(SPU, 0x01000201));

  /* A burst into VRAM, whole and chopped into windows of 16 words with 32 CPU cycles between. */
  gpu_upload();
  MADR(GPU) = (unsigned)table;
  BCR(GPU) = 1024;
  printf("GPU_BURST_1024 %u\n", transfer(GPU, 0x01000001));
  gpu_upload();
  printf("GPU_CHOP_16_32 %u\n", transfer(GPU, 0x01540101));

  /* The CPU during a chopped burst: it runs in the CPU windows only. Windows of 1 word with 8
     cycles between (2 + 5 on the bus, then 8 for the CPU). */
  quiet = work();
  quiet = work();
  gpu_upload();
  MADR(GPU) = (unsigned)table;
  BCR(GPU) = 1024;
  CHCR(GPU) = 0x01300101;
  busy = work();
  while (CHCR(GPU) & 0x01000000) {
  }
  printf("WORK %u %u\n", quiet, busy);

  /* A list entry that points at itself: the transfer never ends, the CPU runs between the
     entries, and the program stops it. */
  list[0] = (unsigned)&list[0] & 0xFFFFFF;
  MADR(GPU) = (unsigned)list & 0xFFFFFF;
  CHCR(GPU) = 0x01000401;
  busy = work();
  i = CHCR(GPU) & 0x01000000;
  CHCR(GPU) = 0;
  printf("LOOPING_LIST %u %u %s\n", quiet, busy, i ? "busy" : "done");
  return 0;
}
