// Test helper: a random but reproducible workout of a bare SPU - random ADPCM blocks with loop
// flags, all 24 voices with random envelopes, sweeps, pitch modulation, noise and pitches past
// 4000h, key on and off, sound RAM rewritten, reverb with its writes, IRQ9 armed and taken, the
// time between two accesses anything from a cycle to thousands of samples. Every access first
// brings the SPU up to its cycle, through a callback, so that a test can split that time as it
// likes; what the program would read (and every sample) goes into a running hash.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/hw/spu/spu.h"

struct SpuWorkout {
  std::unique_ptr<Spu> spu = std::make_unique<Spu>();
  Irq irq;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  uint64_t drained = 0;                    // frames hashed so far
  uint32_t rng;
  // Brings the SPU forward by that many CPU cycles (the test decides how to split them).
  std::function<void(Spu&, Irq&, uint64_t)> advance;

  // Voices play blocks in [SAMPLES_LO, SAMPLES_HI): the last block there ends with repeat, and
  // every repeat address lies inside, so that no voice reads the capture buffers (0-FFFh) or
  // the reverb's work area, whose writes reach sound RAM a sample at a time.
  static constexpr uint32_t SAMPLES_LO = 0x1000, SAMPLES_HI = 0x21000;

  explicit SpuWorkout(uint32_t seed) : rng(seed * 2654435761u + 1) {}

  uint32_t next() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  }
  uint32_t below(uint32_t n) { return next() % n; }
  void mix(uint64_t v) {
    for (int i = 0; i < 8; i++) {
      hash ^= (v >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  void w(uint32_t off, uint16_t v) { spu_write(*spu, irq, off, v); }
  uint32_t voice(unsigned n, uint32_t r) const { return SPU_BASE_OFF + 16 * n + r; }
  uint16_t block_addr() {
    return uint16_t((SAMPLES_LO + 16 * below((SAMPLES_HI - SAMPLES_LO) / 16 - 1)) / 8);
  }

  void random_block(uint32_t at) {
    uint8_t* b = spu->ram.data() + at;
    b[0] = uint8_t(next());  // every shift and filter, 13-15 and 5-7 too
    static const uint8_t flags[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 3, 3, 1, 2, 6, 7};
    b[1] = flags[below(sizeof flags)];
    for (int i = 2; i < 16; i++) b[i] = uint8_t(next());
    if (at == SAMPLES_HI - 16) b[1] = 3;
  }

  void random_voice(unsigned n) {
    static const uint16_t pitches[] = {0, 1, 0x0400, 0x1000, 0x3FFF, 0x4000, 0x4001, 0x7FFF, 0x8000, 0xFFFF};
    for (uint32_t r : {0x0u, 0x2u}) {
      uint16_t v = uint16_t(next());
      if (below(3)) v &= 0x7FFF;  // mostly fixed volumes
      w(voice(n, r), v);
    }
    w(voice(n, 0x4), below(3) ? uint16_t(below(0x5000)) : pitches[below(10)]);
    w(voice(n, 0x6), block_addr());
    w(voice(n, 0x8), uint16_t(next()));
    uint16_t a2 = uint16_t(next());
    if (below(2)) a2 |= 0x1FC0;  // sustain that holds
    w(voice(n, 0xA), a2);
    w(voice(n, 0xE), block_addr());
  }

  // Sound RAM, every register and the voices keyed on.
  void start() {
    for (uint32_t a = SAMPLES_LO; a < SAMPLES_HI; a += 16) random_block(a);
    w(SPU_CNT_OFF, SPUCNT_ENABLE);
    for (unsigned n = 0; n < SPU_VOICES; n++) random_voice(n);
    static const uint16_t studio[32] = {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                                        0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                                        0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                                        0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000};
    for (int i = 0; i < 32; i++) w(SPU_REVERB_OFF + 2 * i, studio[i]);
    w(SPU_ESA_OFF, (0x80000 - 0x4000) / 8);
    for (uint32_t off = SPU_MAIN_VOL_OFF; off < SPU_MAIN_VOL_OFF + 8; off += 2) w(off, 0x3000);
    w(SPU_EON_OFF, uint16_t(next()));
    w(SPU_EON_OFF + 2, uint16_t(next() & 0xFF));
    w(SPU_PMON_OFF, uint16_t(next() & 0x5555));
    w(SPU_NON_OFF, uint16_t(next() & 0x0810));
    w(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_REVERB | uint16_t(next() & 0x3F00));
    w(SPU_KON_OFF, 0xFFFF);
    w(SPU_KON_OFF + 2, 0xFF);
  }

  // Everything a program could read back, and the samples made since the last look.
  void look() {
    const Spu& s = *spu;
    for (; drained < s.frames; drained++) {
      uint32_t slot = uint32_t(drained % SPU_OUT_FRAMES) * 2;
      mix(uint16_t(s.out[slot]) | uint32_t(uint16_t(s.out[slot + 1])) << 16);
    }
    mix(s.frames);
    mix(irq.stat);
    for (uint32_t off = SPU_BASE_OFF; off < SPU_END_OFF; off += 2) mix(spu_read(s, off));
  }

  void step() {
    // Time up to the next access: often a few cycles, sometimes thousands of samples.
    static const uint32_t spans[] = {8, 768, 768 * 3, 768 * 50, 768 * 300, 768 * 4000};
    uint64_t cycles = 1 + below(spans[below(6)]);
    advance(*spu, irq, cycles);
    look();
    const uint16_t cnt = spu_reg_value(SPU_CNT_OFF);
    switch (below(16)) {
      case 0:
      case 1:
        w(below(2) ? SPU_KON_OFF : SPU_KON_OFF + 2, uint16_t(next() & next()));
        break;
      case 2:
      case 3:
        w(below(2) ? SPU_KOFF_OFF : SPU_KOFF_OFF + 2, uint16_t(next() & next()));
        break;
      case 4:
        random_voice(below(SPU_VOICES));
        break;
      case 5:
        w(voice(below(SPU_VOICES), 0x4), uint16_t(below(0x6000)));
        break;
      case 6:
        w(voice(below(SPU_VOICES), 0xC), uint16_t(next() & 0x7FFF));  // ENVX written
        break;
      case 7: {  // a block rewritten through the FIFO in manual write mode
        uint32_t at = SAMPLES_LO + 16 * below((SAMPLES_HI - SAMPLES_LO) / 16 - 1);
        w(SPU_CNT_OFF, cnt & ~SPUCNT_MODE);
        w(SPU_TSA_OFF, uint16_t(at / 8));
        uint8_t b[16];
        for (auto& x : b) x = uint8_t(next());
        b[1] &= 7;
        for (int i = 0; i < 16; i += 2) w(SPU_FIFO_OFF, uint16_t(b[i] | b[i + 1] << 8));
        w(SPU_CNT_OFF, uint16_t((cnt & ~SPUCNT_MODE) | (1u << 4)));
        w(SPU_CNT_OFF, cnt);
        break;
      }
      case 8:  // IRQ9 armed at a voice's block, the reverb's area or a capture buffer
        w(SPU_IRQA_OFF, below(4)   ? block_addr()
                        : below(2) ? uint16_t(0x7C000 / 8 + below(0x800))
                                   : uint16_t(below(0x200)));
        w(SPU_TCTRL_OFF, uint16_t(0x0004 | (below(2) ? 0x8 : 0)));
        w(SPU_CNT_OFF, cnt | SPUCNT_IRQ_ENABLE);
        break;
      case 9:  // acknowledged
        w(SPU_CNT_OFF, cnt & ~SPUCNT_IRQ_ENABLE);
        irq.stat = 0;
        break;
      case 10:
        w(below(2) ? SPU_PMON_OFF : SPU_NON_OFF, uint16_t(next() & next()));
        break;
      case 11:
        w(SPU_EON_OFF + 2 * below(2), uint16_t(next()));
        break;
      case 12:  // main volumes, sweeping or not
        w(SPU_MAIN_VOL_OFF + 2 * below(2), uint16_t(below(2) ? next() : next() & 0x7FFF));
        break;
      case 13:  // noise clock, mute, reverb writes
        w(SPU_CNT_OFF,
          uint16_t((cnt & 0xC0C0) ^ (next() & 0x3F00) ^ (below(4) ? 0 : 0x4080) ^ (below(16) ? 0 : 0x8000)));
        break;
      case 14:
        if (!below(8)) w(SPU_ESA_OFF, uint16_t((0x80000 - 0x400 * (1 + below(16))) / 8));
        break;
      default:
        break;  // a read only
    }
  }

  uint16_t spu_reg_value(uint32_t off) const { return spu->regs[(off - SPU_BASE_OFF) / 2]; }

  // The whole workout: its hash, with the sound RAM and the registers at the end.
  uint64_t run(unsigned steps) {
    start();
    for (unsigned i = 0; i < steps; i++) step();
    for (uint32_t a = 0; a < SPU_RAM_SIZE; a += 8) {
      uint64_t v;
      __builtin_memcpy(&v, spu->ram.data() + a, 8);
      mix(v);
    }
    return hash;
  }
};
