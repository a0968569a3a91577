// The DMA controller: seven channels (MADR, BCR, CHCR), DPCR and DICR with the DMA interrupt.
// Channel 2 (GPU) moves words between RAM and the GPU, block by block or along a linked list;
// channel 3 from the CD-ROM drive's data FIFO into RAM; channel 4 between RAM and sound RAM;
// channels 0 and 1 feed the MDEC and take its pixels, as far as it can go (a channel it cannot
// serve yet waits, busy); channel 6 clears an ordering table; the others accept a transfer and
// complete it. Each transfer takes the console's time: the bus for its words at the channel's
// rate, in one burst, in chopping windows, in blocks or in list entries, with the CPU stopped
// while a channel holds the bus (Dma::busUntil) and running between the holds.
#pragma once
#include <cstdint>
#include <type_traits>

struct Devices;
struct Irq;

// Register offsets from 0x1F801000: channel n at DMA_BASE_OFF + 0x10*n.
constexpr uint32_t DMA_BASE_OFF = 0x080;
constexpr uint32_t DMA_DPCR_OFF = 0x0F0;
constexpr uint32_t DMA_DICR_OFF = 0x0F4;
enum DmaChannel : unsigned { DMA_MDEC_IN, DMA_MDEC_OUT, DMA_GPU, DMA_CDROM, DMA_SPU, DMA_PIO, DMA_OTC };

constexpr uint32_t CHCR_FROM_RAM = 1u << 0;
constexpr uint32_t CHCR_BACKWARD = 1u << 1;
constexpr uint32_t CHCR_CHOP = 1u << 8;
constexpr uint32_t CHCR_SYNC = 3u << 9;
constexpr uint32_t CHCR_BUSY = 1u << 24;
constexpr uint32_t CHCR_TRIGGER = 1u << 28;
constexpr uint32_t DICR_FORCE = 1u << 15;
constexpr uint32_t DICR_MASTER = 1u << 23;
constexpr uint32_t DICR_IRQ = 1u << 31;

struct DmaChan {
  uint32_t madr = 0, bcr = 0, chcr = 0;
};

// The bus's time of a channel's transfer in flight. Its words moved when it started; what is
// left is its time: `units` holds of the bus (chopping windows, blocks or list entries) with
// `gap` CPU cycles between them, then the completion (busy bit, DICR flag, interrupt).
struct DmaRun {
  uint64_t next = 0;       // console cycle of the next hold, or of the completion
  uint64_t notBefore = 0;  // the completion waits for it too: the GPU drawing what it took
  uint32_t units = 0;      // holds still to come
  uint32_t total = 0;      // holds of the transfer (0: no transfer in flight)
  uint32_t unitWords = 0;  // words in each hold, the last one's apart
  uint32_t lastWords = 0;
  uint32_t listCycles = 0;  // a linked list: the bus cycles of all its entries, spread evenly
  uint32_t gap = 0;         // CPU cycles between two holds
  uint32_t cdromWord = 0;   // the CD-ROM channel's cycles a word, as at the start
  uint32_t held = 0;        // bus cycles the transfer has held so far
};

struct Dma {
  DmaChan ch[7];
  uint32_t dpcr = 0x07654321, dicr = 0;
  // The CD-ROM channel's cycles per word: four byte accesses at the drive's sequential access
  // time, as its delay register sets it when the transfer starts (the kernel's value: 24).
  uint32_t cdromWordCycles = 24;
  DmaRun run[7];
  uint64_t busFree = 0;          // the end of the last hold a channel took: the next one starts after it
  uint64_t busUntil = 0;         // the CPU waits for the bus until this cycle
  uint64_t nextAt = UINT64_MAX;  // the earliest cycle a transfer goes on (none: UINT64_MAX)
};
static_assert(std::has_unique_object_representations_v<Dma>, "the DMA's state has padding");

// The documented rates and the bus's hand-over, in CPU cycles (see doc/console-sim.md "Time").
constexpr uint32_t DMA_GRANT_CYCLES = 5;      // a channel taking the bus for a hold
constexpr uint32_t DMA_BLOCK_GAP_CYCLES = 4;  // the CPU between two blocks of a request transfer
constexpr uint32_t DMA_LIST_GAP_CYCLES = 12;  // the CPU between two entries of a linked list
// The bus cycles of n words on channel ch (the CD-ROM's at cdromWord cycles a word).
uint64_t dma_word_cycles(unsigned ch, uint64_t n, uint32_t cdromWord);

uint32_t dma_read(const Dma& d, uint32_t off);
// Moves what channels 0 and 1 can move now (after the MDEC's registers changed); true when RAM
// was written.
bool dma_mdec_pump(Devices& dev, uint8_t* ram);
// ram is the console's 2 MiB of RAM (transfers wrap within it); the channels reach their
// devices in dev. True when the write started a transfer that wrote RAM (decoded code there
// must be forgotten).
bool dma_write(Devices& dev, uint8_t* ram, uint32_t off, uint32_t v);
// The clock, at console cycle now: the channels take the bus for their holds when due and
// complete. cpuAt is where the CPU got to: a hold it ran into keeps it waiting the hold's length.
void dma_advance(Dma& d, Irq& irq, uint64_t now, uint64_t cpuAt);
uint64_t dma_next_event(const Dma& d, uint64_t now);  // CPU cycles until a hold or a completion
bool dma_in_flight(const Dma& d);                     // a transfer's time is still running
