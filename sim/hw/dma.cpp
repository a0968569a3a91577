// DMA transfers: the words move at the write that starts a channel; its time comes after, on the
// console's clock: the holds of the bus (the CPU stopped), the CPU's windows between them, and the
// completion, which for a transfer to the GPU also waits until the GPU has drawn what came before
// its last command (the time a program waiting for its busy bit sees).
#include "sim/hw/dma.h"

#include <algorithm>
#include <cstring>

#include "sim/hw/devices.h"
#include "sim/machine.h"

namespace {

uint32_t ram_word(const uint8_t* ram, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, ram + (a & (RAM_SIZE - 4)), 4);
  return v;
}
void set_ram_word(uint8_t* ram, uint32_t a, uint32_t v) { std::memcpy(ram + (a & (RAM_SIZE - 4)), &v, 4); }

uint32_t dicr_with_flag(uint32_t v) {
  bool on = (v & DICR_FORCE) || ((v & DICR_MASTER) && ((v >> 16) & (v >> 24) & 0x7F));
  return on ? v | DICR_IRQ : v & ~DICR_IRQ;
}

void set_dicr(Dma& d, Irq& irq, uint32_t v) {
  bool before = d.dicr & DICR_IRQ;
  d.dicr = dicr_with_flag(v);
  if (!before && (d.dicr & DICR_IRQ)) irq_raise(irq, IRQ_DMA);
}

// The words of a block transfer: BCR's block size times its block count (sync 1), or its low
// half alone (sync 0), 0 meaning 10000h; at most as many as RAM holds (10000h blocks of 10000h
// words would not fit in 32 bits).
uint32_t block_words(const DmaChan& c) {
  uint64_t size = c.bcr & 0xFFFF;
  if (size == 0) size = 0x10000;
  if (((c.chcr & CHCR_SYNC) >> 9) == 1) {
    uint64_t count = c.bcr >> 16;
    size *= count ? count : 0x10000;
  }
  return uint32_t(std::min<uint64_t>(size, RAM_SIZE / 4));
}

// A transfer is done within one register write, so its work is bounded: a linked list that loops
// ends after as many words as RAM holds, a block transfer after all of RAM once, and either ends
// once its commands have filled or copied VRAM's pixels MAX_DMA_VRAM_PASSES times over. On the
// console such a transfer would hang the machine or run for seconds; the simulator must not.
constexpr uint64_t MAX_DMA_VRAM_PASSES = 64;

bool gpu_work_spent(const Gpu& gpu, uint64_t before) {
  return gpu.pixelsTouched - before > MAX_DMA_VRAM_PASSES * VRAM_WIDTH * VRAM_HEIGHT;
}

// A linked list's size: its entries, and their bus cycles: each entry a burst of its header and
// words (a DRAM row of its own, wherever it lies) and the hand-over of the bus.
struct ListSize {
  uint32_t entries = 0;
  uint64_t cycles = 0;
};

ListSize run_gpu(DmaChan& c, Gpu& gpu, Irq& irq, uint8_t* ram) {
  unsigned sync = (c.chcr & CHCR_SYNC) >> 9;
  int step = (c.chcr & CHCR_BACKWARD) ? -4 : 4;
  const uint64_t before = gpu.pixelsTouched;
  ListSize size;
  if (sync == 2) {  // linked list: a header (count << 24 | next) and count words, until the end mark
    uint32_t a = c.madr & 0xFFFFFC;
    for (uint32_t words = 0; words < RAM_SIZE / 4 && !gpu_work_spent(gpu, before); words++) {
      uint32_t header = ram_word(ram, a);
      words += header >> 24;
      size.entries++;
      size.cycles += dma_word_cycles(DMA_GPU, 1 + (header >> 24), 0) + DMA_GRANT_CYCLES;
      for (uint32_t i = 1; i <= header >> 24; i++) gpu_gp0(gpu, irq, ram_word(ram, a + 4 * i));
      a = header & 0xFFFFFF;
      if (a & 0x800000) break;
    }
    c.madr = 0x00FFFFFF;
    return size;
  }
  uint32_t n = std::min(block_words(c), RAM_SIZE / 4), a = c.madr;
  for (uint32_t i = 0; i < n && !gpu_work_spent(gpu, before); i++, a += step) {
    if (c.chcr & CHCR_FROM_RAM)
      gpu_gp0(gpu, irq, ram_word(ram, a));
    else
      set_ram_word(ram, a, gpu_gpuread(gpu));
  }
  if (sync == 1) c.madr = a & 0xFFFFFF;
  return size;
}

// The drive's data FIFO into RAM, a word at a time (the words past the sector read as zeros).
void run_cdrom(DmaChan& c, Cdrom& cd, uint8_t* ram) {
  if (c.chcr & CHCR_FROM_RAM) return;
  uint32_t n = std::min(block_words(c), RAM_SIZE / 4), a = c.madr & 0xFFFFFC;
  for (uint32_t i = 0; i < n; i++, a += 4) set_ram_word(ram, a, cdrom_read_data(cd, 4));
  if (((c.chcr & CHCR_SYNC) >> 9) == 1) c.madr = a & 0xFFFFFF;
}

// The ordering table: each entry points at the one before it, the first holds the end mark.
void run_otc(DmaChan& c, uint8_t* ram) {
  uint32_t n = block_words(c), a = c.madr & 0xFFFFFC;
  for (uint32_t i = 1; i < n; i++, a -= 4) set_ram_word(ram, a, (a - 4) & 0xFFFFFF);
  set_ram_word(ram, a, 0x00FFFFFF);
}

// Channel 4: words between RAM and sound RAM at the SPU's transfer address.
void run_spu(DmaChan& c, Spu& spu, Irq& irq, uint8_t* ram) {
  uint32_t n = std::min(block_words(c), RAM_SIZE / 4), a = c.madr;
  int step = (c.chcr & CHCR_BACKWARD) ? -4 : 4;
  for (uint32_t i = 0; i < n; i++, a += step) {
    if (c.chcr & CHCR_FROM_RAM)
      spu_dma_write(spu, irq, ram_word(ram, a));
    else
      set_ram_word(ram, a, spu_dma_read(spu, irq));
  }
  spu_dma_end(spu, irq);
  if (((c.chcr & CHCR_SYNC) >> 9) == 1) c.madr = a & 0xFFFFFF;
}

void complete(Dma& d, Irq& irq, unsigned n) {
  d.ch[n].chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
  if (d.dicr & (1u << (16 + n))) set_dicr(d, irq, d.dicr | (1u << (24 + n)));
}

// The bus cycles of hold i of a transfer: its words at the channel's rate and the hand-over of
// the bus; a linked list's entries share its cycles evenly.
uint64_t hold_cycles(const DmaRun& r, unsigned n, uint32_t i) {
  if (r.listCycles) return (uint64_t(i) + 1) * r.listCycles / r.total - uint64_t(i) * r.listCycles / r.total;
  uint32_t words = i + 1 == r.total ? r.lastWords : r.unitWords;
  return dma_word_cycles(n, words, r.cdromWord) + DMA_GRANT_CYCLES;
}

// A channel takes the bus for `cycles` from `start` (not before the last hold ends); the CPU
// waits until it ends, or, if its last instruction took it into the hold (it was at cpuAt),
// the hold's length from there. Returns the hold's end.
uint64_t take_bus(Dma& d, uint64_t start, uint64_t cycles, uint64_t cpuAt) {
  start = std::max(start, d.busFree);
  d.busFree = start + cycles;
  d.busUntil = std::max(d.busUntil, cpuAt > start ? cpuAt + cycles : d.busFree);
  return d.busFree;
}

// The time of a transfer channel n starts at `now` (its words have gone already): a burst in one
// hold, chopped into windows of 2^N words with 2^M CPU cycles between, blocks with the device's
// request between, or a linked list's entries.
DmaRun transfer_time(const Dma& d, unsigned n, uint64_t now, ListSize list) {
  const DmaChan& c = d.ch[n];
  DmaRun r;
  r.cdromWord = d.cdromWordCycles;
  unsigned sync = (c.chcr & CHCR_SYNC) >> 9;
  if (n == DMA_GPU && sync == 2) {
    r.total = std::max<uint32_t>(list.entries, 1);
    r.listCycles = uint32_t(std::max<uint64_t>(list.cycles, 1));
    r.gap = DMA_LIST_GAP_CYCLES;
  } else {
    uint32_t words = std::min(block_words(c), RAM_SIZE / 4), unit = words;
    if (sync == 1) {
      unit = std::min(c.bcr & 0xFFFF ? c.bcr & 0xFFFF : 0x10000, words);
      r.gap = DMA_BLOCK_GAP_CYCLES;
    } else if (c.chcr & CHCR_CHOP) {
      // The console gives the CPU at most 32 cycles a word of the DMA window, whatever the
      // CPU window asks (its captures: 1-word windows with 64 or 128 CPU cycles run as 32).
      uint32_t window = 1u << ((c.chcr >> 16) & 7);
      unit = std::min(window, words);
      r.gap = std::min(1u << ((c.chcr >> 20) & 7), 32 * window);
    }
    r.total = (words + unit - 1) / unit;
    r.unitWords = unit;
    r.lastWords = words - (r.total - 1) * unit;
  }
  r.units = r.total;
  r.next = now;
  return r;
}

// The registers as the console counts a transfer down (its words have moved already): sync 1
// takes its block count to zero; a chopped burst its word count, with MADR past its last word.
void count_down(DmaChan& c, unsigned n) {
  unsigned sync = (c.chcr & CHCR_SYNC) >> 9;
  if (sync == 1) {
    c.bcr &= 0xFFFF;
  } else if (sync == 0 && (c.chcr & CHCR_CHOP)) {
    uint32_t step = (c.chcr & CHCR_BACKWARD) && n != DMA_CDROM ? uint32_t(-4) : 4;
    c.madr = (c.madr + step * block_words(c)) & 0xFFFFFC;
    c.bcr &= 0xFFFF0000;
  }
}

// When channel n's transfer goes on: its completion, or its next hold once the bus is free.
uint64_t ready_at(const Dma& d, unsigned n) {
  const DmaRun& r = d.run[n];
  return r.units ? std::max(r.next, d.busFree) : r.next;
}

// The channel that goes on first by `now`: the earliest, and among channels ready together the
// lowest DPCR priority value, the higher channel among equal ones; 7 for none.
unsigned due_channel(const Dma& d, uint64_t now) {
  unsigned best = 7, bestPrio = 8;
  uint64_t bestAt = now;
  for (unsigned n = 0; n < 7; n++) {
    if (!d.run[n].total) continue;
    uint64_t at = ready_at(d, n);
    unsigned prio = (d.dpcr >> (4 * n)) & 7;
    if (at > now) continue;
    if (best == 7 || at < bestAt || (at == bestAt && prio <= bestPrio))
      best = n, bestPrio = prio, bestAt = at;
  }
  return best;
}

void refresh_next(Dma& d) {
  d.nextAt = UINT64_MAX;
  for (unsigned n = 0; n < 7; n++)
    if (d.run[n].total) d.nextAt = std::min(d.nextAt, ready_at(d, n));
}

// The most words channels 0 and 1 move within one register access: a stream of any size is
// bounded in time, and what is left waits for the next access.
constexpr uint32_t MAX_MDEC_WORDS = 2 * RAM_SIZE / 4;

}  // namespace

bool dma_mdec_pump(Devices& dev, uint8_t* ram) {
  Dma& d = dev.dma;
  Mdec& m = dev.mdec;
  DmaChan& in = d.ch[DMA_MDEC_IN];
  DmaChan& out = d.ch[DMA_MDEC_OUT];
  bool wrote = false;
  uint32_t moved = 0;
  for (; moved < MAX_MDEC_WORDS;) {
    uint32_t before = moved;
    if ((in.chcr & CHCR_BUSY) && (m.control & MDEC_CTRL_DMA_IN)) {
      for (; m.dmaLeft[0] && mdec_in_ready(m) && moved < MAX_MDEC_WORDS; moved++, m.dmaLeft[0]--) {
        mdec_in_word(m, ram_word(ram, in.madr));
        in.madr = (in.madr + 4) & 0xFFFFFF;
      }
      if (!m.dmaLeft[0]) complete(d, dev.irq, DMA_MDEC_IN);
    }
    if ((out.chcr & CHCR_BUSY) && (m.control & MDEC_CTRL_DMA_OUT)) {
      for (; m.dmaLeft[1] && mdec_out_ready(m) && moved < MAX_MDEC_WORDS; moved++, m.dmaLeft[1]--) {
        int32_t offset;
        uint32_t v = mdec_out_word(m, &offset);
        set_ram_word(ram, out.madr + 4 * uint32_t(offset), v);
        out.madr = (out.madr + 4) & 0xFFFFFF;
        wrote = true;
      }
      if (!m.dmaLeft[1]) complete(d, dev.irq, DMA_MDEC_OUT);
    }
    if (moved == before) break;
  }
  // The words held the bus at the MDEC's rate: the CPU waits for them.
  if (moved) take_bus(d, dev.cycles, dma_word_cycles(DMA_MDEC_IN, moved, 0) + DMA_GRANT_CYCLES, dev.cpuAt);
  return wrote;
}

uint32_t dma_read(const Dma& d, uint32_t off) {
  if (off == DMA_DPCR_OFF) return d.dpcr;
  if (off == DMA_DICR_OFF) return d.dicr;
  unsigned n = (off - DMA_BASE_OFF) >> 4;
  if (n > 6) return 0;
  const DmaChan& c = d.ch[n];
  switch (off & 0xC) {
    case 0x0:
      return c.madr;
    case 0x4:
      return c.bcr;
    case 0x8:
      return c.chcr;
  }
  return 0;
}

uint64_t dma_word_cycles(unsigned ch, uint64_t n, uint32_t cdromWord) {
  switch (ch) {
    case DMA_CDROM:
      return n * cdromWord;
    case DMA_SPU:
      return (n * 33 + 7) / 8;  // 420h cycles per 100h words
    case DMA_PIO:
      return n * 20;
    default:  // a cycle a word in the DRAM's page mode, one more for each row of 16: 110h per 100h
      return (n * 17 + 15) / 16;
  }
}

bool dma_write(Devices& dev, uint8_t* ram, uint32_t off, uint32_t v) {
  Dma& d = dev.dma;
  Irq& irq = dev.irq;
  if (off == DMA_DPCR_OFF) {
    d.dpcr = v;
    return false;
  }
  if (off == DMA_DICR_OFF) {  // bits 24-30 are cleared by writing ones
    uint32_t flags = (d.dicr & ~v) & 0x7F000000;
    set_dicr(d, irq, (v & 0x00FF803F) | flags);
    return false;
  }
  unsigned n = (off - DMA_BASE_OFF) >> 4;
  if (n > 6) return false;
  DmaChan& c = d.ch[n];
  switch (off & 0xC) {
    case 0x0:
      c.madr = v & 0xFFFFFF;
      return false;
    case 0x4:
      c.bcr = v;
      return false;
    case 0x8:
      c.chcr = n == DMA_OTC ? (v & 0x51000000) | CHCR_BACKWARD : v & 0x71770703;
      break;
    default:
      return false;
  }
  if (!(c.chcr & CHCR_BUSY)) {
    d.run[n] = DmaRun{};  // stopped: its words have all gone already, and no flag is raised
    refresh_next(d);
    return false;
  }
  if (n == DMA_MDEC_IN || n == DMA_MDEC_OUT) {
    dev.mdec.dmaLeft[n] = std::min(block_words(c), RAM_SIZE / 4);
    return dma_mdec_pump(dev, ram);
  }
  ListSize list;
  uint64_t gpuWait = 0;
  if (n == DMA_GPU) {
    list = run_gpu(c, dev.gpu, irq, ram);
    const Gpu& g = dev.gpu;
    gpuWait = (c.chcr & CHCR_FROM_RAM) && g.busy > g.lastCost ? g.busy - g.lastCost : 0;
  }
  if (n == DMA_SPU) run_spu(c, dev.spu, irq, ram);
  if (n == DMA_OTC) run_otc(c, ram);
  if (n == DMA_CDROM) run_cdrom(c, dev.cdrom, ram);
  c.chcr &= ~CHCR_TRIGGER;  // cleared as the transfer begins
  d.run[n] = transfer_time(d, n, dev.cycles, list);
  count_down(c, n);
  d.run[n].notBefore = dev.cycles + gpuWait;
  refresh_next(d);
  dma_advance(d, irq, dev.cycles, dev.cpuAt);  // its first hold starts now, or when the bus is free
  return n == DMA_OTC || ((n == DMA_GPU || n == DMA_SPU || n == DMA_CDROM) && !(c.chcr & CHCR_FROM_RAM));
}

void dma_advance(Dma& d, Irq& irq, uint64_t now, uint64_t cpuAt) {
  if (now < d.nextAt) return;
  for (unsigned n; (n = due_channel(d, now)) < 7;) {
    DmaRun& r = d.run[n];
    if (!r.units) {
      complete(d, irq, n);
      r = DmaRun{};
      continue;
    }
    // The transfer keeps its own time from hold to hold, whatever the CPU did.
    uint64_t cycles = hold_cycles(r, n, r.total - r.units);
    uint64_t end = take_bus(d, r.next, cycles, cpuAt);
    r.held += uint32_t(cycles);
    r.units--;
    r.next = r.units ? end + r.gap : std::max(end, r.notBefore);
  }
  refresh_next(d);
}

uint64_t dma_next_event(const Dma& d, uint64_t now) {
  if (d.nextAt == UINT64_MAX) return UINT64_MAX;
  return d.nextAt > now ? d.nextAt - now : 0;
}

bool dma_in_flight(const Dma& d) {
  for (const DmaRun& r : d.run)
    if (r.total) return true;
  return false;
}
