// Routing of the hardware register accesses to the devices, and their common clock.
#include "sim/hw/devices.h"

#include <algorithm>

namespace {

enum class Unit { None, Sio, Irq, Dma, Timers, Cdrom, Gpu, Mdec, Spu };

Unit unit_of(uint32_t off) {
  if (off >= 0x040 && off < 0x050) return Unit::Sio;
  if (off >= 0x070 && off < 0x080) return Unit::Irq;  // with the mirrors at 0x078
  if (off >= 0x080 && off < 0x100) return Unit::Dma;
  if (off >= 0x100 && off < 0x130) return Unit::Timers;
  if (off >= CDROM_BASE_OFF && off < CDROM_END_OFF) return Unit::Cdrom;
  if (off >= 0x810 && off < 0x818) return Unit::Gpu;
  if (off >= MDEC_DATA_OFF && off < MDEC_CTRL_OFF + 4) return Unit::Mdec;
  if (off >= SPU_BASE_OFF && off < SPU_END_OFF) return Unit::Spu;
  return Unit::None;
}

// SIO0's registers are 16 bits wide (its data register 8): a 32-bit access covers two.
uint32_t sio_read_n(Sio& s, uint32_t off, unsigned size) {
  if (off == SIO_DATA_OFF || off == SIO_STAT_OFF) return sio_read(s, off);
  uint32_t v = sio_read(s, off & ~1u);
  if (size == 4) v |= sio_read(s, (off & ~1u) + 2) << 16;
  return v;
}

// The drive's registers are bytes: a wider read of the data FIFO takes as many bytes from it,
// a wider access elsewhere covers the registers that follow.
uint32_t cdrom_read_n(Cdrom& cd, uint32_t off, unsigned size) {
  if (off == CDROM_BASE_OFF + 2 && size > 1) return cdrom_read_data(cd, size);
  uint32_t v = 0;
  for (unsigned i = 0; i < size && off + i < CDROM_END_OFF; i++)
    v |= uint32_t(cdrom_read(cd, off + i)) << (8 * i);
  return v;
}

// The SPU's registers are 16 bits wide on a 16-bit bus: a 32-bit access covers two, a byte
// read takes its half of one, a byte write to an even address writes the whole halfword and one
// to an odd address is dropped.
uint32_t spu_read_n(const Spu& s, uint32_t off, unsigned size) {
  uint32_t v = spu_read(s, off & ~1u);
  if (size == 4) v |= uint32_t(spu_read(s, (off & ~1u) + 2)) << 16;
  return size == 1 ? (v >> (8 * (off & 1))) & 0xFF : v;
}

void spu_write_n(Spu& s, Irq& irq, uint32_t off, uint32_t v, unsigned size) {
  if (off & 1) return;
  spu_write(s, irq, off, uint16_t(v));
  if (size == 4) spu_write(s, irq, off + 2, uint16_t(v >> 16));
}

// The CD input of the SPU: what the drive plays (CD-DA or XA-ADPCM), after its volume matrix.
void cd_audio(void* dev, int16_t out[2]) { cdrom_audio_pull(static_cast<Devices*>(dev)->cdrom, out); }

}  // namespace

void dev_reset(Devices& d, bool pal, uint32_t disc) {
  uint64_t now = d.cycles;  // a reset of the devices does not turn the console's clock back
  d = Devices{};
  d.cycles = d.cpuAt = now;
  cdrom_reset(d.cdrom, disc, pal);
  d.gpu.palConsole = pal;
  gpu_reset(d.gpu);
}

bool dev_owns(uint32_t off) { return unit_of(off) != Unit::None; }

uint32_t dev_read(Devices& d, uint32_t off, unsigned size) {
  Unit u = unit_of(off);
  dev_advance_to(d, d.cpuAt);
  if (u == Unit::Sio) return sio_read_n(d.sio, off, size);
  if (u == Unit::Cdrom) return cdrom_read_n(d.cdrom, off, size);
  if (u == Unit::Spu) return spu_read_n(d.spu, off, size);
  uint32_t word = off & ~3u, v = 0;
  switch (u) {
    case Unit::Irq:
      v = irq_read(d.irq, word);
      break;
    case Unit::Dma:
      v = dma_read(d.dma, word);
      break;
    case Unit::Timers:
      v = timer_read(d.timers, word);
      break;
    case Unit::Gpu:
      v = gpu_read(d.gpu, word);
      break;
    case Unit::Mdec:
      v = mdec_read(d.mdec, word);
      break;
    default:
      return 0;
  }
  return v >> (8 * (off & 3));
}

bool dev_write(Devices& d, uint8_t* ram, uint32_t off, uint32_t v, unsigned size) {
  Unit u = unit_of(off);
  dev_advance_to(d, d.cpuAt);
  d.yield = true;
  if (u == Unit::Sio) {
    if (off == SIO_DATA_OFF || off == SIO_STAT_OFF) {
      sio_write(d.sio, off, v & 0xFF);
      return false;
    }
    sio_write(d.sio, off & ~1u, v & 0xFFFF);
    if (size == 4) sio_write(d.sio, (off & ~1u) + 2, v >> 16);
    return false;
  }
  if (u == Unit::Cdrom) {
    for (unsigned i = 0; i < size && off + i < CDROM_END_OFF; i++)
      cdrom_write(d.cdrom, d.irq, off + i, uint8_t(v >> (8 * i)));
    return false;
  }
  if (u == Unit::Spu) {
    spu_write_n(d.spu, d.irq, off, v, size);
    return false;
  }
  if (off & 3) return false;  // the upper half of a 32-bit register alone: not used by programs
  switch (u) {
    case Unit::Irq:
      // A narrow write to I_STAT acknowledges only the bits it covers.
      irq_write(d.irq, off, size == 4 ? v : (v & ((1u << (8 * size)) - 1)) | ~((1u << (8 * size)) - 1));
      break;
    case Unit::Dma:
      return dma_write(d, ram, off, v);
    case Unit::Timers:
      timer_write(d.timers, off, v);
      break;
    case Unit::Gpu:
      gpu_write(d.gpu, d.irq, off, v);
      break;
    case Unit::Mdec:
      mdec_write(d.mdec, off, v);
      return dma_mdec_pump(d, ram);  // a command or an enable may let a waiting channel go on
    default:
      break;
  }
  return false;
}

TimerClocks dev_clocks(const Devices& d) {
  TimerClocks c;
  c.dotNum = 11;
  c.dotDen = 7 * uint64_t(gpu_dot_divider(d.gpu));
  c.lineNum = gpu_lines(d.gpu);
  c.lineDen = gpu_frame_cycles(d.gpu);
  c.framePos = d.gpu.framePos;
  c.frame = gpu_frame_cycles(d.gpu);
  c.lines = gpu_lines(d.gpu);
  c.vblankStart = gpu_vblank_start(d.gpu);
  // GP1(06h)'s picture in video clocks (11/7 of the CPU clock).
  c.hDisplayStart = (d.gpu.hRange & 0xFFF) * 7 / 11;
  c.hDisplayEnd = ((d.gpu.hRange >> 12) & 0xFFF) * 7 / 11;
  return c;
}

void dev_advance(Devices& d, uint64_t cycles) {
  if (cycles == 0) return;
  d.cycles += cycles;
  cdrom_advance(d.cdrom, d.irq, cycles);
  timers_advance(d.timers, d.irq, cycles, dev_clocks(d));
  gpu_advance(d.gpu, d.irq, cycles);
  dma_advance(d.dma, d.irq, d.cycles, d.cpuAt);
  sio_advance(d.sio, d.irq, cycles);
  spu_advance(d.spu, d.irq, cycles, SpuCdSource{cd_audio, &d});
}

void dev_advance_to(Devices& d, uint64_t at) {
  if (at > d.cycles) dev_advance(d, at - d.cycles);
}

uint64_t dev_next_event(const Devices& d) {
  return std::min({timers_next_event(d.timers, dev_clocks(d)), gpu_next_event(d.gpu),
                   dma_next_event(d.dma, d.cycles), sio_next_event(d.sio), cdrom_next_event(d.cdrom),
                   spu_next_event(d.spu)});
}
