// What the SPU's files share: register access by offset, saturation, the envelope generator, the
// ADPCM block decoder, key on and off, and the IRQ address check.
#pragma once
#include <algorithm>
#include <cstdint>

#include "sim/hw/spu/spu.h"

inline int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -0x8000, 0x7FFF)); }

inline uint16_t& spu_reg(Spu& s, uint32_t off) { return s.regs[((off - SPU_BASE_OFF) >> 1) & 0x1FF]; }
inline uint16_t spu_reg(const Spu& s, uint32_t off) { return s.regs[((off - SPU_BASE_OFF) >> 1) & 0x1FF]; }
// A voice's register: 0 VOLL, 2 VOLR, 4 pitch, 6 start address, 8 ADSR1, 0Ah ADSR2, 0Ch ENVX,
// 0Eh repeat address.
inline uint16_t voice_reg(const Spu& s, unsigned n, uint32_t r) {
  return spu_reg(s, SPU_BASE_OFF + 16 * n + r);
}
// A 24-bit voice mask from a pair of registers (voices 0-15, then 16-23).
inline uint32_t voice_mask(const Spu& s, uint32_t off) {
  return (spu_reg(s, off) | uint32_t(spu_reg(s, off + 2)) << 16) & 0xFFFFFF;
}

// Sets up a generator from its 7-bit rate (shift << 2 | step) and its modes.
void env_set(SpuEnvelope& e, uint8_t rate, bool decrease, bool exponential, bool negative);
// One 44.1 kHz tick: the new level. Inline: every playing voice takes one every sample.
inline int16_t env_tick(SpuEnvelope& e, int16_t level) {
  // All rate bits set: the level never steps (and never saturates).
  if (e.rate == 0x7F) return level;
  int32_t step = e.step;
  uint32_t inc = e.increment;
  int shift = e.rate >> 2;
  if (e.exponential && !e.decrease && level > 0x6000) {
    // The exponential increase is a slower linear one above 6000h.
    if (shift < 10) {
      step >>= 2;
    } else if (shift >= 11) {
      inc >>= 2;
    } else {
      step >>= 1;
      inc >>= 1;
    }
  } else if (e.exponential && e.decrease) {
    step = (step * level) >> 15;
  }
  e.counter += std::max<uint32_t>(inc, 1);
  if (!(e.counter & 0x8000)) return level;
  e.counter = 0;
  int32_t v = level + step;
  if (!e.decrease) return clamp16(v);
  if (e.negative) return int16_t(std::clamp(v, -0x8000, 0));
  return int16_t(std::clamp(v, 0, 0x7FFF));
}
// A volume register's setting: a fixed volume, or a sweep that starts from the current one.
void volume_set(SpuEnvelope& sweep, int16_t& vol, uint16_t reg);
inline bool volume_sweeps(uint16_t reg) { return reg & 0x8000; }

// The ADSR phases from ADSR1 and ADSR2.
void adsr_enter(Spu& s, unsigned n, AdsrPhase p);
// The same for a mixing loop that keeps voice n's envelope in locals: they go back to the voice,
// the phase is entered, and they are taken again.
inline void adsr_enter_kept(Spu& s, unsigned n, AdsrPhase next, SpuEnvelope& env, AdsrPhase& phase,
                            int16_t& level) {
  SpuVoice& v = s.voice[n];
  v.level = level;
  v.env = env;
  adsr_enter(s, n, next);
  env = v.env;
  phase = v.phase;
  level = v.level;
}
// The phase an envelope leaves for once its level reaches the phase's end, or the phase itself.
inline AdsrPhase adsr_next(const Spu& s, unsigned n, AdsrPhase phase, int16_t level) {
  switch (phase) {
    case AdsrPhase::Attack:
      return level >= 0x7FFF ? AdsrPhase::Decay : phase;
    case AdsrPhase::Decay:
      return level <= ((voice_reg(s, n, 0x8) & 0xF) + 1) * 0x800 ? AdsrPhase::Sustain : phase;
    case AdsrPhase::Release:
      return level <= 0 ? AdsrPhase::Off : phase;
    default:
      return phase;
  }
}
void voice_key_on(Spu& s, unsigned n);
void voice_key_off(Spu& s, unsigned n);

// Decodes one 16-byte ADPCM block into 28 samples, with the filter history carried in h1, h2.
void adpcm_decode(const uint8_t* block, int16_t out[28], int16_t& h1, int16_t& h2);

// IRQ9 when the IRQ address lies in [addr, addr + len) of sound RAM (bytes), while enabled.
void spu_irq_check(Spu& s, Irq& irq, uint32_t addr, uint32_t len);
